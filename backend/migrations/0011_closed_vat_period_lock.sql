-- A closed VAT period is final: its return has been filed with the figures booked at closing,
-- so nothing more may be booked on a date inside it. Every booking path (events, receipts,
-- invoices, reversals) ends in a voucher row, so the check sits on that table.
create or replace function public.refuse_voucher_in_closed_vat_period()
returns trigger
language plpgsql
security definer
set search_path = public, pg_temp
as $$
declare
  _period record;
begin
  select period_start, period_end into _period
    from public.vat_periods
   where business_id = new.business_id
     and closed_at is not null
     and new.voucher_date between period_start and period_end
   limit 1;
  if found then
    raise exception 'Den här momsperioden är stängd för bokföring (% – %). Välj ett datum i en öppen period.',
      _period.period_start, _period.period_end
      using errcode = 'P0001';
  end if;
  return new;
end;
$$;

revoke all on function public.refuse_voucher_in_closed_vat_period() from public;

create trigger vouchers_refuse_closed_vat_period
  before insert or update of voucher_date on public.vouchers
  for each row execute function public.refuse_voucher_in_closed_vat_period();
