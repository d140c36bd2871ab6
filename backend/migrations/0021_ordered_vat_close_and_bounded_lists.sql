-- A VAT period's review and close are ordered against every booking dated in the period by a
-- lock per business and month, whatever period rows exist: each voucher row takes its month's
-- lock shared until its booking ends, a review or close takes the locks of its months
-- exclusively. Review and close refuse a period that the readiness checks block; a posting key
-- already being posted answers at once; the list arguments of these functions have caps.
-- Refusals for the owner are Swedish sentences with the hint 'telmora.refusal'.

-- ---------------------------------------------------------------------------
-- The month locks

create function public.lock_vat_months(_business_id uuid, _from date, _to date, _exclusive boolean)
returns void
language plpgsql
set search_path = ''
as $$
declare
  _month date := date_trunc('month', _from)::date;
  _key integer;
begin
  -- Month by month upwards, so two changes of overlapping periods never wait on each other in
  -- a circle.
  while _month <= _to loop
    _key := hashtext(_business_id::text || '/' || to_char(_month, 'YYYY-MM'));
    if _exclusive then
      perform pg_advisory_xact_lock(hashtext('telmora.vat_month'), _key);
    else
      perform pg_advisory_xact_lock_shared(hashtext('telmora.vat_month'), _key);
    end if;
    _month := (_month + interval '1 month')::date;
  end loop;
end
$$;

revoke all on function public.lock_vat_months(uuid, date, date, boolean) from public, anon, authenticated;

-- Every booking path (events, receipts, invoice payments, reversals) ends in a voucher row. Its
-- month stays locked for share until the booking ends: a review or close of any period covering
-- the date waits for it and then counts it, and a booking that comes while a close runs waits
-- for the close and then sees the period closed.
create or replace function public.refuse_voucher_in_closed_vat_period()
returns trigger
language plpgsql
security definer
set search_path = ''
as $$
declare
  _period record;
begin
  perform public.lock_vat_months(new.business_id, new.voucher_date, new.voucher_date, false);
  select p.period_start, p.period_end into _period
    from public.vat_periods p
   where p.business_id = new.business_id
     and p.closed_at is not null
     and new.voucher_date between p.period_start and p.period_end
   order by p.period_start
   limit 1;
  if found then
    raise exception 'Den här momsperioden är stängd för bokföring (% – %). Välj ett datum i en öppen period.',
      _period.period_start, _period.period_end
      using errcode = 'P0001', hint = 'telmora.refusal';
  end if;
  return new;
end
$$;

revoke all on function public.refuse_voucher_in_closed_vat_period() from public, anon, authenticated;

-- The caller's period, for a review or close: the bookings under way in its months end first,
-- and the row stays locked until the end of the transaction.
create or replace function public.vat_period_for_change(
  _business_id uuid,
  _period_type text,
  _period_year integer,
  _period_index integer
) returns public.vat_periods
language plpgsql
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
  perform public.lock_vat_months(_business_id, _period.period_start, _period.period_end, true);
  select p.* into _period from public.vat_periods p where p.id = _period.id for update;
  return _period;
end
$$;

revoke all on function public.vat_period_for_change(uuid, text, integer, integer) from public, anon, authenticated;

-- ---------------------------------------------------------------------------
-- Readiness: what blocks a review or close, in the words of the application's checklist

-- An amount as the application writes one in a sentence: "1 234,50 kr" (no-break spaces).
create function public.swedish_currency(_amount numeric) returns text
language sql
immutable
set search_path = ''
as $$
  select replace(translate(to_char(_amount, 'FM999,999,999,999,990.00'), ',.', U&'\00A0,'), '-', U&'\2212')
         || U&'\00A0kr'
$$;

revoke all on function public.swedish_currency(numeric) from public, anon, authenticated;

-- The refusal of a review or close of the business's period [_from, _to] that the checklist
-- blocks, or null when nothing blocks it: the lead sentence, then the texts of the blocking lines
-- (vouchers whose debit and credit differ, then events without a voucher). A line with one
-- problem gives its text, a line with more the number of problems.
create function public.vat_period_blocking_refusal(_business_id uuid, _from date, _to date, _lead text)
returns text
language plpgsql
stable
security definer
set search_path = ''
as $$
declare
  _reasons text[] := '{}';
  _count bigint;
  _debit numeric;
  _credit numeric;
  _description text;
  _date date;
