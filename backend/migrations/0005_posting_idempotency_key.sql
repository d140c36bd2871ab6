-- A posting retried after a time-out or a lost answer must not book the event twice. The
-- client sends one key per prepared event ("_client_request_id"); the key is stored with
-- the transaction, unique per business, and a repeated key answers the first posting's ids.

alter table public.bookkeeping_transactions add column client_request_id uuid;
create unique index bookkeeping_transactions_client_request_idx
  on public.bookkeeping_transactions (business_id, client_request_id)
  where client_request_id is not null;

-- The booking itself stays as it was, under an internal name that only the keyed function
-- below may call.
alter function public.post_bookkeeping_transaction(
  uuid, date, text, jsonb, text, numeric, numeric, numeric, uuid, uuid, uuid, text, text, numeric,
  text, text, uuid, uuid, date) rename to post_bookkeeping_transaction_unkeyed;
revoke all on function public.post_bookkeeping_transaction_unkeyed(
  uuid, date, text, jsonb, text, numeric, numeric, numeric, uuid, uuid, uuid, text, text, numeric,
  text, text, uuid, uuid, date) from public, anon, authenticated;

create function public.post_bookkeeping_transaction(
  _business_id uuid,
  _date date,
  _description text,
  _lines jsonb,
  _direction text,
  _gross numeric,
  _net numeric,
  _vat numeric,
  _vat_profile_id uuid,
  _payment_account_id uuid,
  _category_account_id uuid,
  _transaction_type text,
  _currency text,
  _exchange_rate numeric,
  _counterparty_name text default null,
  _counterparty_country text default null,
  _receipt_id uuid default null,
  _recurring_transaction_id uuid default null,
  _recurring_execution_date date default null,
  _client_request_id uuid default null
) returns jsonb
language plpgsql
security definer
set search_path = ''
as $$
declare
  _uid uuid := auth.uid();
  _result jsonb;
  _first record;
begin
  if _client_request_id is not null then
    -- The caller must own the business before a key of it is looked at.
    if _uid is null or not exists (
         select 1 from public.businesses b where b.id = _business_id and b.owner_id = _uid) then
      raise exception 'not authorized: permission denied for this business' using errcode = '42501';
    end if;
    -- Two attempts with the same key queue here; the second then finds the first's row.
    perform pg_advisory_xact_lock(hashtextextended(_business_id::text || '/' || _client_request_id::text, 0));
    select t.id, t.voucher_id into _first
    from public.bookkeeping_transactions t
    where t.business_id = _business_id and t.client_request_id = _client_request_id;
    if found then
      return jsonb_build_object('transaction_id', _first.id, 'voucher_id', _first.voucher_id);
    end if;
  end if;

  _result := public.post_bookkeeping_transaction_unkeyed(
    _business_id => _business_id, _date => _date, _description => _description, _lines => _lines,
    _direction => _direction, _gross => _gross, _net => _net, _vat => _vat,
    _vat_profile_id => _vat_profile_id, _payment_account_id => _payment_account_id,
    _category_account_id => _category_account_id, _transaction_type => _transaction_type,
    _currency => _currency, _exchange_rate => _exchange_rate,
    _counterparty_name => _counterparty_name, _counterparty_country => _counterparty_country,
    _receipt_id => _receipt_id, _recurring_transaction_id => _recurring_transaction_id,
    _recurring_execution_date => _recurring_execution_date);

  if _client_request_id is not null then
    update public.bookkeeping_transactions
    set client_request_id = _client_request_id
    where id = (_result ->> 'transaction_id')::uuid;
  end if;
  return _result;
end
$$;

revoke all on function public.post_bookkeeping_transaction(
  uuid, date, text, jsonb, text, numeric, numeric, numeric, uuid, uuid, uuid, text, text, numeric,
  text, text, uuid, uuid, date, uuid) from public, anon;
grant execute on function public.post_bookkeeping_transaction(
  uuid, date, text, jsonb, text, numeric, numeric, numeric, uuid, uuid, uuid, text, text, numeric,
  text, text, uuid, uuid, date, uuid) to authenticated;
