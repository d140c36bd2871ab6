-- Invoicing on the server: the numbering of a business's invoices and the booking of an
-- invoice's payment under the cash method. Both run with the owner's rights and check the
-- caller's ownership themselves, before they look at or lock anything. Refusals use
-- texts the client recognises ("not authorized", "account does not exist") or a Swedish
-- sentence beginning "Fakturan" or "Endast", which the client shows unchanged.

-- The last invoice number handed out per business.
create table public.invoice_number_series (
  business_id uuid primary key references public.businesses (id) on delete cascade,
  last_number bigint not null check (last_number > 0)
);
alter table public.invoice_number_series enable row level security;
revoke all on public.invoice_number_series from anon, authenticated;

-- The business's next invoice number. The counter row is locked until the caller's
-- transaction ends, so concurrent calls queue and never get the same number; numbers
-- already taken by stored invoices are skipped.
create function public.next_invoice_number(_business_id uuid) returns bigint
language plpgsql
security definer
set search_path = ''
as $$
declare
  _uid uuid := auth.uid();
  _highest bigint;
  _number bigint;
begin
  if _uid is null or not exists (
       select 1 from public.businesses b where b.id = _business_id and b.owner_id = _uid) then
    raise exception 'not authorized: permission denied for this business' using errcode = '42501';
  end if;

  insert into public.invoice_number_series as s (business_id, last_number)
  values (_business_id, 1)
  on conflict (business_id) do update set last_number = s.last_number + 1
  returning last_number into _number;

  select max(i.invoice_number) into _highest from public.invoices i where i.business_id = _business_id;
  if _highest is not null and _highest >= _number then
    _number := _highest + 1;
    update public.invoice_number_series set last_number = _number where business_id = _business_id;
  end if;
  return _number;
end
$$;

revoke all on function public.next_invoice_number(uuid) from public, anon;
grant execute on function public.next_invoice_number(uuid) to authenticated;

-- Books the payment of a sent invoice (cash method): one event and one voucher in series A,
-- dated today in Sweden: the business's payment account (or 1930) is debited the invoice
-- total, and per VAT rate the sales account is credited the net and the output VAT
-- account the VAT, as the stored lines say. The invoice is then paid and names both.
create function public.pay_invoice(_invoice_id uuid) returns jsonb
language plpgsql
security definer
set search_path = ''
as $$
declare
  _uid uuid := auth.uid();
  _invoice public.invoices%rowtype;
  _business public.businesses%rowtype;
  _date date := (now() at time zone 'Europe/Stockholm')::date;
  _payment_account uuid;
  _net numeric := 0;
  _vat numeric := 0;
  _group record;
  _profile public.vat_profiles%rowtype;
  _revenue_account uuid;
  _revenue_number text;
  _lines jsonb := '[]'::jsonb;
  _first_account uuid;
  _first_profile uuid;
  _label text;
  _transaction_id uuid;
  _voucher_id uuid;
