-- An issued invoice stays as issued. Only drafts and their lines change or go away; a draft
-- becomes sent only with its stored PDF and totals that are the sums of its lines; a sent
-- invoice becomes paid only through pay_invoice, which books a voucher naming it. The files
-- behind sent invoices and booked receipts stay in storage. A draft is saved, and created,
-- with all its lines in one server function. An owner has one business, so the owner's
-- invoice PDF paths (<user>/invoices/<number>.pdf) never collide.
-- Refusals are Swedish sentences marked with the hint 'telmora.refusal'.

create index invoices_pdf_storage_path_idx on public.invoices (pdf_storage_path)
  where pdf_storage_path is not null;
create index kvitton_storage_path_idx on public.kvitton (storage_path);

-- "skickad" or "betald", for the refusals.
create function public.invoice_status_word(_status text) returns text
language sql immutable
set search_path = ''
as $$
  select case _status when 'sent' then 'skickad' when 'paid' then 'betald' else _status end
$$;

create function public.invoices_guard() returns trigger
language plpgsql
security definer
set search_path = ''
as $$
declare
  _owner uuid;
  _subtotal numeric;
  _vat numeric;
  _total numeric;
  _consistent boolean;
begin
  if tg_op = 'INSERT' then
    if new.status <> 'draft' then
      raise exception 'Fakturan måste skapas som utkast' using errcode = 'P0001', hint = 'telmora.refusal';
    end if;
    return new;
  end if;

  if tg_op = 'DELETE' then
    if old.status <> 'draft' then
      raise exception 'Fakturan är % och kan inte tas bort', public.invoice_status_word(old.status)
        using errcode = 'P0001', hint = 'telmora.refusal';
    end if;
    return old;
  end if;

  if old.status = 'draft' then
    if new.status = 'draft' then
      return new;
    end if;
    if new.status = 'paid' then
      raise exception 'Endast skickade fakturor kan markeras som betalda'
        using errcode = 'P0001', hint = 'telmora.refusal';
    end if;
    -- draft to sent
    select b.owner_id into _owner from public.businesses b where b.id = new.business_id;
    if new.pdf_storage_path is null
       or (storage.foldername(new.pdf_storage_path))[1] is distinct from _owner::text
       or not exists (select 1 from storage.objects o
                      where o.bucket_id = 'bookkeeping-documents' and o.name = new.pdf_storage_path) then
      raise exception 'Fakturan kan inte skickas utan en lagrad PDF' using errcode = 'P0001', hint = 'telmora.refusal';
    end if;
    if new.paid_at is not null or new.voucher_id is not null or new.transaction_id is not null then
      raise exception 'Fakturan kan inte skickas med en betalning' using errcode = 'P0001', hint = 'telmora.refusal';
    end if;
    select coalesce(sum(l.net_amount), 0), coalesce(sum(l.vat_amount), 0), coalesce(sum(l.total), 0),
           coalesce(bool_and(l.total = l.net_amount + l.vat_amount), true)
      into _subtotal, _vat, _total, _consistent
    from public.invoice_lines l where l.invoice_id = new.id;
    if not _consistent or new.subtotal <> _subtotal or new.vat_total <> _vat or new.total <> _total
       or new.total <> new.subtotal + new.vat_total then
      raise exception 'Fakturan kan inte skickas: summorna stämmer inte med raderna'
        using errcode = 'P0001', hint = 'telmora.refusal';
    end if;
    return new;
  end if;

  -- Sent or paid. A change of nothing but the creator (its user removed) is no change.
  if (to_jsonb(new) - 'created_by') = (to_jsonb(old) - 'created_by') then
    return new;
  end if;
  if old.status = 'sent' and new.status = 'paid' then
    if old.voucher_id is null and old.transaction_id is null and new.paid_at is not null
       and new.transaction_id is not null
       and (to_jsonb(new) - array['status', 'paid_at', 'voucher_id', 'transaction_id', 'created_by'])
           = (to_jsonb(old) - array['status', 'paid_at', 'voucher_id', 'transaction_id', 'created_by'])
       and exists (select 1 from public.vouchers v
                   where v.id = new.voucher_id and v.source_type = 'invoice' and v.source_id = old.id) then
      return new;
    end if;
    raise exception 'Fakturan markeras som betald när betalningen bokförs'
      using errcode = 'P0001', hint = 'telmora.refusal';
  end if;
  raise exception 'Fakturan är % och kan inte ändras', public.invoice_status_word(old.status)
    using errcode = 'P0001', hint = 'telmora.refusal';
end
$$;

create trigger invoices_guard
  before insert or update or delete on public.invoices
  for each row execute function public.invoices_guard();

-- The lines of a sent or paid invoice are part of what was issued. The invoice row is
-- locked for share, so a line written while the invoice is being sent waits for the send
-- and is then refused, and the send sums every line written before it.
create function public.invoice_lines_guard() returns trigger
language plpgsql
security definer
set search_path = ''
as $$
declare
  _status text;
begin
  if tg_op in ('UPDATE', 'DELETE') then
    select i.status into _status from public.invoices i where i.id = old.invoice_id for share;
    -- No invoice: the line goes with its deleted draft.
    if found and _status <> 'draft' then
      raise exception 'Fakturan är % och kan inte ändras', public.invoice_status_word(_status)
        using errcode = 'P0001', hint = 'telmora.refusal';
    end if;
  end if;
  if tg_op in ('INSERT', 'UPDATE') then
    select i.status into _status from public.invoices i where i.id = new.invoice_id for share;
    if found and _status <> 'draft' then
      raise exception 'Fakturan är % och kan inte ändras', public.invoice_status_word(_status)
        using errcode = 'P0001', hint = 'telmora.refusal';
    end if;
    return new;
  end if;
  return old;
