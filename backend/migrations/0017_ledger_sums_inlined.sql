-- ledger_sums as a function the planner can inline into the calling query: a plain SQL
-- function without a SET clause is planned with the caller's values (and may run in parallel),
-- where the fixed search path made every call a separate, generically planned query several
-- times slower. It runs as the caller and names every object with its schema, so no search path
-- is needed. The lines are summed before the accounts are joined, on ids rather than texts.
create or replace function public.ledger_sums(_business_id uuid, _from date, _to date)
returns table (
  account_id uuid,
  account_number text,
  account_name text,
  account_type text,
  vat_profile_id uuid,
  month date,
  debit numeric,
  credit numeric,
  line_count bigint
)
language sql
stable
security invoker
as $$
  select s.account_id, a.account_number, a.name, a.account_type, s.vat_profile_id, s.month,
         s.debit, s.credit, s.line_count
  from (
    select l.account_id, l.vat_profile_id, date_trunc('month', v.voucher_date)::date as month,
           sum(l.debit) as debit, sum(l.credit) as credit, count(*) as line_count
    from public.voucher_lines l
    join public.vouchers v on v.id = l.voucher_id
    where l.business_id = _business_id
      and v.business_id = _business_id
      and v.voucher_date between _from and _to
    group by l.account_id, l.vat_profile_id, date_trunc('month', v.voucher_date)
  ) s
  join public.accounts a on a.id = s.account_id
  order by a.account_number, s.account_id, s.month, s.vat_profile_id
$$;
