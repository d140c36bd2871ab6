-- What the books already rest on stays as it was, whatever a client sends: a closed fiscal
-- year takes no vouchers, a reversal never goes back before its original, a booked receipt
-- is final and is booked only by book_receipt, and the accounts and VAT profiles posted
-- lines use keep what the reports read from them. Refusals meant for the owner are Swedish
-- and carry the hint 'telmora.refusal'.

-- ---------------------------------------------------------------------------
-- Fiscal years: the application only reads them.

revoke insert, update, delete on public.fiscal_years from authenticated;
drop policy fiscal_years_insert on public.fiscal_years;
drop policy fiscal_years_update on public.fiscal_years;
drop policy fiscal_years_delete on public.fiscal_years;

-- Every booking path (events, receipts, invoice payments, reversals) ends in a voucher row,
-- so a closed year is guarded there.
create function public.refuse_voucher_in_closed_fiscal_year() returns trigger
language plpgsql
security definer
set search_path = ''
as $$
declare
  _year record;
begin
  select y.year_start, y.year_end into _year
    from public.fiscal_years y
   where y.business_id = new.business_id
     and y.closed_at is not null
     and new.voucher_date between y.year_start and y.year_end
   limit 1;
  if found then
    raise exception 'Räkenskapsåret % är stängt för bokföring. Välj ett datum i ett öppet räkenskapsår.',
      case when extract(month from _year.year_start) = 1 and extract(day from _year.year_start) = 1
                and _year.year_end = (_year.year_start + interval '1 year - 1 day')::date
           then extract(year from _year.year_start)::text
           else _year.year_start::text || ' – ' || _year.year_end::text end
      using errcode = 'P0001', hint = 'telmora.refusal';
  end if;
  return new;
end
$$;

revoke all on function public.refuse_voucher_in_closed_fiscal_year() from public, anon, authenticated;

create trigger vouchers_refuse_closed_fiscal_year
  before insert or update of voucher_date, business_id on public.vouchers
  for each row execute function public.refuse_voucher_in_closed_fiscal_year();

-- ---------------------------------------------------------------------------
-- Reversals: as before, and never dated before the voucher they correct, so a correction
-- cannot move an amount into an earlier period.

create or replace function public.reverse_voucher(
  _voucher_id uuid,
  _reversal_date date,
  _reason text default null
) returns uuid
language plpgsql
security definer
set search_path = ''
as $$
declare
  _uid uuid := auth.uid();
  _original public.vouchers%rowtype;
  _reason_text text := nullif(regexp_replace(_reason, '^\s+|\s+$', '', 'g'), '');
  _description text;
  _reversal_id uuid;
begin
  -- Runs with the owner's rights, so it checks the caller's ownership itself, before it
  -- looks at or locks anything.
  if _uid is null then
    raise exception 'not authorized: sign in to reverse a voucher' using errcode = '42501';
  end if;

  -- The original stays locked until this transaction ends: a second reversal of it waits
  -- here and then sees it reversed. Another owner's voucher reads as missing.
  select v.* into _original
  from public.vouchers v
  join public.businesses b on b.id = v.business_id
  where v.id = _voucher_id and b.owner_id = _uid
  for update of v;
  if not found then
    raise exception 'voucher not found' using errcode = 'P0002';
  end if;

  if _original.reversed_by_voucher_id is not null or exists (
       select 1 from public.vouchers r
       where r.source_type = 'reversal' and r.source_id = _original.id) then
    raise exception 'voucher % has already been reversed', _original.voucher_series || _original.voucher_number
      using errcode = 'P0001';
  end if;
  if _original.source_type = 'reversal' then
    raise exception 'Bokförda rättelser kan inte rättas igen. Verifikationen % är själv en rättelse.',
      _original.voucher_series || _original.voucher_number
      using errcode = 'P0001', hint = 'telmora.refusal';
  end if;
  if _reversal_date is null then
    raise exception 'invalid input syntax for type date: the reversal date is missing' using errcode = '22007';
  end if;
  if _reversal_date < _original.voucher_date then
    raise exception 'Bokförda verifikationer rättas med ett datum på eller efter originalets. Verifikationen % är daterad %; välj det datumet eller ett senare.',
      _original.voucher_series || _original.voucher_number, _original.voucher_date
      using errcode = 'P0001', hint = 'telmora.refusal';
  end if;

  _description := 'Rättelse av ' || _original.voucher_series || _original.voucher_number;
  if _reason_text is not null then
    _description := _description || ': ' || _reason_text;
  end if;

  insert into public.vouchers (
    business_id, voucher_series, voucher_number, voucher_date, description, source_type,
    source_id, created_by)
  values (
    _original.business_id, _original.voucher_series,
    public.next_voucher_number(_original.business_id, _original.voucher_series),
    _reversal_date, _description, 'reversal', _original.id, _uid)
  returning id into _reversal_id;

  insert into public.voucher_lines (
    voucher_id, business_id, line_no, account_id, debit, credit, vat_amount, vat_profile_id,
    description)
  select _reversal_id, l.business_id, l.line_no, l.account_id, l.credit, l.debit, -l.vat_amount,
         l.vat_profile_id, l.description
  from public.voucher_lines l
  where l.voucher_id = _original.id
  order by l.line_no;

  update public.vouchers set reversed_by_voucher_id = _reversal_id where id = _original.id;

  return _reversal_id;
