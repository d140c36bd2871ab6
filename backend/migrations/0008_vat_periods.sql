-- The VAT-period workflow: a period of one business is registered when it is first looked
-- at, then marked as reviewed and finally closed with the net VAT of its return. The
-- owner only reads vat_periods; these functions are the one way to write them. Each
-- checks the caller's ownership before it touches anything, and a period being reviewed
-- or closed stays locked until the change is committed, so two changes at once are made
-- one after the other and the second sees the first. Refusals are Swedish sentences
-- starting with "Momsperioden", shown to the user as written, or texts the client
-- recognises ("not authorized", "vat period not found").

-- The last day to file the return: the 12th of the second month after a month or quarter
-- (the 17th when that falls in January or August); for a year, 26 February after it.
create function public.vat_period_deadline(_period_type text, _period_end date)
returns date
language sql
immutable
set search_path = ''
as $$
  select case
    when _period_type = 'yearly' then make_date(extract(year from _period_end)::integer + 1, 2, 26)
    else (
      select make_date(extract(year from m)::integer, extract(month from m)::integer,
                       case when extract(month from m) in (1, 8) then 17 else 12 end)
      from (select date_trunc('month', _period_end) + interval '2 months' as m) s)
  end
$$;

-- The caller's own business, or the refusal every function gives for anyone else's.
create function public.vat_period_owned_business(_business_id uuid)
returns uuid
language plpgsql
stable
security definer
set search_path = ''
as $$
declare
  _uid uuid := auth.uid();
begin
  if _uid is null then
    raise exception 'not authorized: sign in to work with VAT periods' using errcode = '42501';
  end if;
  if _business_id is null or not exists (
       select 1 from public.businesses b where b.id = _business_id and b.owner_id = _uid) then
    raise exception 'not authorized: the business is not yours' using errcode = '42501';
  end if;
  return _business_id;
end
$$;

create function public.upsert_vat_period(
  _business_id uuid,
  _period_type text,
  _period_year integer,
  _period_index integer,
  _period_start date,
  _period_end date
) returns public.vat_periods
language plpgsql
security definer
set search_path = ''
as $$
declare
  _months integer;
  _count integer;
  _first date;
  _last date;
  _period public.vat_periods%rowtype;
begin
  perform public.vat_period_owned_business(_business_id);

  _months := case _period_type when 'monthly' then 1 when 'quarterly' then 3 when 'yearly' then 12 end;
  if _months is null then
    raise exception 'Momsperioden har en okänd periodtyp.' using errcode = '22023';
  end if;
  _count := 12 / _months;
  if _period_year is null or _period_year < 1900 or _period_year > 9999
     or _period_index is null or _period_index < 0 or _period_index >= _count then
    raise exception 'Momsperioden ligger utanför året.' using errcode = '22023';
  end if;
  -- The days follow from type, year and index; a request naming other days is refused
  -- rather than stored.
  _first := make_date(_period_year, _period_index * _months + 1, 1);
  _last := (_first + make_interval(months => _months) - interval '1 day')::date;
  if _period_start is distinct from _first or _period_end is distinct from _last then
    raise exception 'Momsperioden har fel start- eller slutdatum.' using errcode = '22023';
  end if;

  insert into public.vat_periods (
    business_id, period_type, period_year, period_index, period_start, period_end, deadline)
  values (
    _business_id, _period_type, _period_year, _period_index, _first, _last,
    public.vat_period_deadline(_period_type, _last))
  on conflict (business_id, period_type, period_year, period_index) do nothing;

  select p.* into _period from public.vat_periods p
  where p.business_id = _business_id and p.period_type = _period_type
    and p.period_year = _period_year and p.period_index = _period_index;
  return _period;
end
$$;

-- The caller's period, locked until the end of the transaction.
create function public.vat_period_for_change(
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
    and p.period_year = _period_year and p.period_index = _period_index
  for update;
  if not found then
    raise exception 'vat period not found' using errcode = 'P0002';
  end if;
  return _period;
end
$$;

create function public.review_vat_period(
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
  _period := public.vat_period_for_change(_business_id, _period_type, _period_year, _period_index);
  if _period.closed_at is not null then
    raise exception 'Momsperioden är redan stängd och kan inte granskas igen.' using errcode = 'P0001';
  end if;
  update public.vat_periods set reviewed_at = now() where id = _period.id
  returning * into _period;
  return _period;
end
$$;

create function public.close_vat_period(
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
begin
  _period := public.vat_period_for_change(_business_id, _period_type, _period_year, _period_index);
  if _period.closed_at is not null then
    -- Closing again would overwrite the net VAT that was filed.
    raise exception 'Momsperioden är redan stängd.' using errcode = 'P0001';
  end if;
  if _period.reviewed_at is null then
    raise exception 'Momsperioden måste granskas innan den kan stängas.' using errcode = 'P0001';
  end if;
  if _net_vat is null or _net_vat in ('NaN'::numeric, 'Infinity'::numeric, '-Infinity'::numeric) then
    raise exception 'Momsperioden kan inte stängas utan ett belopp att betala eller få tillbaka.'
      using errcode = '22023';
  end if;
  update public.vat_periods
  set closed_at = now(), net_vat_at_close = round(_net_vat, 2)
  where id = _period.id
  returning * into _period;
  return _period;
end
$$;

revoke all on function public.vat_period_deadline(text, date) from public, anon;
revoke all on function public.vat_period_owned_business(uuid) from public, anon, authenticated;
revoke all on function public.vat_period_for_change(uuid, text, integer, integer) from public, anon, authenticated;
revoke all on function public.upsert_vat_period(uuid, text, integer, integer, date, date) from public, anon;
revoke all on function public.review_vat_period(uuid, text, integer, integer) from public, anon;
revoke all on function public.close_vat_period(uuid, text, integer, integer, numeric) from public, anon;
grant execute on function public.vat_period_deadline(text, date) to authenticated;
grant execute on function public.upsert_vat_period(uuid, text, integer, integer, date, date) to authenticated;
grant execute on function public.review_vat_period(uuid, text, integer, integer) to authenticated;
grant execute on function public.close_vat_period(uuid, text, integer, integer, numeric) to authenticated;
