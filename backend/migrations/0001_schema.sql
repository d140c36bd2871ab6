-- The application's own tables, their constraints, grants and row-level security.
-- Written for a hosted project as it stands: its auth schema (auth.users, auth.uid())
-- and its roles anon and authenticated exist already.
--
-- Access: anon reaches nothing; authenticated reaches each table only through the
-- policies below, which key every row on the owner of its business. The ledger
-- (transactions, vouchers and their lines) and the VAT periods are written only by
-- the server functions, so a booked voucher can neither be changed nor deleted and
-- voucher numbers stay without gaps.

-- ---------------------------------------------------------------------------
-- Tables

create table public.profiles (
  id uuid primary key references auth.users (id) on delete cascade,
  company_name text,
  created_at timestamptz not null default now()
);

create table public.businesses (
  id uuid primary key default gen_random_uuid(),
  owner_id uuid not null references auth.users (id) on delete cascade,
  company_name text not null check (btrim(company_name) <> ''),
  company_type text not null default 'enskild_firma'
    check (company_type in ('enskild_firma')),
  org_number text,
  address_line text,
  postal_code text,
  city text,
  country_code text not null default 'SE' check (country_code ~ '^[A-Z]{2}$'),
  currency text not null default 'SEK' check (currency ~ '^[A-Z]{3}$'),
  -- A new business keeps its books by the current calendar year (Swedish time).
  fiscal_year_start date not null
    default date_trunc('year', now() at time zone 'Europe/Stockholm')::date,
  fiscal_year_end date not null
    default (date_trunc('year', now() at time zone 'Europe/Stockholm') + interval '1 year - 1 day')::date,
  vat_registered boolean not null default true,
  vat_period text not null default 'quarterly'
    check (vat_period in ('monthly', 'quarterly', 'yearly')),
  accounting_method text not null default 'kontantmetoden'
    check (accounting_method in ('kontantmetoden', 'faktureringsmetoden')),
  accounting_year integer
    default extract(year from now() at time zone 'Europe/Stockholm')::integer,
  ocr_enabled boolean not null default false,
  default_payment_account_id uuid,
  created_at timestamptz not null default now(),
  check (fiscal_year_end > fiscal_year_start)
);
create index businesses_owner_id_idx on public.businesses (owner_id, created_at);

create table public.accounts (
  id uuid primary key default gen_random_uuid(),
  business_id uuid not null references public.businesses (id) on delete cascade,
  account_number text not null check (account_number ~ '^[0-9]{4}$'),
  name text not null,
  account_type text not null
    check (account_type in ('asset', 'liability', 'equity', 'income', 'expense', 'other')),
  account_class smallint not null,
  active boolean not null default true,
  default_vat_profile_id uuid,
  created_at timestamptz not null default now(),
  unique (business_id, account_number),
  unique (id, business_id),
  check (account_class = substr(account_number, 1, 1)::smallint)
);

alter table public.businesses
  add foreign key (default_payment_account_id, id) references public.accounts (id, business_id)
  on delete set null (default_payment_account_id);

