-- Closing a VAT period checks the figure against the ledger and cannot race a posting into
-- the period; a posting key names one request; the posting's refusals are Swedish sentences
-- shown to the user as written (hint 'telmora.refusal').

-- The net VAT (box 49) of the business's voucher lines dated in [_from, _to], read from the
-- same lines and VAT profiles as the application's VAT return: a line under a profile goes
-- to the profile's VAT box when it is on the output VAT account, to its input box ("48"
-- unless named) when on a deductible input VAT account (a non-deductible one counts
-- nowhere), and to its base box otherwise; box 49 is the output boxes less box 48.
create function public.vat_net_of_lines(_business_id uuid, _from date, _to date) returns numeric
language sql
stable
security definer
set search_path = ''
as $$
  with placed as (
    select
      case
        when p.output_vat_account_id is not null and l.account_id = p.output_vat_account_id then p.vat_box
        when p.input_vat_account_id is not null and l.account_id = p.input_vat_account_id then
          case when p.input_vat_deductible then coalesce(p.input_vat_box, '48') end
        else p.base_box
      end as box,
      case
        when p.output_vat_account_id is not null and l.account_id = p.output_vat_account_id
          then coalesce(l.credit, 0) - coalesce(l.debit, 0)
        when p.input_vat_account_id is not null and l.account_id = p.input_vat_account_id
          then coalesce(l.debit, 0) - coalesce(l.credit, 0)
        when p.direction = 'sales' then coalesce(l.credit, 0) - coalesce(l.debit, 0)
        else coalesce(l.debit, 0) - coalesce(l.credit, 0)
      end as amount
    from public.voucher_lines l
    join public.vouchers v on v.id = l.voucher_id
    join public.vat_profiles p on p.id = l.vat_profile_id
    where l.business_id = _business_id and v.voucher_date between _from and _to
  )
  select round(
    coalesce(sum(amount) filter (where box in ('10', '11', '12', '30', '31', '32', '60', '61', '62')), 0)
    - coalesce(sum(amount) filter (where box = '48'), 0), 2)
  from placed
$$;

revoke all on function public.vat_net_of_lines(uuid, date, date) from public, anon, authenticated;

-- The same figure for the owner, for one registered period.
create function public.vat_period_net_vat(
  _business_id uuid,
  _period_type text,
  _period_year integer,
  _period_index integer
) returns numeric
language plpgsql
stable
security definer
set search_path = ''
as $$
declare
  _period public.vat_periods%rowtype;
begin
  perform public.vat_period_owned_business(_business_id);
  select p.* into _period from public.vat_periods p
  where p.business_id = _business_id and p.period_type = _period_type
    and p.period_year = _period_year and p.period_index = _period_index;
  if not found then
    raise exception 'vat period not found' using errcode = 'P0002';
  end if;
  return public.vat_net_of_lines(_business_id, _period.period_start, _period.period_end);
end
$$;

revoke all on function public.vat_period_net_vat(uuid, text, integer, integer) from public, anon;
grant execute on function public.vat_period_net_vat(uuid, text, integer, integer) to authenticated;

-- An amount as the screens write it: "1 234,50" ("-252,50" for VAT to get back).
create function public.swedish_amount(_amount numeric) returns text
language sql
immutable
set search_path = ''
as $$
  select translate(to_char(_amount, 'FM999,999,999,990.00'), ',.', ' ,')
$$;

revoke all on function public.swedish_amount(numeric) from public, anon, authenticated;

create or replace function public.close_vat_period(
  _business_id uuid,
  _period_type text,
  _period_year integer,
  _period_index integer,
  _net_vat numeric
) returns public.vat_periods
language plpgsql
security definer
set search_path = ''
as $$
declare
  _period public.vat_periods%rowtype;
  _ledger numeric;