begin
  if _uid is null then
    raise exception 'not authorized: sign in to mark an invoice paid' using errcode = '42501';
  end if;

  -- The invoice stays locked until this transaction ends: a second payment of it waits here
  -- and then sees it paid. Another owner's invoice reads as missing.
  select i.* into _invoice
  from public.invoices i
  join public.businesses b on b.id = i.business_id
  where i.id = _invoice_id and b.owner_id = _uid
  for update of i;
  if not found then
    raise exception 'Fakturan hittades inte' using errcode = 'P0002';
  end if;
  select b.* into _business from public.businesses b where b.id = _invoice.business_id;

  if _business.accounting_method is distinct from 'kontantmetoden' then
    raise exception 'Endast företag med kontantmetoden kan markera fakturor som betalda'
      using errcode = 'P0001';
  end if;
  if _invoice.voucher_id is not null or _invoice.transaction_id is not null or _invoice.status = 'paid' then
    raise exception 'Fakturan är redan betald' using errcode = 'P0001';
  end if;
  if _invoice.status <> 'sent' then
    raise exception 'Endast skickade fakturor kan markeras som betalda' using errcode = 'P0001';
  end if;

  _payment_account := _business.default_payment_account_id;
  if _payment_account is null then
    select a.id into _payment_account from public.accounts a
    where a.business_id = _business.id and a.account_number = '1930' and a.active;
  end if;
  if _payment_account is null or not exists (
       select 1 from public.accounts a where a.id = _payment_account and a.active) then
    raise exception 'payment account does not exist or is inactive in this business (foreign key)'
      using errcode = '23503';
  end if;

  _label := 'Faktura ' || lpad(_invoice.invoice_number::text, 4, '0');

  for _group in
    select l.vat_rate, (l.supply_type = 'goods') as goods,
           sum(l.net_amount) as net, sum(l.vat_amount) as vat
    from public.invoice_lines l
    where l.invoice_id = _invoice.id
    group by l.vat_rate, (l.supply_type = 'goods')
    order by l.vat_rate desc, 2 desc
  loop
    select p.* into _profile from public.vat_profiles p
    where p.business_id = _business.id and p.code = case _group.vat_rate
      when 0.25 then 'SE_SALE_25' when 0.12 then 'SE_SALE_12' when 0.06 then 'SE_SALE_06'
      when 0 then 'SE_SALE_EXEMPT' end;
    if not found then
      raise exception 'invalid vat profile: no sales profile for the VAT rate %', _group.vat_rate
        using errcode = '23503';
    end if;

    _revenue_number := case when _group.goods then case _group.vat_rate
      when 0.25 then '3001' when 0.12 then '3002' when 0.06 then '3003' end end;
    _revenue_account := null;
    if _revenue_number is not null then
      select a.id into _revenue_account from public.accounts a
      where a.business_id = _business.id and a.account_number = _revenue_number and a.active;
    else
      _revenue_account := _profile.default_account_id;
    end if;
    if _revenue_account is null or not exists (
         select 1 from public.accounts a where a.id = _revenue_account and a.active) then
      raise exception 'sales account does not exist or is inactive in this business (foreign key)'
        using errcode = '23503';
    end if;
    if _group.vat <> 0 and (_profile.output_vat_account_id is null or not exists (
         select 1 from public.accounts a where a.id = _profile.output_vat_account_id and a.active)) then
      raise exception 'output VAT account does not exist or is inactive in this business (foreign key)'
        using errcode = '23503';
    end if;

    if _group.net <> 0 then
      _lines := _lines || jsonb_build_object('account', _revenue_account, 'credit', _group.net,
                                             'vat', _group.vat, 'profile', _profile.id);
      _first_account := coalesce(_first_account, _revenue_account);
      _first_profile := coalesce(_first_profile, _profile.id);
    end if;
    if _group.vat <> 0 then
      _lines := _lines || jsonb_build_object('account', _profile.output_vat_account_id, 'credit', _group.vat,
                                             'vat', 0, 'profile', _profile.id);
    end if;
    _net := _net + _group.net;
    _vat := _vat + _group.vat;
  end loop;

  if _net < 0 or _vat < 0 or _net + _vat <= 0 then
    raise exception 'Fakturan har inget belopp att betala' using errcode = 'P0001';
  end if;

  insert into public.bookkeeping_transactions (
    business_id, transaction_date, transaction_type, direction, gross_amount, net_amount,
    vat_amount, currency, exchange_rate, description, category_account_id, payment_account_id,
    vat_profile_id, customer_id, created_by)
  values (
    _business.id, _date, 'invoice_payment', 'money_in', _net + _vat, _net, _vat, 'SEK', 1,
    'Betalning ' || _label, _first_account, _payment_account, _first_profile, _invoice.customer_id, _uid)
  returning id into _transaction_id;

  insert into public.vouchers (
    business_id, voucher_series, voucher_number, voucher_date, description, source_type,
    source_id, created_by)
  values (
    _business.id, 'A', public.next_voucher_number(_business.id, 'A'), _date,
    'Betalning ' || _label, 'invoice', _invoice.id, _uid)
  returning id into _voucher_id;

  insert into public.voucher_lines (
    voucher_id, business_id, line_no, account_id, debit, credit, vat_amount, vat_profile_id, description)
  values (_voucher_id, _business.id, 1, _payment_account, _net + _vat, 0, 0, null, _label);

  insert into public.voucher_lines (
    voucher_id, business_id, line_no, account_id, debit, credit, vat_amount, vat_profile_id, description)
  select _voucher_id, _business.id, 1 + l.n, (l.e ->> 'account')::uuid, 0, (l.e ->> 'credit')::numeric,
         (l.e ->> 'vat')::numeric, (l.e ->> 'profile')::uuid, _label
  from jsonb_array_elements(_lines) with ordinality as l (e, n);

  update public.bookkeeping_transactions set voucher_id = _voucher_id where id = _transaction_id;

  update public.invoices
  set status = 'paid', paid_at = now(), transaction_id = _transaction_id, voucher_id = _voucher_id
  where id = _invoice.id;

  return jsonb_build_object('transaction_id', _transaction_id, 'voucher_id', _voucher_id);
end
$$;

revoke all on function public.pay_invoice(uuid) from public, anon;
grant execute on function public.pay_invoice(uuid) to authenticated;