create table public.vat_profiles (
  id uuid primary key default gen_random_uuid(),
  business_id uuid not null references public.businesses (id) on delete cascade,
  code text not null check (code ~ '^[A-Z0-9_]+$'),
  name text not null,
  vat_rate numeric not null default 0 check (vat_rate >= 0 and vat_rate <= 1),
  direction text not null default 'none' check (direction in ('sales', 'purchase', 'none')),
  region text not null default 'domestic' check (region in ('domestic', 'eu', 'non_eu')),
  supply_type text not null default 'none' check (supply_type in ('goods', 'services', 'none')),
  vat_treatment text check (vat_treatment in (
    'standard_rated', 'zero_rated_intra_eu', 'zero_rated_export', 'exempt', 'outside_scope',
    'reverse_charge_domestic', 'reverse_charge_eu', 'reverse_charge_non_eu', 'import_',
    'not_applicable')),
  base_box text check (base_box in (
    '05', '06', '07', '08', '20', '21', '22', '23', '24', '35', '36', '37', '38', '39', '40',
    '41', '42', '50')),
  vat_box text check (vat_box in ('10', '11', '12', '30', '31', '32', '60', '61', '62')),
  input_vat_box text check (input_vat_box in ('48')),
  reverse_charge boolean not null default false,
  input_vat_deductible boolean not null default false,
  eu_reporting boolean not null default false,
  output_vat_account_id uuid,
  input_vat_account_id uuid,
  default_account_id uuid,
  active boolean not null default true,
  customer_type text not null default 'any' check (customer_type in ('business', 'consumer', 'any')),
  applies_to_direction text check (applies_to_direction in ('money_in', 'money_out')),
  customer_liable_for_vat boolean not null default false,
  input_vat_deductible_ratio numeric
    check (input_vat_deductible_ratio >= 0 and input_vat_deductible_ratio <= 1),
  created_at timestamptz not null default now(),
  unique (business_id, code),
  unique (id, business_id),
  -- The accounts a profile books on are always the business's own.
  foreign key (output_vat_account_id, business_id) references public.accounts (id, business_id),
  foreign key (input_vat_account_id, business_id) references public.accounts (id, business_id),
  foreign key (default_account_id, business_id) references public.accounts (id, business_id)
);

alter table public.accounts
  add foreign key (default_vat_profile_id, business_id) references public.vat_profiles (id, business_id)
  on delete set null (default_vat_profile_id);

create table public.fiscal_years (
  id uuid primary key default gen_random_uuid(),
  business_id uuid not null references public.businesses (id) on delete cascade,
  year_start date not null,
  year_end date not null,
  closed_at timestamptz,
  created_at timestamptz not null default now(),
  unique (business_id, year_start),
  check (year_end > year_start)
);

create table public.customers (
  id uuid primary key default gen_random_uuid(),
  business_id uuid not null references public.businesses (id) on delete cascade,
  name text not null,
  customer_type text not null default 'business' check (customer_type in ('business', 'consumer')),
  active boolean not null default true,
  email text,
  phone text,
  contact_name text,
  organization_number text,
  vat_number text,
  address_line text,
  postal_code text,
  city text,
  -- The register sends an emptied country as null; readers take null as SE.
  country_code text default 'SE',
  created_by uuid references auth.users (id) on delete set null,
  created_at timestamptz not null default now(),
  unique (id, business_id)
);
create index customers_business_id_name_idx on public.customers (business_id, name);

create table public.recurring_transactions (
  id uuid primary key default gen_random_uuid(),
  business_id uuid not null references public.businesses (id) on delete cascade,
  owner_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  description text not null,
  direction text not null default 'money_out' check (direction in ('money_in', 'money_out')),
  gross_amount numeric(14, 2) not null default 0 check (gross_amount >= 0),
  vat_profile_id uuid not null,
  category_account_id uuid not null,
  payment_account_id uuid not null,
  counterparty_name text,
  frequency text not null default 'monthly' check (frequency in ('monthly', 'quarterly', 'yearly')),
  start_date date not null,
  end_date date,
  next_execution_date date not null,
  is_active boolean not null default true,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  unique (id, business_id),
  foreign key (vat_profile_id, business_id) references public.vat_profiles (id, business_id),
  foreign key (category_account_id, business_id) references public.accounts (id, business_id),
  foreign key (payment_account_id, business_id) references public.accounts (id, business_id)
);
create index recurring_transactions_business_id_idx
  on public.recurring_transactions (business_id, next_execution_date);
create index recurring_transactions_owner_id_idx on public.recurring_transactions (owner_id);

