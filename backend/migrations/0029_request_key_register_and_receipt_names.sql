-- The register of request keys is reached only from inside the keyed actions, never called by a
-- client; a key of an action on a record is kept with its record; a receipt's path is a name
-- that storage itself accepts.

-- A key of an action on a record, stored with none, came from a direct call rather than from
-- the action: it names nothing and goes.
delete from public.request_keys where action <> 'create_invoice_draft' and record is null;

alter table public.request_keys
  add constraint request_keys_record_named check (action = 'create_invoice_draft' or record is not null);

-- As before, with one change: an action on a record that was asked without one keeps no key and
-- is left to refuse the missing record itself, as it did before.
--
-- In the application's use the register grows by one row for each keyed action that took
-- effect (a payment, a booking, a reversal, a VAT close, a send, a new draft, a posting): an
-- attempt that fails leaves no row, and one asked again adds none. A row stays as long as its
-- business, as the records it names do.
create or replace function public.take_request_key(_business_id uuid, _client_request_id uuid, _action text, _record text)
returns boolean
language plpgsql
security definer
set search_path = ''
as $$
declare
  _kept public.request_keys%rowtype;
begin
  if auth.uid() is null or not exists (
       select 1 from public.businesses b where b.id = _business_id and b.owner_id = auth.uid()) then
    raise exception 'Du har inte behörighet till företaget.' using errcode = '42501', hint = 'telmora.refusal';
  end if;
  if not pg_try_advisory_xact_lock(hashtextextended(_business_id::text || '/' || _client_request_id::text, 0)) then
    raise exception 'Åtgärden pågår redan. Vänta en stund och försök sedan igen.'
      using errcode = '23505', hint = 'telmora.refusal';
  end if;
  select k.* into _kept
  from public.request_keys k
  where k.business_id = _business_id and k.request_key = _client_request_id;
  if not found then
    if _record is not null or _action = 'create_invoice_draft' then
      insert into public.request_keys (business_id, request_key, action, record)
      values (_business_id, _client_request_id, _action, _record);
    end if;
    return false;
  end if;
  if _kept.action = _action and _kept.record is not distinct from _record then
    return true;
  end if;
  perform public.refuse_foreign_request_key();
  return false;
end
$$;

-- Only the keyed actions take a key, each with the definer's rights.
revoke all on function public.take_request_key(uuid, uuid, text, text) from public, anon, authenticated;

-- A new draft reaches the register with the definer's rights. Every row it touches is in the
-- caller's business, checked first, which row-level security allowed it before; the invoice's
-- number is taken as for a client's own insert.
alter function public.create_invoice_draft(uuid, jsonb, jsonb, uuid) security definer;

-- ---------------------------------------------------------------------------
-- A receipt's path, when it has one, is an object name storage accepts, in the folder of the
-- user who stores it. Storage's rule lives in the gateway (checkedObjectName in
-- backend/gateway/Storage.cpp) and is repeated here exactly: at most 1024 bytes, no control
-- character or backslash, no leading or trailing '/', no empty or '.' segment, no '..'.

create or replace function public.kvitton_own_file() returns trigger
language plpgsql
set search_path = ''
as $$
begin
  if auth.uid() is not null and new.storage_path <> ''
     and (tg_op = 'INSERT' or new.storage_path is distinct from old.storage_path)
     and ((storage.foldername(new.storage_path))[1] is distinct from auth.uid()::text
          or octet_length(new.storage_path) > 1024
          or new.storage_path ~ '[\x01-\x1f\x7f\\]'
          or ('/' || new.storage_path || '/') ~ '/\.?/'
          or strpos(new.storage_path, '..') > 0) then
    raise exception 'Kvittot kan inte sparas: filen ligger inte i din egen mapp. Ladda upp kvittot igen.'
      using errcode = 'P0001', hint = 'telmora.refusal';
  end if;
  return new;
end
$$;