end
$$;

create trigger invoice_lines_guard
  before insert or update or delete on public.invoice_lines
  for each row execute function public.invoice_lines_guard();

-- The stored file of a sent or paid invoice, or of a booked receipt, is neither removed
-- nor replaced, whoever asks.
create function public.issued_documents_guard() returns trigger
language plpgsql
security definer
set search_path = ''
as $$
declare
  _what text;
begin
  if old.bucket_id = 'bookkeeping-documents' then
    if exists (select 1 from public.invoices i
               where i.pdf_storage_path = old.name and i.status in ('sent', 'paid')) then
      _what := 'en skickad faktura';
    elsif exists (select 1 from public.kvitton k where k.storage_path = old.name and k.status = 'booked') then
      _what := 'ett bokfört kvitto';
    end if;
    if _what is not null then
      raise exception 'Filen hör till % och kan inte %', _what,
        case tg_op when 'DELETE' then 'tas bort' else 'ersättas' end
        using errcode = 'P0001', hint = 'telmora.refusal';
    end if;
  end if;
  if tg_op = 'DELETE' then
    return old;
  end if;
  return new;
end
$$;

create trigger issued_documents_guard
  before update or delete on storage.objects
  for each row execute function public.issued_documents_guard();

-- One business per owner. Checked after the row-level security checks, under a lock per
-- owner, so two concurrent creations cannot both pass.
create function public.one_business_per_owner() returns trigger
language plpgsql
security definer
set search_path = ''
as $$
begin
  perform pg_advisory_xact_lock(hashtext('telmora.business_owner'), hashtext(new.owner_id::text));
  if (select count(*) from public.businesses b where b.owner_id = new.owner_id) > 1 then
    raise exception 'Endast ett företag per konto stöds' using errcode = '23505', hint = 'telmora.refusal';
  end if;
  return null;
end
$$;

create trigger one_business_per_owner
  after insert or update of owner_id on public.businesses
  for each row execute function public.one_business_per_owner();

revoke all on function public.invoices_guard(), public.invoice_lines_guard(), public.issued_documents_guard(),
  public.one_business_per_owner() from public, anon, authenticated;

-- Saves a draft's header and all its lines at once: the lines are numbered from 1 in the
-- given order and the totals are summed from them. Runs with the caller's rights, so
-- row-level security and the rules above decide as for any other write.
create function public.save_invoice_draft(_invoice_id uuid, _business_id uuid, _invoice jsonb, _lines jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  _saved public.invoices%rowtype;
begin
  if jsonb_typeof(_invoice) is distinct from 'object' or jsonb_typeof(_lines) is distinct from 'array' then
    raise exception 'invalid input syntax: the invoice must be an object and its lines an array'
      using errcode = '22023';
  end if;

  update public.invoices i
  set customer_id = (_invoice ->> 'customer_id')::uuid,
      invoice_date = (_invoice ->> 'invoice_date')::date,
      due_date = (_invoice ->> 'due_date')::date,
      notes = _invoice ->> 'notes'
  where i.id = _invoice_id and i.business_id = _business_id and i.status = 'draft'
  returning i.* into _saved;
  if not found then
    if exists (select 1 from public.invoices i where i.id = _invoice_id and i.business_id = _business_id) then
      raise exception 'Endast utkast kan redigeras' using errcode = 'P0001', hint = 'telmora.refusal';
    end if;
    raise exception 'Fakturan hittades inte' using errcode = 'P0002';
  end if;

  delete from public.invoice_lines l where l.invoice_id = _invoice_id;
  insert into public.invoice_lines (
    invoice_id, line_no, description, quantity, unit_price, vat_rate, supply_type, net_amount, vat_amount, total)
  select _invoice_id, l.n, coalesce(l.e ->> 'description', ''), (l.e ->> 'quantity')::numeric,
         (l.e ->> 'unit_price')::numeric, (l.e ->> 'vat_rate')::numeric,
         coalesce(l.e ->> 'supply_type', 'goods'), (l.e ->> 'net_amount')::numeric,
         (l.e ->> 'vat_amount')::numeric, (l.e ->> 'total')::numeric
  from jsonb_array_elements(_lines) with ordinality as l (e, n);

  update public.invoices i
  set subtotal = s.net, vat_total = s.vat, total = s.net + s.vat
  from (select coalesce(sum(l.net_amount), 0) as net, coalesce(sum(l.vat_amount), 0) as vat
        from public.invoice_lines l where l.invoice_id = _invoice_id) s
  where i.id = _invoice_id
  returning i.* into _saved;
  return to_jsonb(_saved);
end
$$;

-- Creates a draft numbered by the server, with all its lines, or nothing.
create function public.create_invoice_draft(_business_id uuid, _invoice jsonb, _lines jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  _id uuid;
begin
  insert into public.invoices (business_id, invoice_number, status, invoice_date, created_by)
  values (_business_id, public.next_invoice_number(_business_id), 'draft',
          (_invoice ->> 'invoice_date')::date, auth.uid())
  returning id into _id;
  return public.save_invoice_draft(_id, _business_id, _invoice, _lines);
end
$$;

revoke all on function public.save_invoice_draft(uuid, uuid, jsonb, jsonb),
  public.create_invoice_draft(uuid, jsonb, jsonb) from public, anon;
grant execute on function public.save_invoice_draft(uuid, uuid, jsonb, jsonb),
  public.create_invoice_draft(uuid, jsonb, jsonb) to authenticated;