create table public.kvitton (
  id uuid primary key default gen_random_uuid(),
  business_id uuid not null references public.businesses (id) on delete cascade,
  file_name text not null,
  file_size bigint not null default 0 check (file_size >= 0),
  mime_type text not null default '',
  storage_path text not null default '',
  status text not null default 'draft' check (status in ('draft', 'booked')),
  supplier_name text,
  receipt_date date,
  gross_amount numeric(14, 2),
  net_amount numeric(14, 2),
  vat_amount numeric(14, 2),
  vat_rate numeric check (vat_rate >= 0 and vat_rate <= 1),
  direction text check (direction in ('money_in', 'money_out')),
  category_id text,
  description text,
  transaction_id uuid,
  voucher_id uuid,
  uploaded_by uuid references auth.users (id) on delete set null,
  created_at timestamptz not null default now(),
  unique (id, business_id)
);
create index kvitton_business_id_idx on public.kvitton (business_id, created_at desc);

create table public.bookkeeping_transactions (
  id uuid primary key default gen_random_uuid(),
  -- No cascade: a business with a ledger cannot be deleted.
  business_id uuid not null references public.businesses (id),
  transaction_date date not null,
  transaction_type text not null default 'manual',
  direction text not null check (direction in ('money_in', 'money_out')),
  gross_amount numeric(14, 2) not null default 0 check (gross_amount >= 0),
  net_amount numeric(14, 2) not null default 0 check (net_amount >= 0),
  vat_amount numeric(14, 2) not null default 0 check (vat_amount >= 0),
  currency text not null default 'SEK' check (currency ~ '^[A-Z]{3}$'),
  exchange_rate numeric not null default 1 check (exchange_rate > 0),
  description text not null default '',
  counterparty_name text,
  counterparty_country text,
  category_account_id uuid,
  payment_account_id uuid,
  vat_profile_id uuid,
  voucher_id uuid,
  receipt_id uuid,
  customer_id uuid,
  recurring_transaction_id uuid,
  recurring_execution_date date,
  created_by uuid references auth.users (id) on delete set null,
  created_at timestamptz not null default now(),
  unique (id, business_id),
  foreign key (category_account_id, business_id) references public.accounts (id, business_id),
  foreign key (payment_account_id, business_id) references public.accounts (id, business_id),
  foreign key (vat_profile_id, business_id) references public.vat_profiles (id, business_id),
  foreign key (receipt_id, business_id) references public.kvitton (id, business_id),
  foreign key (customer_id, business_id) references public.customers (id, business_id)
    on delete set null (customer_id),
  foreign key (recurring_transaction_id, business_id)
    references public.recurring_transactions (id, business_id)
    on delete set null (recurring_transaction_id)
);
create index bookkeeping_transactions_business_id_idx
  on public.bookkeeping_transactions (business_id, transaction_date desc, created_at desc);
create index bookkeeping_transactions_voucher_id_idx on public.bookkeeping_transactions (voucher_id);
create index bookkeeping_transactions_receipt_id_idx on public.bookkeeping_transactions (receipt_id);
create index bookkeeping_transactions_customer_id_idx on public.bookkeeping_transactions (customer_id);
-- One occurrence of a recurring template is booked once.
create unique index bookkeeping_transactions_recurring_occurrence_idx
  on public.bookkeeping_transactions (recurring_transaction_id, recurring_execution_date)
  where recurring_transaction_id is not null and recurring_execution_date is not null;

create table public.vouchers (
  id uuid primary key default gen_random_uuid(),
  business_id uuid not null references public.businesses (id),
  voucher_series text not null default 'A' check (voucher_series ~ '^[A-Z]{1,3}$'),
  voucher_number bigint not null check (voucher_number > 0),
  voucher_date date not null,
  description text not null default '',
  source_type text not null check (source_type in (
    'manual', 'bookkeeping_transaction', 'invoice', 'receipt', 'import', 'system', 'reversal')),
  source_id uuid,
  reversed_by_voucher_id uuid,
  created_by uuid references auth.users (id) on delete set null,
  created_at timestamptz not null default now(),
  unique (business_id, voucher_series, voucher_number),
  unique (id, business_id),
  foreign key (reversed_by_voucher_id, business_id) references public.vouchers (id, business_id)
);
create index vouchers_business_id_date_idx
  on public.vouchers (business_id, voucher_date desc, voucher_number desc);