begin
  -- The period row stays locked to the end: a posting into the period waits for the close
  -- (refuse_voucher_in_closed_vat_period takes the same row), and the close waits for a
  -- posting already under way, whose lines the figure below then includes.
  _period := public.vat_period_for_change(_business_id, _period_type, _period_year, _period_index);
  if _period.closed_at is not null then
    -- Closing again would overwrite the net VAT that was filed.
    raise exception 'Momsperioden är redan stängd.' using errcode = 'P0001', hint = 'telmora.refusal';
  end if;
  if _period.reviewed_at is null then
    raise exception 'Momsperioden måste granskas innan den kan stängas.'
      using errcode = 'P0001', hint = 'telmora.refusal';
  end if;
  if _net_vat is null or _net_vat in ('NaN'::numeric, 'Infinity'::numeric, '-Infinity'::numeric) then
    raise exception 'Momsperioden kan inte stängas utan ett belopp att betala eller få tillbaka.'
      using errcode = '22023', hint = 'telmora.refusal';
  end if;
  if (now() at time zone 'Europe/Stockholm')::date <= _period.period_end then
    raise exception 'Momsperioden kan inte stängas förrän perioden är slut (sista dagen är %).',
      _period.period_end using errcode = 'P0001', hint = 'telmora.refusal';
  end if;
  _ledger := public.vat_net_of_lines(_business_id, _period.period_start, _period.period_end);
  if round(_net_vat, 2) <> _ledger then
    raise exception 'Momsperioden kan inte stängas med % kr: enligt bokföringen är momsen (ruta 49) % kr. Kontrollera beloppet och bekräfta igen.',
      public.swedish_amount(round(_net_vat, 2)), public.swedish_amount(_ledger)
      using errcode = 'P0001', hint = 'telmora.refusal', detail = _ledger::text;
  end if;
  -- The figure the owner confirmed, which is the ledger's.
  update public.vat_periods
  set closed_at = now(), net_vat_at_close = round(_net_vat, 2)
  where id = _period.id
  returning * into _period;
  return _period;
end
$$;

revoke all on function public.close_vat_period(uuid, text, integer, integer, numeric) from public, anon;
grant execute on function public.close_vat_period(uuid, text, integer, integer, numeric) to authenticated;

-- The check of every voucher row against closed periods. The periods covering the date are
-- share-locked first: a close in progress holds one of them, so the posting waits for it and
-- then sees it closed; a close that comes later waits for this posting to end.
create or replace function public.refuse_voucher_in_closed_vat_period()
returns trigger
language plpgsql
security definer
set search_path = public, pg_temp
as $$
declare
  _period record;
begin
  perform 1
    from public.vat_periods
   where business_id = new.business_id
     and new.voucher_date between period_start and period_end
     for share;
  select period_start, period_end into _period
    from public.vat_periods
   where business_id = new.business_id
     and closed_at is not null
     and new.voucher_date between period_start and period_end
   order by period_start
   limit 1;
  if found then
    raise exception 'Den här momsperioden är stängd för bokföring (% – %). Välj ett datum i en öppen period.',
      _period.period_start, _period.period_end
      using errcode = 'P0001', hint = 'telmora.refusal';
  end if;
  return new;
end;
$$;

revoke all on function public.refuse_voucher_in_closed_vat_period() from public;

-- An amount the ledger can hold: at least 0, at most two decimals, within numeric(14, 2).
-- _what names the amount as the start of a Swedish sentence ("Bruttobeloppet").
create or replace function public.check_ledger_amount(_amount numeric, _what text) returns void
language plpgsql
immutable
set search_path = ''
as $$
begin
  if _amount is null then
    raise exception '% saknas.', _what using errcode = '22004', hint = 'telmora.refusal';
  elsif _amount in ('NaN'::numeric, 'Infinity'::numeric, '-Infinity'::numeric) then
    raise exception '% är inte ett belopp.', _what using errcode = '22003', hint = 'telmora.refusal';
  elsif _amount < 0 then
    raise exception '% får inte vara negativt.', _what using errcode = '22003', hint = 'telmora.refusal';
  elsif _amount <> round(_amount, 2) then
    raise exception '% får ha högst två decimaler.', _what using errcode = '22003', hint = 'telmora.refusal';
  elsif _amount >= 1e12 then
    raise exception '% är för stort.', _what using errcode = '22003', hint = 'telmora.refusal';
  end if;
end
$$;

revoke all on function public.check_ledger_amount(numeric, text) from public, anon, authenticated;

-- The days the ledger takes: no 'infinity', nothing before 1900 or after 2200.
create function public.check_ledger_date(_date date, _what text) returns void
language plpgsql
immutable
set search_path = ''
as $$
begin
  if _date is null then
    raise exception '% saknas.', _what using errcode = '22007', hint = 'telmora.refusal';
  elsif _date < date '1900-01-01' or _date > date '2200-12-31' then
    raise exception '% måste ligga mellan år 1900 och 2200.', _what
      using errcode = '22008', hint = 'telmora.refusal';
  end if;
end
$$;

revoke all on function public.check_ledger_date(date, text) from public, anon, authenticated;

