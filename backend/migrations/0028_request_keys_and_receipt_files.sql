-- A request key names one action on one record: the payment of one invoice, the booking of one
-- receipt, the reversal of one voucher, the close of one VAT period, the send of one invoice,
-- one new draft, one posting. Asked again for that action and record, the action answers what
-- it made the first time; asked with a key of another record or another action, it is refused
-- with one sentence and changes nothing. Which action a key belongs to is kept here, per
-- business, so every keyed function asks one place.

create table public.request_keys (
  business_id uuid not null references public.businesses (id) on delete cascade,
  request_key uuid not null,
  action text not null check (action in ('pay_invoice', 'book_receipt', 'reverse_voucher', 'close_vat_period',
                                         'send_invoice', 'create_invoice_draft', 'post_bookkeeping_transaction')),
  -- The record the action is on: its id, a VAT period's type, year and index; none for a new
  -- draft, which its key itself finds.
  record text,
  primary key (business_id, request_key),
  check (case action
           when 'create_invoice_draft' then record is null
           when 'close_vat_period' then length(record) <= 100
           else record ~ '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$' end)
);

-- Read and written by the server functions only.
alter table public.request_keys enable row level security;
revoke all on public.request_keys from public, anon, authenticated;

-- The keys stored before, each with the action that stored it. A posting keeps its digest; a
-- payment or a booking had none.
insert into public.request_keys (business_id, request_key, action, record)
select used.business_id, used.request_key, used.action, used.record
from (
  select i.business_id, i.client_request_id as request_key, 'create_invoice_draft' as action, null::text as record,
         1 as rank
  from public.invoices i where i.client_request_id is not null
  union all
  select i.business_id, i.send_request_id, 'send_invoice', i.id::text, 2
  from public.invoices i where i.send_request_id is not null
  union all
  select r.business_id, r.reversal_request_id, 'reverse_voucher', v.id::text, 3
  from public.vouchers r join public.vouchers v on v.reversed_by_voucher_id = r.id
  where r.reversal_request_id is not null
  union all
  select p.business_id, p.close_request_id, 'close_vat_period',
         p.period_type || '/' || p.period_year || '/' || p.period_index, 4
  from public.vat_periods p where p.close_request_id is not null
  union all
  select t.business_id, t.client_request_id,
         case when i.id is not null then 'pay_invoice'
              when k.id is not null and t.client_request_digest is null then 'book_receipt'
              else 'post_bookkeeping_transaction' end,
         case when i.id is not null then i.id::text
              when k.id is not null and t.client_request_digest is null then k.id::text
              else t.id::text end,
         5
  from public.bookkeeping_transactions t
  left join public.invoices i on i.transaction_id = t.id
  left join public.kvitton k on k.transaction_id = t.id
  where t.client_request_id is not null
) used
order by used.rank
on conflict do nothing;

-- Takes the key for the action on the record in the caller's business: true when the key was
-- taken for them before (the action asked again), false when it is new and now theirs. A key of
-- another record or action is refused. A second attempt with the key while the first still runs
-- is answered at once rather than kept waiting on a connection; the lock is the one a posting
-- under the key takes. Callable by owners (a draft is created with their rights); it keeps only
-- keys of their own business.
create function public.take_request_key(_business_id uuid, _client_request_id uuid, _action text, _record text)
returns boolean
language plpgsql
security definer
set search_path = ''
as $$
declare
  _kept public.request_keys%rowtype;
begin
  if auth.uid() is null or not exists (
       select 1 from public.businesses b where b.id = _business_id and b.owner_id = auth.uid()) then
    raise exception 'Du har inte behörighet till företaget.' using errcode = '42501', hint = 'telmora.refusal';
  end if;
  if not pg_try_advisory_xact_lock(hashtextextended(_business_id::text || '/' || _client_request_id::text, 0)) then
    raise exception 'Åtgärden pågår redan. Vänta en stund och försök sedan igen.'
      using errcode = '23505', hint = 'telmora.refusal';
  end if;
  select k.* into _kept
  from public.request_keys k
  where k.business_id = _business_id and k.request_key = _client_request_id;
  if not found then
    insert into public.request_keys (business_id, request_key, action, record)
    values (_business_id, _client_request_id, _action, _record);
    return false;
  end if;
  if _kept.action = _action and _kept.record is not distinct from _record then
    return true;
  end if;
  perform public.refuse_foreign_request_key();
  return false;
end
$$;

-- The one refusal of a key that belongs to another record or action. The client keeps a key
-- for its record until the action succeeds, so only a new start gives it a new one.
create function public.refuse_foreign_request_key() returns void
language plpgsql
set search_path = ''
as $$
begin
  raise exception 'Begärans nyckel hör till en annan åtgärd. Starta om Telmora och försök igen.'
    using errcode = '23505', hint = 'telmora.refusal';
