-- A create that reaches the server twice, sent again by the network layer after a lost
-- answer or by the owner after "Ingen kontakt med servern", stores one record. The client
-- chooses the record's identity once per save: customers and receipts their row's id, kept
-- unique by the primary key; an invoice draft, numbered here, a request key.

-- One key per new draft, unique per business. A repeated key answers the draft stored first,
-- saved again with this request's header and lines while it is still a draft, so no invoice
-- number is used up twice.
alter table public.invoices add column client_request_id uuid;
create unique index invoices_client_request_idx
  on public.invoices (business_id, client_request_id)
  where client_request_id is not null;

drop function public.create_invoice_draft(uuid, jsonb, jsonb);

create function public.create_invoice_draft(
  _business_id uuid,
  _invoice jsonb,
  _lines jsonb,
  _client_request_id uuid default null
) returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  _id uuid;
  _status text;
begin
  if auth.uid() is null or not exists (
       select 1 from public.businesses b where b.id = _business_id and b.owner_id = auth.uid()) then
    raise exception 'not authorized: permission denied for this business' using errcode = '42501';
  end if;
  if _client_request_id is not null then
    -- Two attempts with the same key queue here; the second then finds the first's draft.
    perform pg_advisory_xact_lock(
      hashtextextended('telmora.invoice_draft/' || _business_id::text || '/' || _client_request_id::text, 0));
    select i.id, i.status into _id, _status
    from public.invoices i
    where i.business_id = _business_id and i.client_request_id = _client_request_id;
    if found then
      if _status = 'draft' then
        return public.save_invoice_draft(_id, _business_id, _invoice, _lines);
      end if;
      return (select to_jsonb(i) from public.invoices i where i.id = _id);
    end if;
  end if;
  insert into public.invoices (business_id, status, invoice_date, created_by, client_request_id)
  values (_business_id, 'draft', (_invoice ->> 'invoice_date')::date, auth.uid(), _client_request_id)
  returning id into _id;
  return public.save_invoice_draft(_id, _business_id, _invoice, _lines);
end
$$;

revoke all on function public.create_invoice_draft(uuid, jsonb, jsonb, uuid) from public, anon;
grant execute on function public.create_invoice_draft(uuid, jsonb, jsonb, uuid) to authenticated;
