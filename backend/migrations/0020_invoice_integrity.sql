-- What an invoice may hold and how it is numbered, sent and paid: amounts are finite numbers
-- everywhere they are stored; invoice numbers come from the server alone; a line is sent only
-- with the VAT its net and rate give; the send holds its stored PDF until it commits; an
-- issued invoice keeps its creator; another owner learns nothing of an invoice's status; and
-- a payment books each line under the VAT profile the customer calls for, through the same
-- posting function and checks as every other booking.
-- Refusals are Swedish sentences marked with the hint 'telmora.refusal'.

-- ---------------------------------------------------------------------------
-- Finite amounts

-- numeric stores 'NaN' (and infinities where unconstrained), and NaN passes ">= 0". Every
-- stored amount refuses them. A constraint is validated where the stored rows allow it; rows
-- stored earlier with such a value keep it, but no write can make another.
do $$
declare
  _column record;
  _name text;
begin
  for _column in
    select * from (values
      ('voucher_lines', 'debit'), ('voucher_lines', 'credit'), ('voucher_lines', 'vat_amount'),
      ('bookkeeping_transactions', 'gross_amount'), ('bookkeeping_transactions', 'net_amount'),
      ('bookkeeping_transactions', 'vat_amount'), ('bookkeeping_transactions', 'exchange_rate'),
      ('invoices', 'subtotal'), ('invoices', 'vat_total'), ('invoices', 'total'),
      ('invoice_lines', 'quantity'), ('invoice_lines', 'unit_price'), ('invoice_lines', 'net_amount'),
      ('invoice_lines', 'vat_amount'), ('invoice_lines', 'total'),
      ('kvitton', 'gross_amount'), ('kvitton', 'net_amount'), ('kvitton', 'vat_amount'),
      ('recurring_transactions', 'gross_amount'),
      ('vat_periods', 'net_vat_at_close')) as c (table_name, column_name)
  loop
    _name := _column.table_name || '_' || _column.column_name || '_finite';
    execute format('alter table public.%I add constraint %I check (%I not in (''NaN'', ''Infinity'', ''-Infinity'')) not valid',
                   _column.table_name, _name, _column.column_name);
    begin
      execute format('alter table public.%I validate constraint %I', _column.table_name, _name);
    exception when check_violation then
      null;
    end;
  end loop;
end
$$;

-- The owner's refusal for the tables a client writes, before the constraints above answer.
-- The trigger's arguments are pairs: a column and its Swedish name ("Nettobeloppet").
create function public.refuse_non_finite_amounts() returns trigger
language plpgsql
set search_path = ''
as $$
declare
  _value numeric;
  _i integer := 0;
begin
  while _i < tg_nargs loop
    execute format('select ($1).%I::numeric', tg_argv[_i]) into _value using new;
    if _value in ('NaN'::numeric, 'Infinity'::numeric, '-Infinity'::numeric) then
      raise exception '% är inte ett giltigt tal.', tg_argv[_i + 1]
        using errcode = '22003', hint = 'telmora.refusal';
    end if;
    _i := _i + 2;
  end loop;
  return new;
end
$$;

revoke all on function public.refuse_non_finite_amounts() from public, anon, authenticated;

create trigger invoices_amounts_finite
  before insert or update of subtotal, vat_total, total on public.invoices
  for each row execute function public.refuse_non_finite_amounts(
    'subtotal', 'Fakturans nettosumma', 'vat_total', 'Fakturans momssumma', 'total', 'Fakturans totalsumma');
create trigger invoice_lines_amounts_finite
  before insert or update of quantity, unit_price, net_amount, vat_amount, total on public.invoice_lines
  for each row execute function public.refuse_non_finite_amounts(
    'quantity', 'Antalet', 'unit_price', 'À-priset', 'net_amount', 'Radens nettobelopp',
    'vat_amount', 'Radens moms', 'total', 'Radens summa');