end
$$;

revoke all on function public.reverse_voucher(uuid, date, text) from public, anon;
grant execute on function public.reverse_voucher(uuid, date, text) to authenticated;

-- ---------------------------------------------------------------------------
-- Receipts: a client adds drafts and changes only a draft's own fields; a booked receipt
-- is neither changed nor deleted; only book_receipt marks one booked.

revoke update on public.kvitton from authenticated;
grant update (supplier_name, receipt_date, gross_amount, net_amount, vat_amount, vat_rate, direction,
              category_id, description)
  on public.kvitton to authenticated;

create function public.guard_receipt() returns trigger
language plpgsql
set search_path = ''
as $$
begin
  if tg_op = 'INSERT' then
    -- No server function adds receipts; this is for what clients send.
    if current_user in ('anon', 'authenticated')
       and (new.status <> 'draft' or new.transaction_id is not null or new.voucher_id is not null) then
      raise exception 'Ett nytt kvitto sparas som utkast. Det bokförs sedan med Bokför.'
        using errcode = 'P0001', hint = 'telmora.refusal';
    end if;
    return new;
  end if;

  if old.status = 'booked' then
    if tg_op = 'DELETE' then
      raise exception 'Kvittot är bokfört och kan inte tas bort. Rätta verifikationen i stället.'
        using errcode = 'P0001', hint = 'telmora.refusal';
    end if;
    raise exception 'Kvittot är bokfört och kan inte ändras. Rätta verifikationen i stället.'
      using errcode = 'P0001', hint = 'telmora.refusal';
  end if;
  if tg_op = 'DELETE' then
    return old;
  end if;

  -- A draft becomes booked in book_receipt only, which names the receipt it is booking for
  -- the length of its transaction; a client cannot set that.
  if new.status is distinct from old.status or new.transaction_id is distinct from old.transaction_id
     or new.voucher_id is distinct from old.voucher_id then
    if new.status <> 'booked' or new.transaction_id is null or new.voucher_id is null
       or coalesce(current_setting('telmora.booking_receipt', true), '') <> old.id::text then
      raise exception 'Ett kvitto bokförs bara med Bokför på kvittot.'
        using errcode = 'P0001', hint = 'telmora.refusal';
    end if;
  end if;
  return new;
end
$$;

revoke all on function public.guard_receipt() from public, anon, authenticated;

create trigger kvitton_guard
  before insert or update or delete on public.kvitton
  for each row execute function public.guard_receipt();

-- Booking a receipt: its draft fields become a business event with a balanced voucher,
-- through the same posting function as every other event; the receipt row is marked booked
-- and linked to both, and the voucher names the receipt as its source.
--
-- The VAT split is the one the draft stored (net plus VAT equals gross). A purchase
-- (money_out) debits the category with the net amount and input VAT with the VAT, and
-- credits the payment account with the gross amount; money received mirrors it with
-- output VAT at the receipt's rate. The payment account is the business's default one,
-- else its bank account 1930.
create or replace function public.book_receipt(_receipt_id uuid) returns jsonb
language plpgsql
security definer
set search_path = ''
as $$
declare
  _uid uuid := auth.uid();
  _r public.kvitton%rowtype;
  _category uuid;
  _payment uuid;
  _profile public.vat_profiles%rowtype;
  _profile_code text;
  _vat_account uuid;
  _text text;
  _lines jsonb;
  _result jsonb;
