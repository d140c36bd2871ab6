-- Receipts: an amount is never negative (the direction says which way the money went),
-- and a receipt is booked to an account of its direction's kind.

-- Rows stored before this rule keep their amounts until the owner changes them.
create function public.receipt_amounts_not_negative() returns trigger
language plpgsql
set search_path = ''
as $$
begin
  if new.gross_amount < 0 or new.net_amount < 0 or new.vat_amount < 0 then
    raise exception 'Ett kvitto kan inte ha ett negativt belopp. Ange beloppet utan minustecken och välj riktning.'
      using errcode = 'P0001', hint = 'telmora.refusal';
  end if;
  return new;
end
$$;

revoke all on function public.receipt_amounts_not_negative() from public, anon, authenticated;

create trigger kvitton_not_negative
  before insert or update of gross_amount, net_amount, vat_amount on public.kvitton
  for each row execute function public.receipt_amounts_not_negative();

-- Booking a receipt as before, with the category's kind checked against the direction.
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
  -- Money in is a sale, booked to an income account; money out a cost, to an expense account.
  if not exists (
       select 1 from public.accounts a
       where a.id = _category
         and a.account_type = case when _r.direction = 'money_in' then 'income' else 'expense' end) then
    if _r.direction = 'money_in' then
      raise exception 'Ett kvitto för pengar in bokförs mot ett intäktskonto. Välj en intäkt som kategori.'
        using errcode = 'P0001', hint = 'telmora.refusal';
    end if;
    raise exception 'Ett kvitto för pengar ut bokförs mot ett kostnadskonto. Välj en kostnad som kategori.'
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