end
$$;

revoke all on function public.take_request_key(uuid, uuid, text, text) from public, anon;
grant execute on function public.take_request_key(uuid, uuid, text, text) to authenticated;
revoke all on function public.refuse_foreign_request_key() from public, anon, authenticated;

-- A posting, a payment and a booking keep their key on the event they made. A key set there
-- that is not yet taken is a posting's; a payment's or booking's key was taken by its function
-- for the invoice or receipt the event pays or books, and marks the event so that a posting
-- asked with that key refuses it rather than answering the payment.
create function public.bookkeeping_transactions_request_key() returns trigger
language plpgsql
security definer
set search_path = ''
as $$
declare
  _kept public.request_keys%rowtype;
begin
  if new.client_request_id is null
     or (tg_op = 'UPDATE' and new.client_request_id is not distinct from old.client_request_id) then
    return new;
  end if;
  select k.* into _kept
  from public.request_keys k
  where k.business_id = new.business_id and k.request_key = new.client_request_id;
  if not found then
    insert into public.request_keys (business_id, request_key, action, record)
    values (new.business_id, new.client_request_id, 'post_bookkeeping_transaction', new.id::text);
    return new;
  end if;
  if _kept.action = 'pay_invoice' then
    if exists (select 1 from public.invoices i where i.id = _kept.record::uuid and i.transaction_id = new.id) then
      new.client_request_digest := coalesce(new.client_request_digest, _kept.action);
      return new;
    end if;
  elsif _kept.action = 'book_receipt' then
    if exists (select 1 from public.kvitton k where k.id = _kept.record::uuid and k.transaction_id = new.id) then
      new.client_request_digest := coalesce(new.client_request_digest, _kept.action);
      return new;
    end if;
  end if;
  perform public.refuse_foreign_request_key();
  return new;
end
$$;

revoke all on function public.bookkeeping_transactions_request_key() from public, anon, authenticated;

create trigger bookkeeping_transactions_request_key
  before insert or update of client_request_id on public.bookkeeping_transactions
  for each row execute function public.bookkeeping_transactions_request_key();

update public.bookkeeping_transactions t
set client_request_digest = k.action
from public.request_keys k
where k.business_id = t.business_id and k.request_key = t.client_request_id
  and k.action in ('pay_invoice', 'book_receipt') and t.client_request_digest is null;

-- ---------------------------------------------------------------------------
-- Payment

create or replace function public.pay_invoice(_invoice_id uuid, _client_request_id uuid default null) returns jsonb
language plpgsql
security definer
set search_path = ''
as $$
declare
  _business uuid;
  _repeated boolean := false;
  _first record;
  _result jsonb;
begin
  if _client_request_id is not null then
    -- Another owner's invoice, or none, is refused below as before.
    select i.business_id into _business
    from public.invoices i join public.businesses b on b.id = i.business_id
    where i.id = _invoice_id and b.owner_id = auth.uid();
    -- Taken only once the record is known to be the caller's.
    if found then
      _repeated := public.take_request_key(_business, _client_request_id, 'pay_invoice', _invoice_id::text);
    end if;
    if _repeated then
      select t.id, t.voucher_id into _first
      from public.invoices i
      join public.bookkeeping_transactions t on t.id = i.transaction_id
      where i.id = _invoice_id and t.client_request_id = _client_request_id;
      if found then
        return jsonb_build_object('transaction_id', _first.id, 'voucher_id', _first.voucher_id);
      end if;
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

-- ---------------------------------------------------------------------------
-- Booking a receipt

create or replace function public.book_receipt(_receipt_id uuid, _client_request_id uuid default null) returns jsonb
language plpgsql
security definer
set search_path = ''
as $$
declare
  _business uuid;
  _repeated boolean := false;
  _first record;
  _result jsonb;
begin
  if _client_request_id is not null then
    select k.business_id into _business
    from public.kvitton k join public.businesses b on b.id = k.business_id
    where k.id = _receipt_id and b.owner_id = auth.uid();
    -- Taken only once the record is known to be the caller's.
    if found then
      _repeated := public.take_request_key(_business, _client_request_id, 'book_receipt', _receipt_id::text);
    end if;
    if _repeated then
      select t.id, t.voucher_id into _first
      from public.kvitton k
      join public.bookkeeping_transactions t on t.id = k.transaction_id
      where k.id = _receipt_id and k.status = 'booked' and t.client_request_id = _client_request_id;
      if found then
        return jsonb_build_object('transaction_id', _first.id, 'voucher_id', _first.voucher_id);
      end if;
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

-- ---------------------------------------------------------------------------
-- Reversal