begin
  select count(*), min(s.debit), min(s.credit) into _count, _debit, _credit
  from (
    select sum(l.debit) as debit, sum(l.credit) as credit
    from public.vouchers v
    join public.voucher_lines l on l.voucher_id = v.id
    where v.business_id = _business_id and v.voucher_date between _from and _to
    group by v.id
    having sum(l.debit) <> sum(l.credit)
  ) s;
  if _count = 1 then
    _reasons := _reasons || ('Verifikationen är obalanserad: debet ' || public.swedish_currency(_debit)
                             || ' mot kredit ' || public.swedish_currency(_credit) || '.');
  elsif _count > 1 then
    _reasons := _reasons || (_count || ' problem måste åtgärdas.');
  end if;

  select count(*), min(t.description), min(t.transaction_date) into _count, _description, _date
  from public.bookkeeping_transactions t
  where t.business_id = _business_id and t.voucher_id is null and t.transaction_date between _from and _to;
  if _count = 1 then
    -- A long description is cut, so that the line fits in the refusal.
    if char_length(_description) > 60 then
      _description := left(_description, 59) || '…';
    end if;
    _reasons := _reasons || ('Händelsen "' || coalesce(_description, '') || '" (' || to_char(_date, 'YYYY-MM-DD')
                             || ') saknar verifikation och ingår inte i momsdeklarationen.');
  elsif _count > 1 then
    _reasons := _reasons || (_count || ' problem måste åtgärdas.');
  end if;

  if cardinality(_reasons) = 0 then
    return null;
  end if;
  -- The application shows a refusal of up to 240 characters whole: the first line always fits.
  if char_length(_lead || ' ' || array_to_string(_reasons, ' ')) > 240 then
    return _lead || ' ' || _reasons[1];
  end if;
  return _lead || ' ' || array_to_string(_reasons, ' ');
end
$$;

revoke all on function public.vat_period_blocking_refusal(uuid, date, date, text) from public, anon, authenticated;

create or replace function public.review_vat_period(
  _business_id uuid,
  _period_type text,
  _period_year integer,
  _period_index integer
) returns public.vat_periods
language plpgsql
security definer
set search_path = ''
as $$
declare
  _period public.vat_periods%rowtype;
  _refusal text;
begin
  _period := public.vat_period_for_change(_business_id, _period_type, _period_year, _period_index);
  if _period.closed_at is not null then
    raise exception 'Momsperioden är redan stängd och kan inte granskas igen.'
      using errcode = 'P0001', hint = 'telmora.refusal';
  end if;
  _refusal := public.vat_period_blocking_refusal(_business_id, _period.period_start, _period.period_end,
    'Åtgärda de problem som blockerar innan du kan markera perioden som granskad.');
  if _refusal is not null then
    raise exception '%', _refusal using errcode = 'P0001', hint = 'telmora.refusal';
  end if;
  update public.vat_periods set reviewed_at = now() where id = _period.id
  returning * into _period;
  return _period;
end
$$;

revoke all on function public.review_vat_period(uuid, text, integer, integer) from public, anon;
grant execute on function public.review_vat_period(uuid, text, integer, integer) to authenticated;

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
  _refusal text;
  _ledger numeric;
begin
  -- From here to the end no booking dated in the period is under way, so the figure below is
  -- the one the period keeps.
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
  _refusal := public.vat_period_blocking_refusal(_business_id, _period.period_start, _period.period_end,
    'Åtgärda de problem som blockerar innan du kan stänga momsperioden.');
  if _refusal is not null then
    raise exception '%', _refusal using errcode = 'P0001', hint = 'telmora.refusal';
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

-- ---------------------------------------------------------------------------
-- List arguments

-- True for a list of at most _cap elements (or no list); anything longer is refused with the
-- given sentence before any of it is looked at.
create function public.list_within_cap(_list jsonb, _cap integer, _refusal text) returns boolean
language plpgsql
immutable
parallel safe
set search_path = ''
as $$
begin
  if jsonb_typeof(_list) = 'array' and jsonb_array_length(_list) > _cap then
    raise exception '%', _refusal using errcode = '22023', hint = 'telmora.refusal';
  end if;
  return true;
