-- Reversing a voucher: a booked voucher is never changed or deleted; a mistake is
-- corrected by a reversal voucher ("rättelse") whose lines mirror the original's with
-- debit and credit swapped. The reversal names the original in source_id, the original
-- names the reversal in reversed_by_voucher_id. Refusals use texts the client
-- recognises ("not authorized", "voucher not found", "already been reversed") or a
-- Swedish sentence of its own.

-- One reversal per voucher, whatever path wrote it.
create unique index vouchers_one_reversal_idx
  on public.vouchers (source_id) where source_type = 'reversal';

create function public.reverse_voucher(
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
      _original.voucher_series || _original.voucher_number using errcode = 'P0001';
  end if;
  if _reversal_date is null then
    raise exception 'invalid input syntax for type date: the reversal date is missing' using errcode = '22007';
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