create index vouchers_source_id_idx on public.vouchers (source_id);

-- The last number handed out per business and series. Taking a number locks the
-- row until the booking commits; a rolled-back booking gives its number back.
create table public.voucher_number_series (
  business_id uuid not null references public.businesses (id),
  voucher_series text not null,
  last_number bigint not null check (last_number >= 0),
  primary key (business_id, voucher_series)
);

-- voucher_id and account_id are plain foreign keys: the ledger reads embed
-- vouchers and accounts through them. The trigger below keeps business_id equal to
-- the voucher's and the account within the same business.
create table public.voucher_lines (
  id uuid primary key default gen_random_uuid(),
  voucher_id uuid not null references public.vouchers (id),
  business_id uuid not null references public.businesses (id),
  line_no integer not null check (line_no > 0),
  account_id uuid not null references public.accounts (id),
  debit numeric(14, 2) not null default 0 check (debit >= 0),
  credit numeric(14, 2) not null default 0 check (credit >= 0),
  vat_amount numeric(14, 2) not null default 0,
  vat_profile_id uuid,
  description text,
  created_at timestamptz not null default now(),
  unique (voucher_id, line_no),
  -- Exactly one side carries an amount.
  check ((debit > 0) <> (credit > 0)),
  foreign key (vat_profile_id, business_id) references public.vat_profiles (id, business_id)
);
create index voucher_lines_business_id_idx on public.voucher_lines (business_id);
create index voucher_lines_account_id_idx on public.voucher_lines (account_id);
create index voucher_lines_vat_profile_id_idx on public.voucher_lines (vat_profile_id);

create table public.invoices (
  id uuid primary key default gen_random_uuid(),
  business_id uuid not null references public.businesses (id) on delete cascade,
  -- A plain foreign key: the invoice list embeds the customer through it. The
  -- trigger below keeps the customer within the invoice's business.
  customer_id uuid references public.customers (id),
  invoice_number bigint not null check (invoice_number > 0),
  status text not null default 'draft' check (status in ('draft', 'sent', 'paid')),
  invoice_date date not null,
  due_date date,
  subtotal numeric(14, 2) not null default 0,
  vat_total numeric(14, 2) not null default 0,
  total numeric(14, 2) not null default 0,
  notes text,
  pdf_storage_path text,
  paid_at timestamptz,
  transaction_id uuid,
  voucher_id uuid,
  created_by uuid references auth.users (id) on delete set null,
  created_at timestamptz not null default now(),
  unique (business_id, invoice_number),
  unique (id, business_id),
  foreign key (transaction_id, business_id)
    references public.bookkeeping_transactions (id, business_id),
  foreign key (voucher_id, business_id) references public.vouchers (id, business_id)
);
create index invoices_business_id_date_idx
  on public.invoices (business_id, invoice_date desc, invoice_number desc);
create index invoices_customer_id_idx on public.invoices (customer_id);
create index invoices_voucher_id_idx on public.invoices (voucher_id);

create table public.invoice_lines (
  id uuid primary key default gen_random_uuid(),
  invoice_id uuid not null references public.invoices (id) on delete cascade,
  line_no integer not null check (line_no > 0),
  description text not null default '',
  quantity numeric not null default 0,
  unit_price numeric not null default 0,
  vat_rate numeric not null default 0 check (vat_rate >= 0 and vat_rate <= 1),
  supply_type text not null default 'goods' check (supply_type in ('goods', 'services', 'none')),
  net_amount numeric(14, 2) not null default 0,
  vat_amount numeric(14, 2) not null default 0,
  total numeric(14, 2) not null default 0,
  created_at timestamptz not null default now()
);
create index invoice_lines_invoice_id_idx on public.invoice_lines (invoice_id, line_no);