end
$$;

revoke all on function public.list_within_cap(jsonb, integer, text) from public, anon;
grant execute on function public.list_within_cap(jsonb, integer, text) to authenticated;

-- As before, with both lists capped and looked up as sets (hashed), never scanned per line.
create or replace function public.vat_period_vouchers(_business_id uuid, _from date, _to date, _profile_ids jsonb,
                                                      _listed_profile_ids jsonb)
returns table (
  voucher_id uuid, voucher_series text, voucher_number bigint, voucher_date date, transaction_id uuid,
  vat_profile_id uuid, debit numeric, credit numeric, vat_amount numeric, line_count bigint
)
language sql
stable
security invoker
as $$
  with named as (
    select e::uuid as id from jsonb_array_elements_text(_profile_ids) e
  ),
  listed as (
    select e::uuid as id from jsonb_array_elements_text(_listed_profile_ids) e
  ),
  found as (
    select v.id, v.voucher_series, v.voucher_number, v.voucher_date,
           sum(l.debit - l.credit) <> 0
             or bool_or(l.vat_profile_id is not null
                        and ((l.vat_profile_id in (select n.id from named n)
                              and l.vat_profile_id not in (select s.id from listed s))
                             or l.vat_profile_id not in (select p.id from public.vat_profiles p))) as grouped
    from public.voucher_lines l
    join public.vouchers v on v.id = l.voucher_id
    where public.list_within_cap(_profile_ids, 1000, 'Frågan får nämna högst 1 000 momsmallar.')
      and public.list_within_cap(_listed_profile_ids, 1000, 'Frågan får nämna högst 1 000 momsmallar.')
      and l.business_id = _business_id
      and v.business_id = _business_id
      and v.voucher_date between _from and _to
    group by v.id
    having sum(l.debit - l.credit) <> 0
        or bool_or(l.vat_profile_id is not null
                   and (l.vat_profile_id in (select n.id from named n)
                        or l.vat_profile_id not in (select p.id from public.vat_profiles p)))
  )
  select f.id, f.voucher_series, f.voucher_number, f.voucher_date, t.id,
         g.vat_profile_id, g.debit, g.credit, g.vat_amount, g.line_count
  from found f
  cross join lateral (
    select l.vat_profile_id, sum(l.debit) as debit, sum(l.credit) as credit, sum(l.vat_amount) as vat_amount,
           count(*) as line_count
    from public.voucher_lines l
    where f.grouped and l.voucher_id = f.id and l.business_id = _business_id
    group by l.vat_profile_id
    union all
    (select l.vat_profile_id, null, null, null, 0
     from public.voucher_lines l
     where not f.grouped and l.voucher_id = f.id and l.business_id = _business_id
       and l.vat_profile_id in (select s.id from listed s)
     order by l.line_no
     limit 1)
  ) g
  left join lateral (
    select b.id
    from public.bookkeeping_transactions b
    where f.grouped and b.voucher_id = f.id and b.business_id = _business_id
    order by b.created_at desc, b.id desc
    limit 1
  ) t on true
  order by f.voucher_date, f.voucher_number, f.voucher_series, f.id, g.vat_profile_id nulls first
$$;

revoke all on function public.vat_period_vouchers(uuid, date, date, jsonb, jsonb) from public, anon;
grant execute on function public.vat_period_vouchers(uuid, date, date, jsonb, jsonb) to authenticated;

-- ---------------------------------------------------------------------------
-- Posting: at most 1 000 lines a voucher, and a key already being posted answers at once.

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
  perform public.list_within_cap(_lines, 1000, 'En verifikation får ha högst 1 000 konteringsrader.');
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
    -- A second attempt with the key while the first still runs is answered at once rather than
    -- kept waiting on a connection: sent again once the first has ended, it gets the first's ids.
    -- The hint tells the application that the same request may be sent again.
    if not pg_try_advisory_xact_lock(hashtextextended(_business_id::text || '/' || _client_request_id::text, 0)) then
      raise exception 'Händelsen håller på att sparas. Vänta en stund och försök sedan igen.'
        using errcode = '23505', hint = 'telmora.retry';
    end if;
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
