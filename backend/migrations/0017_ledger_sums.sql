-- The posted lines of a business summed per account, VAT profile and calendar month of the
-- voucher date, for the screens that show figures: the reply grows with the chart and the
-- months, not with the number of vouchers. Runs as the caller, so row-level security on the
-- lines, vouchers and accounts decides what is summed, exactly as for a read of the lines.
create function public.ledger_sums(_business_id uuid, _from date, _to date)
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
set search_path = ''
as $$
  select l.account_id, a.account_number, a.name, a.account_type, l.vat_profile_id,
         date_trunc('month', v.voucher_date)::date as month,
         sum(l.debit), sum(l.credit), count(*)
  from public.voucher_lines l
  join public.vouchers v on v.id = l.voucher_id
  join public.accounts a on a.id = l.account_id
  where l.business_id = _business_id
    and v.business_id = _business_id
    and v.voucher_date between _from and _to
  group by l.account_id, a.account_number, a.name, a.account_type, l.vat_profile_id,
           date_trunc('month', v.voucher_date)
  order by a.account_number, l.account_id, month, l.vat_profile_id
$$;

revoke all on function public.ledger_sums(uuid, date, date) from public, anon;
grant execute on function public.ledger_sums(uuid, date, date) to authenticated;
