-- Posting a business event: the transaction row, its voucher and the voucher's lines
-- in one transaction, or nothing. Refusals are raised with texts the client
-- recognises by their fragments ("not authorized", "at least two lines",
-- "unbalanced", "amount", "account does not exist ... (foreign key)",
-- "invalid vat profile", "duplicate key").

-- The next number of a voucher series. The counter row stays locked until the
-- caller's transaction ends, so concurrent bookings queue up, and a booking that
-- rolls back returns its number: the series has no gaps.
create function public.next_voucher_number(_business_id uuid, _series text) returns bigint
language sql
security definer
set search_path = ''
as $$
  insert into public.voucher_number_series as s (business_id, voucher_series, last_number)
  values (_business_id, _series, 1)
  on conflict (business_id, voucher_series) do update set last_number = s.last_number + 1
  returning last_number
$$;

revoke all on function public.next_voucher_number(uuid, text) from public, anon, authenticated;

-- An amount the ledger can hold: at least 0, at most two decimals, within numeric(14, 2).
create function public.check_ledger_amount(_amount numeric, _what text) returns void
language plpgsql
immutable
set search_path = ''
as $$
begin
  if _amount is null then
    raise exception '%: amount is missing', _what using errcode = '22004';
  elsif _amount < 0 then
    raise exception '%: amount must not be negative', _what using errcode = '22003';
  elsif _amount <> round(_amount, 2) then
    raise exception '%: amount has more than two decimals', _what using errcode = '22003';
  elsif _amount >= 1e12 then
    raise exception '%: amount is out of range', _what using errcode = '22003';
  end if;
end
$$;

revoke all on function public.check_ledger_amount(numeric, text) from public, anon, authenticated;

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
  _recurring_execution_date date default null
) returns jsonb
language plpgsql
security definer
set search_path = ''
as $$
declare
  _uid uuid := auth.uid();
  _line jsonb;
  _no integer;
  _account_text text;
  _account uuid;
  _profile uuid;
  _debit numeric;
  _credit numeric;
  _total_debit numeric := 0;
  _total_credit numeric := 0;
  _receipt_status text;
  _transaction_id uuid;
  _voucher_id uuid;