create or replace function public.post_bookkeeping_transaction_unkeyed(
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
    raise exception 'Du har inte behörighet till företaget.' using errcode = '42501', hint = 'telmora.refusal';
  end if;

  perform public.check_ledger_date(_date, 'Datumet');
  if _recurring_execution_date is not null then
    perform public.check_ledger_date(_recurring_execution_date, 'Datumet för den återkommande händelsen');
  end if;
  if _direction is null or _direction not in ('money_in', 'money_out') then
    raise exception 'Händelsen måste vara antingen pengar in eller pengar ut.'
      using errcode = '22023', hint = 'telmora.refusal';
  end if;
  perform public.check_ledger_amount(_gross, 'Bruttobeloppet');
  perform public.check_ledger_amount(_net, 'Nettobeloppet');
  perform public.check_ledger_amount(_vat, 'Momsbeloppet');
  if _gross = 0 then
    raise exception 'Bruttobeloppet måste vara större än noll.' using errcode = '22003', hint = 'telmora.refusal';
  end if;
  if _currency is null or _currency !~ '^[A-Z]{3}$' then
    raise exception 'Valutakoden är ogiltig.' using errcode = '22023', hint = 'telmora.refusal';
  end if;
  -- The client reads the rate as a double: a rate it cannot hold (1e-400) would read as 0.
  if _exchange_rate is null
     or _exchange_rate in ('NaN'::numeric, 'Infinity'::numeric, '-Infinity'::numeric)
     or _exchange_rate < 0.000001 or _exchange_rate > 1000000 then
    raise exception 'Växelkursen måste vara ett positivt tal mellan 0,000001 och 1 000 000.'
      using errcode = '22003', hint = 'telmora.refusal';
  end if;

  if _vat_profile_id is null or not exists (
       select 1 from public.vat_profiles p
       where p.id = _vat_profile_id and p.business_id = _business_id) then
    raise exception 'Momsmallen finns inte i företaget.' using errcode = '23503', hint = 'telmora.refusal';
  end if;
  if _category_account_id is null or not exists (
       select 1 from public.accounts a
       where a.id = _category_account_id and a.business_id = _business_id and a.active) then
    raise exception 'Kategorins konto finns inte eller är inaktivt i kontoplanen.'
      using errcode = '23503', hint = 'telmora.refusal';
  end if;
  if _payment_account_id is null or not exists (
       select 1 from public.accounts a
       where a.id = _payment_account_id and a.business_id = _business_id and a.active) then
    raise exception 'Betalkontot finns inte eller är inaktivt i kontoplanen.'
      using errcode = '23503', hint = 'telmora.refusal';
  end if;

  if _lines is null or jsonb_typeof(_lines) <> 'array' or jsonb_array_length(_lines) < 2 then
    raise exception 'En verifikation måste ha minst två konteringsrader.'
      using errcode = '22023', hint = 'telmora.refusal';
  end if;

  for _line, _no in select e, n from jsonb_array_elements(_lines) with ordinality as l (e, n) loop
    if jsonb_typeof(_line) <> 'object'
       or jsonb_typeof(_line -> 'debit') is distinct from 'number'
       or jsonb_typeof(_line -> 'credit') is distinct from 'number'
       or coalesce(jsonb_typeof(_line -> 'vat_amount'), 'null') not in ('number', 'null') then
      raise exception 'Rad %: debet, kredit och moms måste vara belopp.', _no
        using errcode = '22023', hint = 'telmora.refusal';
    end if;
    _debit := (_line ->> 'debit')::numeric;
    _credit := (_line ->> 'credit')::numeric;
    perform public.check_ledger_amount(_debit, 'Rad ' || _no || ': debetbeloppet');
    perform public.check_ledger_amount(_credit, 'Rad ' || _no || ': kreditbeloppet');
    perform public.check_ledger_amount(coalesce((_line ->> 'vat_amount')::numeric, 0),
                                       'Rad ' || _no || ': momsbeloppet');
    if _debit > 0 and _credit > 0 then
      raise exception 'Rad %: en rad kan inte ha både debet och kredit.', _no
        using errcode = '22023', hint = 'telmora.refusal';
    end if;
    if _debit = 0 and _credit = 0 then
      raise exception 'Rad %: raden saknar belopp.', _no using errcode = '22023', hint = 'telmora.refusal';
    end if;

    _account_text := _line ->> 'account_id';
    _account := null;
    if _account_text ~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$' then
      _account := _account_text::uuid;
    end if;
    if _account is null or not exists (
         select 1 from public.accounts a
         where a.id = _account and a.business_id = _business_id and a.active) then
      raise exception 'Rad %: kontot finns inte eller är inaktivt i kontoplanen.', _no
        using errcode = '23503', hint = 'telmora.refusal';
    end if;

    if jsonb_typeof(_line -> 'vat_profile_id') = 'string' then
      _profile := null;
      if (_line ->> 'vat_profile_id') ~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$' then
        _profile := (_line ->> 'vat_profile_id')::uuid;
      end if;
      if _profile is null or not exists (
           select 1 from public.vat_profiles p
           where p.id = _profile and p.business_id = _business_id) then
        raise exception 'Rad %: momsmallen finns inte i företaget.', _no
          using errcode = '23503', hint = 'telmora.refusal';
      end if;
    elsif coalesce(jsonb_typeof(_line -> 'vat_profile_id'), 'null') <> 'null' then
      raise exception 'Rad %: momsmallen är ogiltig.', _no using errcode = '22023', hint = 'telmora.refusal';
    end if;

    _total_debit := _total_debit + _debit;
    _total_credit := _total_credit + _credit;
  end loop;

  if _total_debit <> _total_credit then
    raise exception 'Verifikationen balanserar inte: debet % och kredit % måste vara lika.',
      public.swedish_amount(_total_debit), public.swedish_amount(_total_credit)
      using errcode = '22023', hint = 'telmora.refusal';
  end if;

  if _receipt_id is not null then
    select k.status into _receipt_status from public.kvitton k
    where k.id = _receipt_id and k.business_id = _business_id
    for update;
    if not found then
      raise exception 'Kvittot finns inte i företaget.' using errcode = '42501', hint = 'telmora.refusal';
    elsif _receipt_status = 'booked' then
      raise exception 'Kvittot är redan bokfört.' using errcode = '23505', hint = 'telmora.refusal';
    end if;
  end if;

  if _recurring_transaction_id is not null then
    if not exists (select 1 from public.recurring_transactions r
                   where r.id = _recurring_transaction_id and r.business_id = _business_id) then
      raise exception 'Den återkommande händelsen finns inte i företaget.'
        using errcode = '42501', hint = 'telmora.refusal';
    end if;
    if _recurring_execution_date is not null and exists (
         select 1 from public.bookkeeping_transactions t
         where t.recurring_transaction_id = _recurring_transaction_id
           and t.recurring_execution_date = _recurring_execution_date) then
      raise exception 'Den återkommande händelsen är redan bokförd för %.', _recurring_execution_date
        using errcode = '23505', hint = 'telmora.refusal';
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

revoke all on function public.post_bookkeeping_transaction_unkeyed(
  uuid, date, text, jsonb, text, numeric, numeric, numeric, uuid, uuid, uuid, text, text, numeric,
  text, text, uuid, uuid, date) from public, anon, authenticated;

-- The request a posting key was first used for, as a digest: a repeated key answers the
-- first posting only when it carries the same request.
alter table public.bookkeeping_transactions add column client_request_digest text;

create or replace function public.post_bookkeeping_transaction(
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
  _digest text;
begin
  if _client_request_id is not null then
    -- The caller must own the business before a key of it is looked at.
    if _uid is null or not exists (
         select 1 from public.businesses b where b.id = _business_id and b.owner_id = _uid) then
      raise exception 'Du har inte behörighet till företaget.' using errcode = '42501', hint = 'telmora.refusal';
    end if;
    -- Every argument but the key; jsonb writes its keys in one order, so equal requests give
    -- equal texts.
    _digest := encode(pg_catalog.sha256(convert_to(jsonb_build_object(
      'business_id', _business_id, 'date', _date, 'description', _description, 'lines', _lines,
      'direction', _direction, 'gross', _gross, 'net', _net, 'vat', _vat,
      'vat_profile_id', _vat_profile_id, 'payment_account_id', _payment_account_id,
      'category_account_id', _category_account_id, 'transaction_type', _transaction_type,
      'currency', _currency, 'exchange_rate', _exchange_rate,
      'counterparty_name', _counterparty_name, 'counterparty_country', _counterparty_country,
      'receipt_id', _receipt_id, 'recurring_transaction_id', _recurring_transaction_id,
      'recurring_execution_date', _recurring_execution_date)::text, 'UTF8')), 'hex');
    -- Two attempts with the same key queue here; the second then finds the first's row.
    perform pg_advisory_xact_lock(hashtextextended(_business_id::text || '/' || _client_request_id::text, 0));
    select t.id, t.voucher_id, t.client_request_digest into _first
    from public.bookkeeping_transactions t
    where t.business_id = _business_id and t.client_request_id = _client_request_id;
    if found then
      -- A posting made before digests were kept has none to compare with.
      if _first.client_request_digest is not null and _first.client_request_digest <> _digest then
        raise exception 'Händelsen har redan bokförts med ett annat innehåll. Förbered den på nytt och bokför igen.'
          using errcode = '23505', hint = 'telmora.refusal';
      end if;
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
    set client_request_id = _client_request_id, client_request_digest = _digest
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
