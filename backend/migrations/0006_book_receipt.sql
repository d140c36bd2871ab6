-- Booking a receipt: its draft fields become a business event with a balanced voucher,
-- through the same posting function as every other event, and the receipt row is marked
-- booked and linked to both. Refusals use the posting function's text fragments
-- ("not authorized", "already booked", ...), plus "receipt is not ready".
--
-- The VAT split is the one the draft stored (net plus VAT equals gross). A purchase
-- (money_out) debits the category with the net amount and input VAT with the VAT, and
-- credits the payment account with the gross amount; money received mirrors it with
-- output VAT at the receipt's rate. The payment account is the business's default one,
-- else its bank account 1930.
create function public.book_receipt(_receipt_id uuid) returns jsonb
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
begin
  -- Runs with the owner's rights, so it checks the caller's ownership itself, before
  -- anything about the receipt is revealed.
  select k.* into _r from public.kvitton k
  join public.businesses b on b.id = k.business_id
  where k.id = _receipt_id and _uid is not null and b.owner_id = _uid
  for update of k;
  if not found then
    raise exception 'not authorized: the receipt is not in your business (permission denied)'
      using errcode = '42501';
  end if;
  if _r.status = 'booked' then
    raise exception 'duplicate key: the receipt is already booked' using errcode = '23505';
  end if;

  -- The booking rules the application shows before the button is pressed.
  if btrim(_r.storage_path) = '' then
    raise exception 'receipt is not ready: the receipt has no file' using errcode = '22023';
  end if;
  if _r.direction is null or _r.receipt_date is null or _r.vat_rate is null
     or nullif(btrim(_r.category_id), '') is null then
    raise exception 'receipt is not ready: date, direction, category and VAT rate are required'
      using errcode = '22023';
  end if;
  if _r.gross_amount is null or _r.net_amount is null or _r.vat_amount is null
     or _r.gross_amount < 0 or _r.net_amount < 0 or _r.vat_amount < 0 then
    raise exception 'receipt is not ready: amount is missing or negative' using errcode = '22023';
  end if;
  if _r.net_amount + _r.vat_amount <> _r.gross_amount then
    raise exception 'receipt is not ready: net and VAT do not add up to the gross amount'
      using errcode = '22023';
  end if;

  if _r.category_id ~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$' then
    _category := _r.category_id::uuid;
  end if;
  if _category is null or not exists (
       select 1 from public.accounts a
       where a.id = _category and a.business_id = _r.business_id and a.active) then
    raise exception 'category account does not exist or is inactive in this business (foreign key)'
      using errcode = '23503';
  end if;

  select coalesce(b.default_payment_account_id,
                  (select a.id from public.accounts a
                   where a.business_id = b.id and a.account_number = '1930' and a.active))
  into _payment
  from public.businesses b where b.id = _r.business_id;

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
    raise exception 'invalid vat profile: no VAT profile for the rate % in this business', _r.vat_rate
      using errcode = '23503';
  end if;
  _vat_account := case when _r.direction = 'money_out' then _profile.input_vat_account_id
                       else _profile.output_vat_account_id end;
  if _r.vat_amount > 0 and _vat_account is null then
    raise exception 'invalid vat profile: the profile % has no VAT account', _profile_code
      using errcode = '23503';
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
  return public.post_bookkeeping_transaction_unkeyed(
    _business_id => _r.business_id, _date => _r.receipt_date, _description => _text,
    _lines => _lines, _direction => _r.direction, _gross => _r.gross_amount,
    _net => _r.net_amount, _vat => _r.vat_amount, _vat_profile_id => _profile.id,
    _payment_account_id => _payment, _category_account_id => _category,
    _transaction_type => 'receipt', _currency => 'SEK', _exchange_rate => 1,
    _counterparty_name => nullif(btrim(_r.supplier_name), ''), _receipt_id => _r.id);
end
$$;

revoke all on function public.book_receipt(uuid) from public, anon;
grant execute on function public.book_receipt(uuid) to authenticated;