begin
  -- Runs with the owner's rights, so it checks the caller's ownership itself.
  if _uid is null or not exists (
       select 1 from public.businesses b where b.id = _business_id and b.owner_id = _uid) then
    raise exception 'not authorized: permission denied for this business' using errcode = '42501';
  end if;

  if _date is null then
    raise exception 'invalid input syntax for type date: the date is missing' using errcode = '22007';
  end if;
  if _direction is null or _direction not in ('money_in', 'money_out') then
    raise exception 'invalid direction: expected money_in or money_out' using errcode = '22023';
  end if;
  perform public.check_ledger_amount(_gross, 'gross');
  perform public.check_ledger_amount(_net, 'net');
  perform public.check_ledger_amount(_vat, 'vat');
  if _gross = 0 then
    raise exception 'gross: amount must be greater than zero' using errcode = '22003';
  end if;
  if _currency is null or _currency !~ '^[A-Z]{3}$' then
    raise exception 'invalid currency code' using errcode = '22023';
  end if;
  if _exchange_rate is null or _exchange_rate <= 0 then
    raise exception 'exchange rate amount must be greater than zero' using errcode = '22003';
  end if;

  if _vat_profile_id is null or not exists (
       select 1 from public.vat_profiles p
       where p.id = _vat_profile_id and p.business_id = _business_id) then
    raise exception 'invalid vat profile: it does not belong to this business' using errcode = '23503';
  end if;
  if _category_account_id is null or not exists (
       select 1 from public.accounts a
       where a.id = _category_account_id and a.business_id = _business_id and a.active) then
    raise exception 'category account does not exist or is inactive in this business (foreign key)'
      using errcode = '23503';
  end if;
  if _payment_account_id is null or not exists (
       select 1 from public.accounts a
       where a.id = _payment_account_id and a.business_id = _business_id and a.active) then
    raise exception 'payment account does not exist or is inactive in this business (foreign key)'
      using errcode = '23503';
  end if;

  if _lines is null or jsonb_typeof(_lines) <> 'array' or jsonb_array_length(_lines) < 2 then
    raise exception 'a voucher must contain at least two lines' using errcode = '22023';
  end if;

  for _line, _no in select e, n from jsonb_array_elements(_lines) with ordinality as l (e, n) loop
    if jsonb_typeof(_line) <> 'object'
       or jsonb_typeof(_line -> 'debit') is distinct from 'number'
       or jsonb_typeof(_line -> 'credit') is distinct from 'number'
       or coalesce(jsonb_typeof(_line -> 'vat_amount'), 'null') not in ('number', 'null') then
      raise exception 'line %: invalid amount, debit, credit and vat_amount must be numbers', _no
        using errcode = '22023';
    end if;
    _debit := (_line ->> 'debit')::numeric;
    _credit := (_line ->> 'credit')::numeric;
    perform public.check_ledger_amount(_debit, 'line ' || _no || ' debit');
    perform public.check_ledger_amount(_credit, 'line ' || _no || ' credit');
    perform public.check_ledger_amount(coalesce((_line ->> 'vat_amount')::numeric, 0),
                                       'line ' || _no || ' vat');
    if _debit > 0 and _credit > 0 then
      raise exception 'line %: a line cannot carry both a debit and a credit amount', _no
        using errcode = '22023';
    end if;
    if _debit = 0 and _credit = 0 then
      raise exception 'line %: the line has no amount', _no using errcode = '22023';
    end if;

    _account_text := _line ->> 'account_id';
    _account := null;
    if _account_text ~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$' then
      _account := _account_text::uuid;
    end if;
    if _account is null or not exists (
         select 1 from public.accounts a
         where a.id = _account and a.business_id = _business_id and a.active) then
      raise exception 'line %: account does not exist or is inactive in this business (foreign key)',
        _no using errcode = '23503';
    end if;

    if jsonb_typeof(_line -> 'vat_profile_id') = 'string' then
      _profile := null;
      if (_line ->> 'vat_profile_id') ~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$' then
        _profile := (_line ->> 'vat_profile_id')::uuid;
      end if;
      if _profile is null or not exists (
           select 1 from public.vat_profiles p
           where p.id = _profile and p.business_id = _business_id) then
        raise exception 'line %: invalid vat profile, it does not belong to this business', _no
          using errcode = '23503';
      end if;
    elsif coalesce(jsonb_typeof(_line -> 'vat_profile_id'), 'null') <> 'null' then
      raise exception 'line %: invalid vat profile', _no using errcode = '22023';
    end if;

    _total_debit := _total_debit + _debit;
    _total_credit := _total_credit + _credit;
  end loop;

  if _total_debit <> _total_credit then
    raise exception 'unbalanced voucher: debit % does not equal credit %', _total_debit, _total_credit
      using errcode = '22023';
  end if;

  if _receipt_id is not null then
    select k.status into _receipt_status from public.kvitton k
    where k.id = _receipt_id and k.business_id = _business_id
    for update;
    if not found then
      raise exception 'not authorized: the receipt is not in this business (permission denied)'
        using errcode = '42501';
    elsif _receipt_status = 'booked' then
      raise exception 'duplicate key: the receipt is already booked' using errcode = '23505';
    end if;
  end if;

  if _recurring_transaction_id is not null then
    if not exists (select 1 from public.recurring_transactions r
                   where r.id = _recurring_transaction_id and r.business_id = _business_id) then
      raise exception 'not authorized: the recurring template is not in this business (permission denied)'
        using errcode = '42501';
    end if;
    if _recurring_execution_date is not null and exists (
         select 1 from public.bookkeeping_transactions t
         where t.recurring_transaction_id = _recurring_transaction_id
           and t.recurring_execution_date = _recurring_execution_date) then
      raise exception 'duplicate key: this occurrence of the recurring template is already booked'
        using errcode = '23505';
    end if;
  end if;

  insert into public.bookkeeping_transactions (
    business_id, transaction_date, transaction_type, direction, gross_amount, net_amount,
    vat_amount, currency, exchange_rate, description, counterparty_name, counterparty_country,
    category_account_id, payment_account_id, vat_profile_id, receipt_id,
    recurring_transaction_id, recurring_execution_date, created_by)
  values (
    _business_id, _date, coalesce(nullif(btrim(_transaction_type), ''), 'manual'), _direction,
    _gross, _net, _vat, _currency, _exchange_rate, coalesce(_description, ''),
    nullif(_counterparty_name, ''), nullif(_counterparty_country, ''),
    _category_account_id, _payment_account_id, _vat_profile_id, _receipt_id,
    _recurring_transaction_id,
    case when _recurring_transaction_id is not null then _recurring_execution_date end, _uid)
  returning id into _transaction_id;

  insert into public.vouchers (
    business_id, voucher_series, voucher_number, voucher_date, description, source_type,
    source_id, created_by)
  values (
    _business_id, 'A', public.next_voucher_number(_business_id, 'A'), _date,
    coalesce(_description, ''), 'bookkeeping_transaction', _transaction_id, _uid)
  returning id into _voucher_id;

  insert into public.voucher_lines (
    voucher_id, business_id, line_no, account_id, debit, credit, vat_amount, vat_profile_id,
    description)
  select _voucher_id, _business_id, l.n, (l.e ->> 'account_id')::uuid, (l.e ->> 'debit')::numeric,
         (l.e ->> 'credit')::numeric, coalesce((l.e ->> 'vat_amount')::numeric, 0),
         (l.e ->> 'vat_profile_id')::uuid, l.e ->> 'description'
  from jsonb_array_elements(_lines) with ordinality as l (e, n);

  update public.bookkeeping_transactions set voucher_id = _voucher_id where id = _transaction_id;

  if _receipt_id is not null then
    update public.kvitton
    set status = 'booked', transaction_id = _transaction_id, voucher_id = _voucher_id
    where id = _receipt_id;
  end if;

  return jsonb_build_object('transaction_id', _transaction_id, 'voucher_id', _voucher_id);
end
$$;

revoke all on function public.post_bookkeeping_transaction(
  uuid, date, text, jsonb, text, numeric, numeric, numeric, uuid, uuid, uuid, text, text, numeric,
  text, text, uuid, uuid, date) from public, anon;
grant execute on function public.post_bookkeeping_transaction(
  uuid, date, text, jsonb, text, numeric, numeric, numeric, uuid, uuid, uuid, text, text, numeric,
  text, text, uuid, uuid, date) to authenticated;
