-- A send, payment, booking, reversal or VAT close whose answer was lost comes again: the
-- network layer re-sends it by itself, or the owner tries again. The client sends one key per
-- action the owner asked for ("_client_request_id"); the key is stored with what the action
-- made, and the action asked again with it answers what it made the first time instead of
-- refusing. Without a key, or with another one, a record already in the asked state is refused
-- as before. Calls without a key (earlier builds) keep working.

-- The send of an invoice is the client's own update from draft to sent; the key goes with it
-- and is then fixed with the rest of the sent invoice.
alter table public.invoices add column send_request_id uuid;

-- A reversal is a voucher without an event, so its key is kept on the voucher.
alter table public.vouchers add column reversal_request_id uuid;
create unique index vouchers_reversal_request_idx
  on public.vouchers (business_id, reversal_request_id)
  where reversal_request_id is not null;

alter table public.vat_periods add column close_request_id uuid;

-- A second attempt with a key while the first still runs is answered at once rather than kept
-- waiting on a connection; sent again once the first has ended, it gets the first's result.
create function public.lock_request_key(_function text, _client_request_id uuid) returns void
language plpgsql
set search_path = ''
as $$
begin
  if not pg_try_advisory_xact_lock(hashtextextended(_function || '/' || _client_request_id::text, 0)) then
    raise exception 'Åtgärden pågår redan. Vänta en stund och försök sedan igen.'
      using errcode = '23505', hint = 'telmora.refusal';
  end if;
end
$$;

revoke all on function public.lock_request_key(text, uuid) from public, anon, authenticated;

-- ---------------------------------------------------------------------------
-- Payment: the key is the payment's event's, as a posting's is.

alter function public.pay_invoice(uuid) rename to pay_invoice_unkeyed;
revoke all on function public.pay_invoice_unkeyed(uuid) from public, anon, authenticated;

create function public.pay_invoice(_invoice_id uuid, _client_request_id uuid default null) returns jsonb
language plpgsql
security definer
set search_path = ''
as $$
declare
  _first record;
  _result jsonb;
begin
  if _client_request_id is not null then
    perform public.lock_request_key('pay_invoice', _client_request_id);
    select t.id, t.voucher_id into _first
    from public.invoices i
    join public.businesses b on b.id = i.business_id
    join public.bookkeeping_transactions t on t.id = i.transaction_id
    where i.id = _invoice_id and b.owner_id = auth.uid() and t.client_request_id = _client_request_id;
    if found then
      return jsonb_build_object('transaction_id', _first.id, 'voucher_id', _first.voucher_id);
    end if;
  end if;

  _result := public.pay_invoice_unkeyed(_invoice_id);
  if _client_request_id is not null then
    update public.bookkeeping_transactions set client_request_id = _client_request_id
    where id = (_result ->> 'transaction_id')::uuid;
  end if;
  return _result;
end
$$;

revoke all on function public.pay_invoice(uuid, uuid) from public, anon;
grant execute on function public.pay_invoice(uuid, uuid) to authenticated;

-- ---------------------------------------------------------------------------
-- Booking a receipt: the key is the booked event's.

alter function public.book_receipt(uuid) rename to book_receipt_unkeyed;
revoke all on function public.book_receipt_unkeyed(uuid) from public, anon, authenticated;

create function public.book_receipt(_receipt_id uuid, _client_request_id uuid default null) returns jsonb
language plpgsql
security definer
set search_path = ''
as $$
declare
  _first record;
  _result jsonb;
begin
  if _client_request_id is not null then
    perform public.lock_request_key('book_receipt', _client_request_id);
    select t.id, t.voucher_id into _first
    from public.kvitton k
    join public.businesses b on b.id = k.business_id
    join public.bookkeeping_transactions t on t.id = k.transaction_id
    where k.id = _receipt_id and k.status = 'booked' and b.owner_id = auth.uid()
      and t.client_request_id = _client_request_id;
    if found then
      return jsonb_build_object('transaction_id', _first.id, 'voucher_id', _first.voucher_id);
    end if;
  end if;

  _result := public.book_receipt_unkeyed(_receipt_id);
  if _client_request_id is not null then
    update public.bookkeeping_transactions set client_request_id = _client_request_id
    where id = (_result ->> 'transaction_id')::uuid;
  end if;
  return _result;
end
$$;

revoke all on function public.book_receipt(uuid, uuid) from public, anon;
grant execute on function public.book_receipt(uuid, uuid) to authenticated;

-- ---------------------------------------------------------------------------
-- Reversal: the key is the reversing voucher's.

alter function public.reverse_voucher(uuid, date, text) rename to reverse_voucher_unkeyed;
revoke all on function public.reverse_voucher_unkeyed(uuid, date, text) from public, anon, authenticated;

create function public.reverse_voucher(
  _voucher_id uuid,
  _reversal_date date,
  _reason text default null,
  _client_request_id uuid default null
) returns uuid
language plpgsql
security definer
set search_path = ''
as $$
declare
  _first uuid;
  _reversal uuid;
begin
  if _client_request_id is not null then
    perform public.lock_request_key('reverse_voucher', _client_request_id);
    select r.id into _first
    from public.vouchers v
    join public.businesses b on b.id = v.business_id
    join public.vouchers r on r.id = v.reversed_by_voucher_id
    where v.id = _voucher_id and b.owner_id = auth.uid() and r.reversal_request_id = _client_request_id;
    if found then
      return _first;
    end if;
  end if;

  _reversal := public.reverse_voucher_unkeyed(_voucher_id, _reversal_date, _reason);
  if _client_request_id is not null then
    update public.vouchers set reversal_request_id = _client_request_id where id = _reversal;
  end if;
  return _reversal;
end
$$;

revoke all on function public.reverse_voucher(uuid, date, text, uuid) from public, anon;
grant execute on function public.reverse_voucher(uuid, date, text, uuid) to authenticated;

-- ---------------------------------------------------------------------------
-- VAT close: the key is the closed period's. A review asked again is no refusal anyway.

alter function public.close_vat_period(uuid, text, integer, integer, numeric) rename to close_vat_period_unkeyed;
revoke all on function public.close_vat_period_unkeyed(uuid, text, integer, integer, numeric)
  from public, anon, authenticated;

create function public.close_vat_period(
  _business_id uuid,
  _period_type text,
  _period_year integer,
  _period_index integer,
  _net_vat numeric,
  _client_request_id uuid default null
) returns public.vat_periods
language plpgsql
security definer
set search_path = ''
as $$
declare
  _period public.vat_periods%rowtype;
begin
  if _client_request_id is not null then
    perform public.lock_request_key('close_vat_period', _client_request_id);
    select p.* into _period
    from public.vat_periods p
    join public.businesses b on b.id = p.business_id
    where p.business_id = _business_id and b.owner_id = auth.uid() and p.period_type = _period_type
      and p.period_year = _period_year and p.period_index = _period_index
      and p.closed_at is not null and p.close_request_id = _client_request_id;
    if found then
      return _period;
    end if;
  end if;

  _period := public.close_vat_period_unkeyed(_business_id, _period_type, _period_year, _period_index, _net_vat);
  if _client_request_id is not null then
    update public.vat_periods set close_request_id = _client_request_id where id = _period.id
    returning * into _period;
  end if;
  return _period;
end
$$;

revoke all on function public.close_vat_period(uuid, text, integer, integer, numeric, uuid) from public, anon;
grant execute on function public.close_vat_period(uuid, text, integer, integer, numeric, uuid) to authenticated;