create trigger kvitton_amounts_finite
  before insert or update of gross_amount, net_amount, vat_amount on public.kvitton
  for each row execute function public.refuse_non_finite_amounts(
    'gross_amount', 'Bruttobeloppet', 'net_amount', 'Nettobeloppet', 'vat_amount', 'Momsbeloppet');
create trigger recurring_transactions_amounts_finite
  before insert or update of gross_amount on public.recurring_transactions
  for each row execute function public.refuse_non_finite_amounts('gross_amount', 'Bruttobeloppet');

-- ---------------------------------------------------------------------------
-- Invoice numbers

-- The business's next invoice number, for the server's own callers: the smallest number above
-- the last one handed out that no stored invoice has. The counter row stays locked until the
-- caller's transaction ends, so concurrent calls queue and never get the same number.
create function public.take_invoice_number(_business_id uuid) returns bigint
language plpgsql
security definer
set search_path = ''
as $$
declare
  _last bigint;
  _number bigint;
begin
  select s.last_number into _last from public.invoice_number_series s
  where s.business_id = _business_id for update;
  if not found then
    insert into public.invoice_number_series (business_id, last_number) values (_business_id, 1)
    on conflict (business_id) do nothing;
    if found then
      _last := 0;
    else
      select s.last_number into _last from public.invoice_number_series s
      where s.business_id = _business_id for update;
    end if;
  end if;

  -- Numbers stored before the server gave them all are skipped, one free number at a time, so
  -- a stored 9223372036854775807 ends nothing.
  select min(c.n) into _number
  from (select _last + 1 as n where _last < 9223372036854775807
        union all
        select i.invoice_number + 1 from public.invoices i
        where i.business_id = _business_id and i.invoice_number > _last
          and i.invoice_number < 9223372036854775807) c
  where not exists (select 1 from public.invoices j
                    where j.business_id = _business_id and j.invoice_number = c.n);
  if _number is null then
    raise exception 'Företaget har inga fler fakturanummer.' using errcode = '22003', hint = 'telmora.refusal';
  end if;
  update public.invoice_number_series set last_number = _number where business_id = _business_id;
  return _number;
end
$$;

revoke all on function public.take_invoice_number(uuid) from public, anon, authenticated;

create or replace function public.next_invoice_number(_business_id uuid) returns bigint
language plpgsql
security definer
set search_path = ''
as $$
declare
  _uid uuid := auth.uid();
begin
  if _uid is null or not exists (
       select 1 from public.businesses b where b.id = _business_id and b.owner_id = _uid) then
    raise exception 'not authorized: permission denied for this business' using errcode = '42501';
  end if;
  return public.take_invoice_number(_business_id);
end
$$;

-- Whether the number is one the server has already handed out to the caller's business (by
-- next_invoice_number, for a client that numbers first and inserts then).
create function public.invoice_number_handed_out(_business_id uuid, _number bigint) returns boolean
language sql
stable
security definer
set search_path = ''
as $$
  select exists (
    select 1 from public.invoice_number_series s
    join public.businesses b on b.id = s.business_id
    where s.business_id = _business_id and b.owner_id = auth.uid()
      and _number between 1 and s.last_number)
$$;

revoke all on function public.invoice_number_handed_out(uuid, bigint) from public, anon;
grant execute on function public.invoice_number_handed_out(uuid, bigint) to authenticated;

-- A client's invoice gets its number here, or brings one the server handed out, and keeps it.
-- Runs with the caller's rights: a row for a business the caller does not own is left to
-- row-level security, which refuses it as it refuses any other row there.
create function public.invoices_numbering() returns trigger
language plpgsql
set search_path = ''
as $$
begin
  if current_user not in ('anon', 'authenticated') then
    if tg_op = 'INSERT' and new.invoice_number is null then
      new.invoice_number := public.take_invoice_number(new.business_id);
    end if;
    return new;
  end if;
  if tg_op = 'UPDATE' then
    if new.invoice_number is distinct from old.invoice_number then
      raise exception 'Fakturans nummer ges av servern och kan inte ändras.'
        using errcode = 'P0001', hint = 'telmora.refusal';
    end if;
    return new;
  end if;
  if not exists (select 1 from public.businesses b
                 where b.id = new.business_id and b.owner_id = (select auth.uid())) then
    return new;
  end if;
  if new.invoice_number is null then
    new.invoice_number := public.next_invoice_number(new.business_id);
  elsif not public.invoice_number_handed_out(new.business_id, new.invoice_number) then
    raise exception 'Fakturans nummer ges av servern när fakturan skapas.'
      using errcode = 'P0001', hint = 'telmora.refusal';
  end if;
  return new;
