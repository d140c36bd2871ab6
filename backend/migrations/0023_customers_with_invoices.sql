-- A customer who has invoices stays: the invoices name them. The foreign key already keeps the
-- row; this says why in Swedish, with the hint 'telmora.refusal', before the key's own text.
-- The row is locked before the trigger runs, so an invoice written meanwhile is seen here.
-- Customers removed with their business (the cascade) are not held back.
create function public.refuse_deleting_invoiced_customer() returns trigger
language plpgsql
security definer
set search_path = ''
as $$
begin
  if exists (select 1 from public.invoices i where i.customer_id = old.id)
     and exists (select 1 from public.businesses b where b.id = old.business_id) then
    raise exception 'Kunden har fakturor och kan därför inte tas bort. Markera kunden som inaktiv i stället.'
      using errcode = '23503', hint = 'telmora.refusal';
  end if;
  return old;
end
$$;

revoke all on function public.refuse_deleting_invoiced_customer() from public, anon, authenticated;

create trigger customers_refuse_deleting_invoiced
  before delete on public.customers
  for each row execute function public.refuse_deleting_invoiced_customer();