begin
  -- Runs with the owner's rights, so it checks the caller's ownership itself, before
  -- anything about the receipt is revealed.
  select k.* into _r from public.kvitton k
  join public.businesses b on b.id = k.business_id
  where k.id = _receipt_id and _uid is not null and b.owner_id = _uid
  for update of k;
  if not found then
    raise exception 'Kvittot finns inte i ditt företag.' using errcode = '42501', hint = 'telmora.refusal';
  end if;
  if _r.status = 'booked' then
    raise exception 'Kvittot är redan bokfört.' using errcode = '23505', hint = 'telmora.refusal';
  end if;

  -- The booking rules the application shows before the button is pressed.
  if btrim(_r.storage_path) = '' then
    raise exception 'Kvittot kan inte bokföras: det saknar fil.' using errcode = 'P0001', hint = 'telmora.refusal';
  end if;
  -- The file must be there, in the owner's folder, and stay there while this books it.
  perform 1 from storage.objects o
   where o.bucket_id = 'bookkeeping-documents' and o.name = _r.storage_path
     and (storage.foldername(o.name))[1] = _uid::text
  for share;
  if not found then
    raise exception 'Kvittot kan inte bokföras: dess fil finns inte längre. Ladda upp kvittot igen.'
      using errcode = 'P0001', hint = 'telmora.refusal';
  end if;
  if _r.direction is null or _r.receipt_date is null or _r.vat_rate is null
     or nullif(btrim(_r.category_id), '') is null then
    raise exception 'Kvittot kan inte bokföras ännu: datum, riktning, kategori och momssats behövs.'
      using errcode = 'P0001', hint = 'telmora.refusal';
  end if;
  if _r.gross_amount is null or _r.net_amount is null or _r.vat_amount is null
     or _r.gross_amount < 0 or _r.net_amount < 0 or _r.vat_amount < 0 then
    raise exception 'Kvittot kan inte bokföras ännu: beloppet saknas eller är negativt.'
      using errcode = 'P0001', hint = 'telmora.refusal';
  end if;
  if _r.gross_amount = 0 then
    raise exception 'Kvittot kan inte bokföras: beloppet måste vara större än noll.'
      using errcode = 'P0001', hint = 'telmora.refusal';
  end if;
  if _r.net_amount + _r.vat_amount <> _r.gross_amount then
    raise exception 'Kvittot kan inte bokföras: netto och moms blir inte bruttobeloppet.'
      using errcode = 'P0001', hint = 'telmora.refusal';
  end if;

  if _r.category_id ~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$' then
    _category := _r.category_id::uuid;
  end if;
  if _category is null or not exists (
       select 1 from public.accounts a
       where a.id = _category and a.business_id = _r.business_id and a.active) then
    raise exception 'Kvittots kategori finns inte som aktivt konto i företaget. Välj en annan kategori.'
      using errcode = 'P0001', hint = 'telmora.refusal';
  end if;

  select coalesce(b.default_payment_account_id,
                  (select a.id from public.accounts a
                   where a.business_id = b.id and a.account_number = '1930' and a.active))
  into _payment
  from public.businesses b where b.id = _r.business_id;
  if _payment is null or not exists (
       select 1 from public.accounts a where a.id = _payment and a.active) then
    raise exception 'Kvittot kan inte bokföras: företaget har inget aktivt betalkonto. Välj ett i inställningarna.'
      using errcode = 'P0001', hint = 'telmora.refusal';
  end if;

  _profile_code := case
    when _r.direction = 'money_out' then case _r.vat_rate
      when 0.25 then 'SE_PURCHASE_25' when 0.12 then 'SE_PURCHASE_12'
      when 0.06 then 'SE_PURCHASE_06' when 0 then 'PURCHASE_NO_VAT' end
    else case _r.vat_rate
      when 0.25 then 'SE_SALE_25' when 0.12 then 'SE_SALE_12'
      when 0.06 then 'SE_SALE_06' when 0 then 'SE_SALE_EXEMPT' end
  end;
  select p.* into _profile from public.vat_profiles p
  where p.business_id = _r.business_id and p.code = _profile_code;
  if _profile_code is null or not found then
    raise exception 'Kvittot kan inte bokföras: företaget har ingen momsmall för momssatsen % %%.',
      replace(trim_scale(_r.vat_rate * 100)::text, '.', ',')
      using errcode = 'P0001', hint = 'telmora.refusal';
  end if;
  _vat_account := case when _r.direction = 'money_out' then _profile.input_vat_account_id
                       else _profile.output_vat_account_id end;
  if _r.vat_amount > 0 and _vat_account is null then
    raise exception 'Kvittot kan inte bokföras: momsmallen % saknar momskonto.', _profile.name
      using errcode = 'P0001', hint = 'telmora.refusal';
  end if;

  _text := coalesce(nullif(btrim(_r.description), ''), nullif(btrim(_r.supplier_name), ''), _r.file_name);

  -- One side per line: the category and the VAT on one side, the payment on the other.
  _lines := jsonb_build_array(jsonb_build_object(
    'account_id', _category,
    'debit', case when _r.direction = 'money_out' then _r.net_amount else 0 end,
    'credit', case when _r.direction = 'money_out' then 0 else _r.net_amount end,
    'vat_amount', 0, 'vat_profile_id', _profile.id, 'description', _text));
  if _r.vat_amount > 0 then
    _lines := _lines || jsonb_build_object(
      'account_id', _vat_account,
      'debit', case when _r.direction = 'money_out' then _r.vat_amount else 0 end,
      'credit', case when _r.direction = 'money_out' then 0 else _r.vat_amount end,
      'vat_amount', _r.vat_amount, 'vat_profile_id', _profile.id, 'description', _text);
  end if;
  _lines := _lines || jsonb_build_object(
    'account_id', _payment,
    'debit', case when _r.direction = 'money_out' then 0 else _r.gross_amount end,
    'credit', case when _r.direction = 'money_out' then _r.gross_amount else 0 end,
    'vat_amount', 0, 'vat_profile_id', null, 'description', _text);

  -- Checks the lines, books transaction, voucher and lines, and marks the receipt booked
  -- and linked, all in this one transaction.
  perform set_config('telmora.booking_receipt', _r.id::text, true);
  _result := public.post_bookkeeping_transaction_unkeyed(
    _business_id => _r.business_id, _date => _r.receipt_date, _description => _text,
    _lines => _lines, _direction => _r.direction, _gross => _r.gross_amount,
    _net => _r.net_amount, _vat => _r.vat_amount, _vat_profile_id => _profile.id,
    _payment_account_id => _payment, _category_account_id => _category,
    _transaction_type => 'receipt', _currency => 'SEK', _exchange_rate => 1,
    _counterparty_name => nullif(btrim(_r.supplier_name), ''), _receipt_id => _r.id);
  perform set_config('telmora.booking_receipt', '', true);

  update public.vouchers set source_type = 'receipt', source_id = _r.id
  where id = (_result ->> 'voucher_id')::uuid;

  return _result;