end
$$;

revoke all on function public.invoices_numbering() from public, anon, authenticated;

create trigger invoices_numbering
  before insert or update of invoice_number on public.invoices
  for each row execute function public.invoices_numbering();

-- Saves a draft's header and all its lines at once, at most a thousand of them.
create or replace function public.save_invoice_draft(_invoice_id uuid, _business_id uuid, _invoice jsonb, _lines jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  _saved public.invoices%rowtype;
begin
  if jsonb_typeof(_invoice) is distinct from 'object' or jsonb_typeof(_lines) is distinct from 'array' then
    raise exception 'invalid input syntax: the invoice must be an object and its lines an array'
      using errcode = '22023';
  end if;
  if jsonb_array_length(_lines) > 1000 then
    raise exception 'En faktura kan ha högst 1 000 rader.' using errcode = '22023', hint = 'telmora.refusal';
  end if;

  update public.invoices i
  set customer_id = (_invoice ->> 'customer_id')::uuid,
      invoice_date = (_invoice ->> 'invoice_date')::date,
      due_date = (_invoice ->> 'due_date')::date,
      notes = _invoice ->> 'notes'
  where i.id = _invoice_id and i.business_id = _business_id and i.status = 'draft'
  returning i.* into _saved;
  if not found then
    if exists (select 1 from public.invoices i where i.id = _invoice_id and i.business_id = _business_id) then
      raise exception 'Endast utkast kan redigeras' using errcode = 'P0001', hint = 'telmora.refusal';
    end if;
    raise exception 'Fakturan hittades inte' using errcode = 'P0002';
  end if;

  delete from public.invoice_lines l where l.invoice_id = _invoice_id;
  insert into public.invoice_lines (
    invoice_id, line_no, description, quantity, unit_price, vat_rate, supply_type, net_amount, vat_amount, total)
  select _invoice_id, l.n, coalesce(l.e ->> 'description', ''), (l.e ->> 'quantity')::numeric,
         (l.e ->> 'unit_price')::numeric, (l.e ->> 'vat_rate')::numeric,
         coalesce(l.e ->> 'supply_type', 'goods'), (l.e ->> 'net_amount')::numeric,
         (l.e ->> 'vat_amount')::numeric, (l.e ->> 'total')::numeric
  from jsonb_array_elements(_lines) with ordinality as l (e, n);

  update public.invoices i
  set subtotal = s.net, vat_total = s.vat, total = s.net + s.vat
  from (select coalesce(sum(l.net_amount), 0) as net, coalesce(sum(l.vat_amount), 0) as vat
        from public.invoice_lines l where l.invoice_id = _invoice_id) s
  where i.id = _invoice_id
  returning i.* into _saved;
  return to_jsonb(_saved);
end
$$;

-- Creates a draft numbered by the server, with all its lines, or nothing.
create or replace function public.create_invoice_draft(_business_id uuid, _invoice jsonb, _lines jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  _id uuid;
begin
  if auth.uid() is null or not exists (
       select 1 from public.businesses b where b.id = _business_id and b.owner_id = auth.uid()) then
    raise exception 'not authorized: permission denied for this business' using errcode = '42501';
  end if;
  insert into public.invoices (business_id, status, invoice_date, created_by)
  values (_business_id, 'draft', (_invoice ->> 'invoice_date')::date, auth.uid())
  returning id into _id;
  return public.save_invoice_draft(_id, _business_id, _invoice, _lines);
end
$$;

-- ---------------------------------------------------------------------------
-- Sending, and what an issued invoice keeps

create or replace function public.invoices_guard() returns trigger
language plpgsql
security definer
set search_path = ''
as $$
declare
  _owner uuid;
  _subtotal numeric;
  _vat numeric;
  _total numeric;
  _consistent boolean;
  _wrong_vat integer;
begin
  if tg_op = 'INSERT' then
    if new.status <> 'draft' then
      raise exception 'Fakturan måste skapas som utkast' using errcode = 'P0001', hint = 'telmora.refusal';
    end if;
    return new;
  end if;

  if tg_op = 'DELETE' then
    if old.status <> 'draft' then
      raise exception 'Fakturan är % och kan inte tas bort', public.invoice_status_word(old.status)
        using errcode = 'P0001', hint = 'telmora.refusal';
    end if;
    return old;
  end if;

  if old.status = 'draft' then
    if new.status = 'draft' then
      return new;
    end if;
    if new.status = 'paid' then
      raise exception 'Endast skickade fakturor kan markeras som betalda'
        using errcode = 'P0001', hint = 'telmora.refusal';
    end if;
    -- draft to sent. The stored PDF stays locked until the send commits: a removal waits and
    -- then finds the invoice sent, and a removal that came first leaves nothing to send.
    select b.owner_id into _owner from public.businesses b where b.id = new.business_id;
    if new.pdf_storage_path is null
       or (storage.foldername(new.pdf_storage_path))[1] is distinct from _owner::text then
      raise exception 'Fakturan kan inte skickas utan en lagrad PDF' using errcode = 'P0001', hint = 'telmora.refusal';
    end if;
    perform 1 from storage.objects o
     where o.bucket_id = 'bookkeeping-documents' and o.name = new.pdf_storage_path
    for share;
    if not found then
      raise exception 'Fakturan kan inte skickas utan en lagrad PDF' using errcode = 'P0001', hint = 'telmora.refusal';
    end if;
    if new.paid_at is not null or new.voucher_id is not null or new.transaction_id is not null then
      raise exception 'Fakturan kan inte skickas med en betalning' using errcode = 'P0001', hint = 'telmora.refusal';
    end if;
    -- Each line's VAT is its net at its rate, rounded to öre, as the invoice was drawn.
    select min(l.line_no) into _wrong_vat from public.invoice_lines l
    where l.invoice_id = new.id and l.vat_amount <> round(l.net_amount * l.vat_rate, 2);
    if _wrong_vat is not null then
      raise exception 'Fakturan kan inte skickas: momsen på rad % är inte radens nettobelopp gånger momssatsen',
        _wrong_vat using errcode = 'P0001', hint = 'telmora.refusal';
    end if;
    select coalesce(sum(l.net_amount), 0), coalesce(sum(l.vat_amount), 0), coalesce(sum(l.total), 0),
           coalesce(bool_and(l.total = l.net_amount + l.vat_amount), true)
      into _subtotal, _vat, _total, _consistent
    from public.invoice_lines l where l.invoice_id = new.id;
    if not _consistent or new.subtotal <> _subtotal or new.vat_total <> _vat or new.total <> _total
       or new.total <> new.subtotal + new.vat_total then
      raise exception 'Fakturan kan inte skickas: summorna stämmer inte med raderna'
        using errcode = 'P0001', hint = 'telmora.refusal';
    end if;
    return new;
  end if;

  -- Sent or paid. The creator changes only as its user is removed: the foreign key's set-null,
  -- after which that user is gone.
  if new.created_by is distinct from old.created_by
     and (new.created_by is not null
          or exists (select 1 from auth.users u where u.id = old.created_by)) then
    raise exception 'Fakturan är % och kan inte ändras', public.invoice_status_word(old.status)
      using errcode = 'P0001', hint = 'telmora.refusal';
  end if;
  if (to_jsonb(new) - 'created_by') = (to_jsonb(old) - 'created_by') then
    return new;
  end if;
  if old.status = 'sent' and new.status = 'paid' then
    if old.voucher_id is null and old.transaction_id is null and new.paid_at is not null
       and new.transaction_id is not null
       and (to_jsonb(new) - array['status', 'paid_at', 'voucher_id', 'transaction_id'])
           = (to_jsonb(old) - array['status', 'paid_at', 'voucher_id', 'transaction_id'])
       and exists (select 1 from public.vouchers v
                   where v.id = new.voucher_id and v.source_type = 'invoice' and v.source_id = old.id) then
      return new;
    end if;
    raise exception 'Fakturan markeras som betald när betalningen bokförs'
      using errcode = 'P0001', hint = 'telmora.refusal';
  end if;
  raise exception 'Fakturan är % och kan inte ändras', public.invoice_status_word(old.status)
    using errcode = 'P0001', hint = 'telmora.refusal';
end
$$;

-- The lines of a sent or paid invoice are part of what was issued. Runs with the caller's
-- rights, so it sees only the caller's own invoices: a line for another owner's invoice, sent
-- or not, or for no invoice at all, is refused alike by row-level security. The invoice row is
-- locked for share, so a line written while the invoice is being sent waits for the send and
-- is then refused, and the send sums every line written before it.
create or replace function public.invoice_lines_guard() returns trigger
language plpgsql
security invoker
set search_path = ''
as $$
declare
  _status text;
begin
  if tg_op in ('UPDATE', 'DELETE') then
    select i.status into _status from public.invoices i where i.id = old.invoice_id for share;
    -- No invoice: the line goes with its deleted draft.
    if found and _status <> 'draft' then
      raise exception 'Fakturan är % och kan inte ändras', public.invoice_status_word(_status)
        using errcode = 'P0001', hint = 'telmora.refusal';
    end if;
  end if;
  if tg_op in ('INSERT', 'UPDATE') then
    select i.status into _status from public.invoices i where i.id = new.invoice_id for share;
    if found and _status <> 'draft' then
      raise exception 'Fakturan är % och kan inte ändras', public.invoice_status_word(_status)
        using errcode = 'P0001', hint = 'telmora.refusal';
    end if;
    return new;
  end if;
  return old;
end
$$;

-- ---------------------------------------------------------------------------
-- Payment

-- Where a counterparty is for VAT, from its country code as the application reads it: none
-- is Sweden, another member state is 'eu', anything else (an empty code too) 'non_eu'.
create function public.vat_region_of_country(_country_code text) returns text
language sql
immutable
set search_path = ''
as $$
  select case
    when _country_code is null then 'domestic'
    when upper(regexp_replace(_country_code, '^\s+|\s+$', '', 'g')) = 'SE' then 'domestic'
    when upper(regexp_replace(_country_code, '^\s+|\s+$', '', 'g')) in (
      'AT', 'BE', 'BG', 'CY', 'CZ', 'DE', 'DK', 'EE', 'ES', 'FI', 'FR', 'GR', 'HR', 'HU', 'IE',
      'IT', 'LT', 'LU', 'LV', 'MT', 'NL', 'PL', 'PT', 'RO', 'SI', 'SK') then 'eu'
    else 'non_eu'
  end
$$;

revoke all on function public.vat_region_of_country(text) from public, anon, authenticated;

-- The sales profile the application's new-event flow picks for money in: only active,
-- unrestricted sales profiles for the region; a goods or services supply must match the
-- profile's or the profile must name none; the rate must match, except that abroad a profile
-- without Swedish VAT fits any rate; abroad the customer type must match or the profile take
-- any. The best score wins, then the code.
create function public.invoice_sales_profile(
  _business_id uuid, _region text, _supply text, _rate numeric, _customer_type text)
returns public.vat_profiles
language sql
stable
set search_path = ''
as $$
  select p.* from public.vat_profiles p
  where p.business_id = _business_id and p.active and p.direction = 'sales'
    and coalesce(p.applies_to_direction, 'money_in') = 'money_in'
    and p.vat_treatment is distinct from 'reverse_charge_domestic'
    and p.base_box is distinct from '37' and p.base_box is distinct from '38'
    and p.region = _region
    and (_supply not in ('goods', 'services') or p.supply_type in (_supply, 'none'))
    and (p.vat_rate = _rate
         or (_region <> 'domestic' and p.vat_treatment in (
               'zero_rated_intra_eu', 'zero_rated_export', 'exempt', 'outside_scope', 'not_applicable')))
    and (_region = 'domestic' or p.customer_type in (_customer_type, 'any'))
  order by
    (case when p.applies_to_direction = 'money_in' then 20 else 0 end
     + 40
     + case when _supply in ('goods', 'services') then case when p.supply_type = _supply then 25 else 5 end
            else 0 end
     + case when p.vat_rate = _rate then 25 else 0 end
     + case when _region <> 'domestic' and p.customer_type = _customer_type then 15 else 0 end) desc,
    p.code collate "C"
  limit 1
$$;

revoke all on function public.invoice_sales_profile(uuid, text, text, numeric, text) from public, anon, authenticated;

-- Books the payment of a sent invoice (cash method): one event and one voucher in series A,
-- dated today in Sweden, posted through the same function and checks as every other event.
-- The business's payment account (or 1930) is debited the invoice total; per VAT profile and
-- sales account the net is credited, and the output VAT on the profile's VAT account. Each
-- line's profile follows the customer: its country's region, its type (business unless a
-- consumer) and the line's supply, as the new-event flow picks them; a line of no supply type
-- is a Swedish sale. Sales in Sweden book goods on 3001-3003 by rate and services on the
-- profile's account; sales abroad on the cross-border accounts for goods or services.
create or replace function public.pay_invoice(_invoice_id uuid) returns jsonb
language plpgsql
security definer
set search_path = ''
as $$
declare
  _uid uuid := auth.uid();
  _invoice public.invoices%rowtype;
  _business public.businesses%rowtype;
  _customer public.customers%rowtype;
  _date date := (now() at time zone 'Europe/Stockholm')::date;
  _payment_account uuid;
  _region text := 'domestic';
  _customer_type text := 'business';
  _line_region text;
  _net numeric := 0;
  _vat numeric := 0;
  _group record;
  _profile public.vat_profiles%rowtype;
  _revenue_account uuid;
  _revenue_number text;
  _parts jsonb := '[]'::jsonb;
  _lines jsonb;
  _first_account uuid;
  _first_profile uuid;
  _label text;
  _result jsonb;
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

  if _invoice.customer_id is not null then
    select c.* into _customer from public.customers c where c.id = _invoice.customer_id;
    if found then
      _region := public.vat_region_of_country(_customer.country_code);
      _customer_type := case when _customer.customer_type = 'consumer' then 'consumer' else 'business' end;
    end if;
  end if;

  _label := 'Faktura ' || lpad(_invoice.invoice_number::text, 4, '0');

  for _group in
    select l.vat_rate, l.supply_type, sum(l.net_amount) as net, sum(l.vat_amount) as vat, min(l.line_no) as first_line
    from public.invoice_lines l
    where l.invoice_id = _invoice.id
    group by l.vat_rate, l.supply_type
    order by l.vat_rate desc, (l.supply_type = 'goods') desc, min(l.line_no)
  loop
    _line_region := case when _group.supply_type in ('goods', 'services') then _region else 'domestic' end;
    _profile := public.invoice_sales_profile(_business.id, _line_region, _group.supply_type, _group.vat_rate,
                                             _customer_type);
    if _profile.id is null then
      if _line_region = 'domestic' then
        raise exception 'invalid vat profile: no sales profile for the VAT rate %', _group.vat_rate
          using errcode = '23503';
      end if;
      raise exception 'Fakturan kan inte bokföras: ingen momsmall passar en försäljning med % %% moms till kunden.',
        replace(trim_scale(_group.vat_rate * 100)::text, '.', ',')
        using errcode = 'P0001', hint = 'telmora.refusal';
    end if;

    _revenue_number := case
      when _line_region = 'domestic' then
        case when _group.supply_type = 'goods' then case _group.vat_rate
          when 0.25 then '3001' when 0.12 then '3002' when 0.06 then '3003' end end
      when _line_region = 'eu' then case when _profile.supply_type = 'goods' then '3106' else '3308' end
      else case when _profile.supply_type = 'goods' then '3105' else '3305' end
    end;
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
    if _group.vat <> 0 and _profile.output_vat_account_id is null then
      raise exception 'Fakturan kan inte bokföras: försäljningen till kunden ska ske utan svensk moms (%), men fakturan har % %% moms.',
        _profile.name, replace(trim_scale(_group.vat_rate * 100)::text, '.', ',')
        using errcode = 'P0001', hint = 'telmora.refusal';
    end if;
    if _group.vat <> 0 and not exists (
         select 1 from public.accounts a where a.id = _profile.output_vat_account_id and a.active) then
      raise exception 'output VAT account does not exist or is inactive in this business (foreign key)'
        using errcode = '23503';
    end if;

    _parts := _parts || jsonb_build_object('account', _revenue_account, 'vat_account', _profile.output_vat_account_id,
                                           'profile', _profile.id, 'net', _group.net, 'vat', _group.vat,
                                           'n', jsonb_array_length(_parts));
    if _group.net <> 0 then
      _first_account := coalesce(_first_account, _revenue_account);
      _first_profile := coalesce(_first_profile, _profile.id);
    end if;
    _net := _net + _group.net;
    _vat := _vat + _group.vat;
  end loop;

  if _net < 0 or _vat < 0 or _net + _vat <= 0 then
    raise exception 'Fakturan har inget belopp att betala' using errcode = 'P0001';
  end if;

  -- Groups that land on the same account and profile share their lines.
  select coalesce(jsonb_agg(e order by n, side), '[]'::jsonb) into _lines
  from (
    select min(p.n) as n, 0 as side,
           jsonb_build_object('account_id', p.account, 'debit', 0, 'credit', sum(p.net), 'vat_amount', sum(p.vat),
                              'vat_profile_id', p.profile, 'description', _label) as e
    from jsonb_to_recordset(_parts) as p (account uuid, vat_account uuid, profile uuid, net numeric, vat numeric, n integer)
    group by p.account, p.profile
    having sum(p.net) <> 0
    union all
    select min(p.n), 1,
           jsonb_build_object('account_id', p.vat_account, 'debit', 0, 'credit', sum(p.vat), 'vat_amount', 0,
                              'vat_profile_id', p.profile, 'description', _label)
    from jsonb_to_recordset(_parts) as p (account uuid, vat_account uuid, profile uuid, net numeric, vat numeric, n integer)
    group by p.account, p.vat_account, p.profile
    having sum(p.vat) <> 0
  ) s;
  _lines := jsonb_build_array(jsonb_build_object(
    'account_id', _payment_account, 'debit', _net + _vat, 'credit', 0, 'vat_amount', 0,
    'vat_profile_id', null, 'description', _label)) || _lines;

  _result := public.post_bookkeeping_transaction_unkeyed(
    _business_id => _business.id, _date => _date, _description => 'Betalning ' || _label,
    _lines => _lines, _direction => 'money_in', _gross => _net + _vat, _net => _net, _vat => _vat,
    _vat_profile_id => _first_profile, _payment_account_id => _payment_account,
    _category_account_id => _first_account, _transaction_type => 'invoice_payment',
    _currency => 'SEK', _exchange_rate => 1);
  _transaction_id := (_result ->> 'transaction_id')::uuid;
  _voucher_id := (_result ->> 'voucher_id')::uuid;

  update public.bookkeeping_transactions set customer_id = _invoice.customer_id where id = _transaction_id;
  update public.vouchers set source_type = 'invoice', source_id = _invoice.id where id = _voucher_id;

  update public.invoices
  set status = 'paid', paid_at = now(), transaction_id = _transaction_id, voucher_id = _voucher_id
  where id = _invoice.id;

  return jsonb_build_object('transaction_id', _transaction_id, 'voucher_id', _voucher_id);
end
$$;
