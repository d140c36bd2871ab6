-- vat_period_vouchers as a function the planner can inline into the calling query, planned with
-- the caller's values: the profile ids come as a JSON array (the gateway turns an SQL array
-- argument into a subquery, which keeps a function from being inlined). The period's lines are
-- read once to find the named vouchers; only their lines are then summed per profile, through
-- the voucher index, and the event of each is looked up once.
drop function public.vat_period_vouchers(uuid, date, date, uuid[]);

create function public.vat_period_vouchers(_business_id uuid, _from date, _to date, _profile_ids jsonb)
returns table (
  voucher_id uuid, voucher_series text, voucher_number bigint, voucher_date date, transaction_id uuid,
  vat_profile_id uuid, debit numeric, credit numeric, vat_amount numeric, line_count bigint
)
language sql
stable
security invoker
as $$
  select s.id, s.voucher_series, s.voucher_number, s.voucher_date, t.id,
         g.vat_profile_id, g.debit, g.credit, g.vat_amount, g.line_count
  from (
    select v.id, v.voucher_series, v.voucher_number, v.voucher_date
    from public.voucher_lines l
    join public.vouchers v on v.id = l.voucher_id
    left join public.vat_profiles p on p.id = l.vat_profile_id
    where l.business_id = _business_id
      and v.business_id = _business_id
      and v.voucher_date between _from and _to
    group by v.id
    having sum(l.debit - l.credit) <> 0
        or bool_or(l.vat_profile_id is not null and (p.id is null or _profile_ids ? l.vat_profile_id::text))
  ) s
  cross join lateral (
    select l.vat_profile_id, sum(l.debit) as debit, sum(l.credit) as credit, sum(l.vat_amount) as vat_amount,
           count(*) as line_count
    from public.voucher_lines l
    where l.voucher_id = s.id and l.business_id = _business_id
    group by l.vat_profile_id
  ) g
  left join lateral (
    select b.id
    from public.bookkeeping_transactions b
    where b.voucher_id = s.id and b.business_id = _business_id
    order by b.created_at desc, b.id desc
    limit 1
  ) t on true
  order by s.voucher_date, s.voucher_number, s.voucher_series, s.id, g.vat_profile_id nulls first
$$;

revoke all on function public.vat_period_vouchers(uuid, date, date, jsonb) from public, anon;
grant execute on function public.vat_period_vouchers(uuid, date, date, jsonb) to authenticated;
