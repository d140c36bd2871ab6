-- vat_period_vouchers with a second list: of the named profiles, those whose vouchers are only
-- listed. A voucher named through them alone (balanced, every profile readable, no other named
-- profile) is sent as one row under one of them, without amounts, lines or event; the others
-- keep their rows per profile. The period's lines are grouped once per voucher, carrying what
-- the reply needs of it; the profile tests are array and hash look-ups, not per-line JSON.
drop function public.vat_period_vouchers(uuid, date, date, jsonb);

create function public.vat_period_vouchers(_business_id uuid, _from date, _to date, _profile_ids jsonb,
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
    select array(select jsonb_array_elements_text(_profile_ids)::uuid) as ids,
           array(select jsonb_array_elements_text(_listed_profile_ids)::uuid) as listed
  ),
  found as (
    select v.id, v.voucher_series, v.voucher_number, v.voucher_date,
           sum(l.debit - l.credit) <> 0
             or bool_or(l.vat_profile_id is not null
                        and ((l.vat_profile_id = any(n.ids) and not l.vat_profile_id = any(n.listed))
                             or l.vat_profile_id not in (select p.id from public.vat_profiles p))) as grouped
    from public.voucher_lines l
    join public.vouchers v on v.id = l.voucher_id
    cross join named n
    where l.business_id = _business_id
      and v.business_id = _business_id
      and v.voucher_date between _from and _to
    group by v.id
    having sum(l.debit - l.credit) <> 0
        or bool_or(l.vat_profile_id is not null
                   and (l.vat_profile_id = any(n.ids)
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
     from public.voucher_lines l, named n
     where not f.grouped and l.voucher_id = f.id and l.business_id = _business_id
       and l.vat_profile_id = any(n.listed)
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