end
$$;

revoke all on function public.book_receipt(uuid) from public, anon;
grant execute on function public.book_receipt(uuid) to authenticated;

-- ---------------------------------------------------------------------------
-- Accounts and VAT profiles that posted lines use: the reports and VAT returns of the past
-- read them, so only the name, the active flag and the default offered for new entries
-- may change.

-- The trigger's arguments name the columns that may still change.
create function public.guard_used_ledger_reference() returns trigger
language plpgsql
set search_path = ''
as $$
begin
  if (to_jsonb(new) - tg_argv) is not distinct from (to_jsonb(old) - tg_argv) then
    return new;
  end if;
  if tg_table_name = 'accounts'
     and exists (select 1 from public.voucher_lines l where l.account_id = old.id) then
    raise exception 'Kontot % används i bokförda verifikationer. Kontonummer och kontotyp kan inte ändras; namnet och om kontot är aktivt går att ändra.',
      old.account_number
      using errcode = 'P0001', hint = 'telmora.refusal';
  end if;
  if tg_table_name = 'vat_profiles'
     and exists (select 1 from public.voucher_lines l where l.vat_profile_id = old.id) then
    raise exception 'Momsmallen "%" används i bokförda verifikationer. Momssats, riktning, rutor och övriga momsuppgifter kan inte ändras; namnet och om mallen är aktiv går att ändra.',
      old.name
      using errcode = 'P0001', hint = 'telmora.refusal';
  end if;
  return new;
end
$$;

revoke all on function public.guard_used_ledger_reference() from public, anon, authenticated;

create trigger accounts_guard_used
  before update on public.accounts
  for each row execute function public.guard_used_ledger_reference('name', 'active', 'default_vat_profile_id');

create trigger vat_profiles_guard_used
  before update on public.vat_profiles
  for each row execute function public.guard_used_ledger_reference('name', 'active', 'default_account_id');