create table public.vat_periods (
  id uuid primary key default gen_random_uuid(),
  business_id uuid not null references public.businesses (id) on delete cascade,
  period_type text not null check (period_type in ('monthly', 'quarterly', 'yearly')),
  period_year integer not null,
  period_index integer not null check (period_index >= 0 and period_index < 12),
  period_start date not null,
  period_end date not null,
  deadline date,
  reviewed_at timestamptz,
  closed_at timestamptz,
  net_vat_at_close numeric(14, 2),
  created_at timestamptz not null default now(),
  unique (business_id, period_type, period_year, period_index),
  check (period_end >= period_start)
);

-- Links that close cycles between the tables above.
alter table public.kvitton
  add foreign key (transaction_id, business_id)
    references public.bookkeeping_transactions (id, business_id),
  add foreign key (voucher_id, business_id) references public.vouchers (id, business_id);
create index kvitton_transaction_id_idx on public.kvitton (transaction_id);
create index kvitton_voucher_id_idx on public.kvitton (voucher_id);

alter table public.bookkeeping_transactions
  add foreign key (voucher_id, business_id) references public.vouchers (id, business_id);

-- ---------------------------------------------------------------------------
-- Same-business rules for the plain foreign keys

create function public.voucher_lines_same_business() returns trigger
language plpgsql
set search_path = ''
as $$
begin
  select v.business_id into new.business_id from public.vouchers v where v.id = new.voucher_id;
  if not exists (select 1 from public.accounts a
                 where a.id = new.account_id and a.business_id = new.business_id) then
    raise exception 'account % does not exist in the business of its voucher (foreign key)',
      new.account_id using errcode = '23503';
  end if;
  return new;
end
$$;

create trigger voucher_lines_same_business
  before insert or update of voucher_id, business_id, account_id on public.voucher_lines
  for each row execute function public.voucher_lines_same_business();

create function public.invoices_same_business() returns trigger
language plpgsql
set search_path = ''
as $$
begin
  if new.customer_id is not null and not exists (
       select 1 from public.customers c
       where c.id = new.customer_id and c.business_id = new.business_id) then
    raise exception 'customer % does not belong to the invoice''s business (foreign key)',
      new.customer_id using errcode = '23503';
  end if;
  return new;
end
$$;

create trigger invoices_same_business
  before insert or update of customer_id, business_id on public.invoices
  for each row execute function public.invoices_same_business();

revoke all on function public.voucher_lines_same_business() from public, anon, authenticated;
revoke all on function public.invoices_same_business() from public, anon, authenticated;

-- ---------------------------------------------------------------------------
-- Grants. A hosted project grants everything in public to its API roles by
-- default, so start from nothing and grant what the application uses.

revoke all on
  public.profiles, public.businesses, public.accounts, public.vat_profiles, public.fiscal_years,
  public.customers, public.recurring_transactions, public.kvitton,
  public.bookkeeping_transactions, public.vouchers, public.voucher_number_series,
  public.voucher_lines, public.invoices, public.invoice_lines, public.vat_periods
  from anon, authenticated;

grant select, insert, update, delete on
  public.profiles, public.businesses, public.accounts, public.vat_profiles, public.fiscal_years,
  public.customers, public.recurring_transactions, public.kvitton, public.invoices,
  public.invoice_lines
  to authenticated;

-- Booked data is read-only; the one change a client makes to a posted event is to
-- link its customer.
grant select on public.bookkeeping_transactions, public.vouchers, public.voucher_lines,
  public.vat_periods to authenticated;
grant update (customer_id) on public.bookkeeping_transactions to authenticated;

-- ---------------------------------------------------------------------------
-- Row-level security: a row is its business owner's.

alter table public.profiles enable row level security;
alter table public.businesses enable row level security;
alter table public.accounts enable row level security;
alter table public.vat_profiles enable row level security;
alter table public.fiscal_years enable row level security;
alter table public.customers enable row level security;
alter table public.recurring_transactions enable row level security;
alter table public.kvitton enable row level security;
alter table public.bookkeeping_transactions enable row level security;
alter table public.vouchers enable row level security;
alter table public.voucher_number_series enable row level security;
alter table public.voucher_lines enable row level security;
alter table public.invoices enable row level security;
alter table public.invoice_lines enable row level security;
alter table public.vat_periods enable row level security;