create or replace function public.reverse_voucher(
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
  _business uuid;
  _repeated boolean := false;
  _first uuid;
  _reversal uuid;
begin
  if _client_request_id is not null then
    select v.business_id into _business
    from public.vouchers v join public.businesses b on b.id = v.business_id
    where v.id = _voucher_id and b.owner_id = auth.uid();
    -- Taken only once the record is known to be the caller's.
    if found then
      _repeated := public.take_request_key(_business, _client_request_id, 'reverse_voucher', _voucher_id::text);
    end if;
    if _repeated then
      select r.id into _first
      from public.vouchers v
      join public.vouchers r on r.id = v.reversed_by_voucher_id
      where v.id = _voucher_id and r.reversal_request_id = _client_request_id;
      if found then
        return _first;
      end if;
    end if;
  end if;

  _reversal := public.reverse_voucher_unkeyed(_voucher_id, _reversal_date, _reason);
  if _client_request_id is not null then
    update public.vouchers set reversal_request_id = _client_request_id where id = _reversal;
  end if;
  return _reversal;
end
$$;

-- ---------------------------------------------------------------------------
-- VAT close: the period is named by its type, year and index.

create or replace function public.close_vat_period(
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
  _repeated boolean := false;
begin
  if _client_request_id is not null
     and exists (select 1 from public.businesses b where b.id = _business_id and b.owner_id = auth.uid()) then
    _repeated := public.take_request_key(_business_id, _client_request_id, 'close_vat_period',
                                         left(_period_type, 40) || '/' || _period_year || '/' || _period_index);
  end if;
  if _repeated then
    select p.* into _period
    from public.vat_periods p
    where p.business_id = _business_id and p.period_type = _period_type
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

-- ---------------------------------------------------------------------------
-- Send: the client's own update of its draft to sent carries the key.

create function public.invoices_send_request_key() returns trigger
language plpgsql
security definer
set search_path = ''
as $$
begin
  if new.send_request_id is not null
     and (tg_op = 'INSERT' or new.send_request_id is distinct from old.send_request_id)
     and exists (select 1 from public.businesses b where b.id = new.business_id and b.owner_id = auth.uid()) then
    perform public.take_request_key(new.business_id, new.send_request_id, 'send_invoice', new.id::text);
  end if;
  return new;
end
$$;

revoke all on function public.invoices_send_request_key() from public, anon, authenticated;

create trigger invoices_send_request_key
  before insert or update of send_request_id on public.invoices
  for each row execute function public.invoices_send_request_key();

-- ---------------------------------------------------------------------------
-- A new draft. An attempt that finds the key's first attempt still running is told so at once,
-- as the other keyed actions are, rather than saving its lines over the draft while the first
-- answers with its own; once the first has ended, the key's draft is saved again with the
-- attempt's lines while it is a draft, as before.

create or replace function public.create_invoice_draft(
  _business_id uuid,
  _invoice jsonb,
  _lines jsonb,
  _client_request_id uuid default null
) returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  _id uuid;
  _status text;
begin
  if auth.uid() is null or not exists (
       select 1 from public.businesses b where b.id = _business_id and b.owner_id = auth.uid()) then
    raise exception 'not authorized: permission denied for this business' using errcode = '42501';
  end if;
  if _client_request_id is not null then
    perform public.take_request_key(_business_id, _client_request_id, 'create_invoice_draft', null);
    select i.id, i.status into _id, _status
    from public.invoices i
    where i.business_id = _business_id and i.client_request_id = _client_request_id;
    if found then
      if _status = 'draft' then
        return public.save_invoice_draft(_id, _business_id, _invoice, _lines);
      end if;
      return (select to_jsonb(i) from public.invoices i where i.id = _id);
    end if;
  end if;
  insert into public.invoices (business_id, status, invoice_date, created_by, client_request_id)
  values (_business_id, 'draft', (_invoice ->> 'invoice_date')::date, auth.uid(), _client_request_id)
  returning id into _id;
  return public.save_invoice_draft(_id, _business_id, _invoice, _lines);
end
$$;

-- ---------------------------------------------------------------------------
-- A receipt's file lies in the folder of the user who stores the receipt, the folder the
-- storage policies give that user: the first segment of the path is the user's id. Receipts
-- stored before are left as they are; a receipt without a file yet has an empty path.

create function public.kvitton_own_file() returns trigger
language plpgsql
set search_path = ''
as $$
begin
  if auth.uid() is not null and new.storage_path <> ''
     and (tg_op = 'INSERT' or new.storage_path is distinct from old.storage_path)
     and (storage.foldername(new.storage_path))[1] is distinct from auth.uid()::text then
    raise exception 'Kvittot kan inte sparas: filen ligger inte i din egen mapp. Ladda upp kvittot igen.'
      using errcode = 'P0001', hint = 'telmora.refusal';
  end if;
  return new;
end
$$;

revoke all on function public.kvitton_own_file() from public, anon, authenticated;

create trigger kvitton_own_file
  before insert or update of storage_path on public.kvitton
  for each row execute function public.kvitton_own_file();
