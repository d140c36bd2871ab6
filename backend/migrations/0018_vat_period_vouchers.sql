-- The vouchers a VAT period's panel names, summed per voucher and VAT profile: those with a line
-- under one of the given profiles, a line whose profile the caller cannot see, or debit and
-- credit that differ. The client runs its checks over these groups; every other voucher of the
-- period only counts in the period's sums, so its lines are never sent.
-- A plain SQL function that runs as the caller, so row-level security decides what is summed
-- and seen; every object is named with its schema.
create function public.vat_period_vouchers(_business_id uuid, _from date, _to date, _profile_ids uuid[])
returns table (
  voucher_id uuid,
  voucher_series text,
  voucher_number bigint,
  voucher_date date,
  transaction_id uuid,
  vat_profile_id uuid,
  debit numeric,
  credit numeric,
  vat_amount numeric,
  line_count bigint
)
language sql
stable
security invoker
as $$
  with groups as (
    select l.voucher_id, l.vat_profile_id, sum(l.debit) as debit, sum(l.credit) as credit,
           sum(l.vat_amount) as vat_amount, count(*) as line_count
    from public.voucher_lines l
    join public.vouchers v on v.id = l.voucher_id
    where l.business_id = _business_id
      and v.business_id = _business_id
      and v.voucher_date between _from and _to
    group by l.voucher_id, l.vat_profile_id
  ),
  flagged as (
    select g.voucher_id, g.vat_profile_id, g.debit, g.credit, g.vat_amount, g.line_count,
           g.vat_profile_id = any(_profile_ids)
             or (g.vat_profile_id is not null and p.id is null) as named
    from groups g
    left join public.vat_profiles p on p.id = g.vat_profile_id
  ),
  listed as (
    select f.voucher_id
    from flagged f
    group by f.voucher_id
    having bool_or(f.named) or sum(f.debit) <> sum(f.credit)
  )
  select f.voucher_id, v.voucher_series, v.voucher_number, v.voucher_date,
         (select t.id from public.bookkeeping_transactions t
          where t.voucher_id = f.voucher_id and t.business_id = _business_id
          order by t.created_at desc, t.id desc
          limit 1),
         f.vat_profile_id, f.debit, f.credit, f.vat_amount, f.line_count
  from flagged f
  join listed s on s.voucher_id = f.voucher_id
  join public.vouchers v on v.id = f.voucher_id
  order by v.voucher_date, v.voucher_number, v.voucher_series, f.voucher_id, f.vat_profile_id nulls first
$$;

revoke all on function public.vat_period_vouchers(uuid, date, date, uuid[]) from public, anon;
grant execute on function public.vat_period_vouchers(uuid, date, date, uuid[]) to authenticated;