create policy profiles_select on public.profiles for select to authenticated
  using (id = (select auth.uid()));
create policy profiles_insert on public.profiles for insert to authenticated
  with check (id = (select auth.uid()));
create policy profiles_update on public.profiles for update to authenticated
  using (id = (select auth.uid())) with check (id = (select auth.uid()));
create policy profiles_delete on public.profiles for delete to authenticated
  using (id = (select auth.uid()));

create policy businesses_select on public.businesses for select to authenticated
  using (owner_id = (select auth.uid()));
create policy businesses_insert on public.businesses for insert to authenticated
  with check (owner_id = (select auth.uid()));
create policy businesses_update on public.businesses for update to authenticated
  using (owner_id = (select auth.uid())) with check (owner_id = (select auth.uid()));
create policy businesses_delete on public.businesses for delete to authenticated
  using (owner_id = (select auth.uid()));

-- The tables that carry business_id share one rule.
do $$
declare
  t text;
  owned constant text :=
    'business_id in (select b.id from public.businesses b where b.owner_id = (select auth.uid()))';
begin
  foreach t in array array['accounts', 'vat_profiles', 'fiscal_years', 'customers', 'kvitton',
                           'invoices'] loop
    execute format('create policy %I on public.%I for select to authenticated using (%s)',
                   t || '_select', t, owned);
    execute format('create policy %I on public.%I for insert to authenticated with check (%s)',
                   t || '_insert', t, owned);
    execute format('create policy %I on public.%I for update to authenticated using (%s) with check (%s)',
                   t || '_update', t, owned, owned);
    execute format('create policy %I on public.%I for delete to authenticated using (%s)',
                   t || '_delete', t, owned);
  end loop;
  foreach t in array array['vouchers', 'voucher_lines', 'vat_periods'] loop
    execute format('create policy %I on public.%I for select to authenticated using (%s)',
                   t || '_select', t, owned);
  end loop;
  execute format('create policy bookkeeping_transactions_select on public.bookkeeping_transactions '
                 'for select to authenticated using (%s)', owned);
  execute format('create policy bookkeeping_transactions_update on public.bookkeeping_transactions '
                 'for update to authenticated using (%s) with check (%s)', owned, owned);
  -- A template is its owner's, inside a business of that owner.
  execute format('create policy recurring_transactions_select on public.recurring_transactions '
                 'for select to authenticated using (%s)', owned);
  execute format('create policy recurring_transactions_insert on public.recurring_transactions '
                 'for insert to authenticated with check (%s and owner_id = (select auth.uid()))', owned);
  execute format('create policy recurring_transactions_update on public.recurring_transactions '
                 'for update to authenticated using (%s) with check (%s and owner_id = (select auth.uid()))',
                 owned, owned);
  execute format('create policy recurring_transactions_delete on public.recurring_transactions '
                 'for delete to authenticated using (%s)', owned);
end
$$;

-- Invoice lines belong to their invoice.
create policy invoice_lines_select on public.invoice_lines for select to authenticated
  using (invoice_id in (select i.id from public.invoices i where i.business_id in
         (select b.id from public.businesses b where b.owner_id = (select auth.uid()))));
create policy invoice_lines_insert on public.invoice_lines for insert to authenticated
  with check (invoice_id in (select i.id from public.invoices i where i.business_id in
              (select b.id from public.businesses b where b.owner_id = (select auth.uid()))));
create policy invoice_lines_update on public.invoice_lines for update to authenticated
  using (invoice_id in (select i.id from public.invoices i where i.business_id in
         (select b.id from public.businesses b where b.owner_id = (select auth.uid()))))
  with check (invoice_id in (select i.id from public.invoices i where i.business_id in
              (select b.id from public.businesses b where b.owner_id = (select auth.uid()))));
create policy invoice_lines_delete on public.invoice_lines for delete to authenticated
  using (invoice_id in (select i.id from public.invoices i where i.business_id in
         (select b.id from public.businesses b where b.owner_id = (select auth.uid()))));
