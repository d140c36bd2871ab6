-- A new business gets, in the transaction that creates it, its fiscal year, its BAS
-- chart of accounts and its VAT profiles. The application inserts only owner_id and
-- company_name; the column defaults make it a VAT-registered Swedish sole trader
-- (enskild firma, SEK, quarterly VAT, kontantmetoden) keeping its books by the
-- current calendar year.

create function public.setup_new_business() returns trigger
language plpgsql
security definer
set search_path = ''
as $$
begin
  insert into public.fiscal_years (business_id, year_start, year_end)
  values (new.id, new.fiscal_year_start, new.fiscal_year_end);

  -- Every account the category catalogue and the posting rules name, plus the
  -- settlement, equity and VAT accounts a sole trader needs.
  insert into public.accounts (business_id, account_number, name, account_type, account_class)
  select new.id, a.number, a.name, a.type, substr(a.number, 1, 1)::smallint
  from (values
    ('1510', 'Kundfordringar', 'asset'),
    ('1910', 'Kassa', 'asset'),
    ('1930', 'Företagskonto', 'asset'),
    ('2010', 'Eget kapital', 'equity'),
    ('2013', 'Övriga egna uttag', 'equity'),
    ('2018', 'Övriga egna insättningar', 'equity'),
    ('2440', 'Leverantörsskulder', 'liability'),
    ('2611', 'Utgående moms på försäljning inom Sverige, 25 %', 'liability'),
    ('2614', 'Utgående moms omvänd skattskyldighet, 25 %', 'liability'),
    ('2615', 'Utgående moms import av varor, 25 %', 'liability'),
    ('2617', 'Utgående moms omvänd skattskyldighet varor och tjänster i Sverige, 25 %', 'liability'),
    ('2621', 'Utgående moms på försäljning inom Sverige, 12 %', 'liability'),
    ('2624', 'Utgående moms omvänd skattskyldighet, 12 %', 'liability'),
    ('2625', 'Utgående moms import av varor, 12 %', 'liability'),
    ('2631', 'Utgående moms på försäljning inom Sverige, 6 %', 'liability'),
    ('2634', 'Utgående moms omvänd skattskyldighet, 6 %', 'liability'),
    ('2635', 'Utgående moms import av varor, 6 %', 'liability'),
    ('2641', 'Debiterad ingående moms', 'asset'),
    ('2645', 'Beräknad ingående moms på förvärv från utlandet', 'asset'),
    ('2647', 'Ingående moms omvänd skattskyldighet varor och tjänster i Sverige', 'asset'),
    ('2650', 'Redovisningskonto för moms', 'liability'),
    ('3001', 'Försäljning varor inom Sverige, 25 % moms', 'income'),
    ('3002', 'Försäljning varor inom Sverige, 12 % moms', 'income'),
    ('3003', 'Försäljning varor inom Sverige, 6 % moms', 'income'),
    ('3041', 'Försäljning tjänster inom Sverige, 25 % moms', 'income'),
    ('3042', 'Försäljning tjänster inom Sverige, 12 % moms', 'income'),
    ('3043', 'Försäljning tjänster inom Sverige, 6 % moms', 'income'),
    ('3105', 'Försäljning varor till land utanför EU', 'income'),
    ('3106', 'Försäljning varor till annat EU-land', 'income'),
    ('3231', 'Försäljning inom byggsektorn, omvänd skattskyldighet', 'income'),
    ('3305', 'Försäljning tjänster till land utanför EU', 'income'),
    ('3308', 'Försäljning tjänster till annat EU-land', 'income'),
    ('3900', 'Övriga rörelseintäkter', 'income'),
    ('3999', 'Övriga rörelseintäkter, momsfria', 'income'),
    ('4010', 'Inköp material och varor', 'expense'),
    ('4056', 'Inköp av varor från annat EU-land, 25 %', 'expense'),
    ('4057', 'Inköp av varor från annat EU-land, 12 %', 'expense'),
    ('4058', 'Inköp av varor från annat EU-land, 6 %', 'expense'),
    ('4415', 'Inköpta varor i Sverige, omvänd skattskyldighet, 25 %', 'expense'),
    ('4425', 'Inköpta tjänster i Sverige, omvänd skattskyldighet, 25 %', 'expense'),
    ('4531', 'Inköp av tjänster från annat EU-land, 25 %', 'expense'),
    ('4532', 'Inköp av tjänster från annat EU-land, 12 %', 'expense'),
    ('4533', 'Inköp av tjänster från annat EU-land, 6 %', 'expense'),
    ('4535', 'Inköp av tjänster från land utanför EU, 25 %', 'expense'),
    ('4536', 'Inköp av tjänster från land utanför EU, 12 %', 'expense'),
    ('4537', 'Inköp av tjänster från land utanför EU, 6 %', 'expense'),
    ('4545', 'Import av varor, 25 %', 'expense'),
    ('4546', 'Import av varor, 12 %', 'expense'),
    ('4547', 'Import av varor, 6 %', 'expense'),
    ('5010', 'Lokalhyra', 'expense'),
    ('5410', 'Förbrukningsinventarier', 'expense'),
    ('5420', 'Programvaror', 'expense'),
    ('5611', 'Drivmedel för personbilar', 'expense'),
    ('5615', 'Leasing av personbilar', 'expense'),
    ('5710', 'Frakter och transporter', 'expense'),
    ('5810', 'Biljetter', 'expense'),
    ('5900', 'Reklam och PR', 'expense'),
    ('6071', 'Representation, avdragsgill', 'expense'),
    ('6072', 'Representation, ej avdragsgill', 'expense'),
    ('6110', 'Kontorsmateriel', 'expense'),
    ('6212', 'Mobiltelefon', 'expense'),
    ('6230', 'Datakommunikation', 'expense'),
    ('6310', 'Företagsförsäkringar', 'expense'),
    ('6540', 'IT-tjänster', 'expense'),
    ('6550', 'Konsultarvoden', 'expense'),
    ('6570', 'Bankkostnader', 'expense'),
    ('6991', 'Övriga externa kostnader, avdragsgilla', 'expense'),
    ('7610', 'Utbildning', 'expense')
  ) as a (number, name, type);

  -- One profile per VAT treatment and rate. The account columns name account
  -- numbers of the chart above and are resolved to this business's own rows.
  -- Profiles that only a category or an explicit choice may use are marked by what
  -- the posting rules treat as restricted: domestic reverse charge, triangular
  -- trade (boxes 37 and 38), or a purchase with a deductible ratio below 1.
  insert into public.vat_profiles (
    business_id, code, name, vat_rate, direction, region, supply_type, vat_treatment,
    base_box, vat_box, input_vat_box, reverse_charge, input_vat_deductible, eu_reporting,
    output_vat_account_id, input_vat_account_id, default_account_id,
    customer_type, applies_to_direction, customer_liable_for_vat, input_vat_deductible_ratio)
  select new.id, p.code, p.name, p.rate, p.direction, p.region, p.supply, p.treatment,
         p.base_box, p.vat_box, p.input_box, p.rc, p.deductible, p.eu,
         output_account.id, input_account.id, default_account.id,
         p.customer, p.applies_to, p.liable, p.ratio
  from (values
    -- code, name, rate, direction, region, supply, treatment, base, vat, input,
    -- reverse charge, deductible, EU list, output VAT, input VAT, default account,
    -- customer type, applies to, customer liable, deductible ratio
    ('SE_SALE_25', 'Försäljning inom Sverige 25 %', 0.25::numeric, 'sales', 'domestic', 'none',
     'standard_rated', '05', '10', null::text, false, false, false, '2611', null::text, '3041',
     'any', null::text, false, null::numeric),
    ('SE_SALE_12', 'Försäljning inom Sverige 12 %', 0.12, 'sales', 'domestic', 'none',
     'standard_rated', '05', '11', null, false, false, false, '2621', null, '3042',
     'any', null, false, null),
    ('SE_SALE_06', 'Försäljning inom Sverige 6 %', 0.06, 'sales', 'domestic', 'none',
     'standard_rated', '05', '12', null, false, false, false, '2631', null, '3043',
     'any', null, false, null),
    ('SE_SALE_EXEMPT', 'Momsfri försäljning', 0, 'sales', 'domestic', 'none',
     'exempt', '42', null, null, false, false, false, null, null, '3999',
     'any', null, false, null),
    ('SE_SALE_REVERSE_CHARGE', 'Försäljning med omvänd skattskyldighet inom Sverige', 0, 'sales',
     'domestic', 'services', 'reverse_charge_domestic', '41', null, null, false, false, false,
     null, null, '3231', 'business', null, true, null),
    ('EU_SALE_GOODS', 'Varuförsäljning till företag i annat EU-land', 0, 'sales', 'eu', 'goods',
     'zero_rated_intra_eu', '35', null, null, false, false, true, null, null, '3106',
     'business', null, true, null),
    ('EU_SALE_SERVICES', 'Tjänsteförsäljning till företag i annat EU-land', 0, 'sales', 'eu',
     'services', 'zero_rated_intra_eu', '39', null, null, false, false, true, null, null, '3308',
     'business', null, true, null),
    ('EU_SALE_CONSUMER_25', 'Försäljning till privatperson i annat EU-land 25 %', 0.25, 'sales',
     'eu', 'none', 'standard_rated', '05', '10', null, false, false, false, '2611', null, '3041',
     'consumer', null, false, null),
    ('EU_SALE_CONSUMER_12', 'Försäljning till privatperson i annat EU-land 12 %', 0.12, 'sales',
     'eu', 'none', 'standard_rated', '05', '11', null, false, false, false, '2621', null, '3042',
     'consumer', null, false, null),
    ('EU_SALE_CONSUMER_06', 'Försäljning till privatperson i annat EU-land 6 %', 0.06, 'sales',
     'eu', 'none', 'standard_rated', '05', '12', null, false, false, false, '2631', null, '3043',
     'consumer', null, false, null),
    ('EU_TRIANGULAR_SALE', 'Trepartshandel, mellanmans försäljning', 0, 'sales', 'eu', 'goods',
     'zero_rated_intra_eu', '38', null, null, false, false, true, null, null, '3106',
     'business', null, true, null),
    ('NONEU_SALE_SERVICES', 'Tjänsteförsäljning till land utanför EU', 0, 'sales', 'non_eu',
     'services', 'zero_rated_export', '40', null, null, false, false, false, null, null, '3305',
     'any', null, true, null),
    ('EXPORT_GOODS', 'Export av varor', 0, 'sales', 'non_eu', 'goods',
     'zero_rated_export', '36', null, null, false, false, false, null, null, '3105',
     'any', null, false, null),

    ('SE_PURCHASE_25', 'Inköp inom Sverige 25 %', 0.25, 'purchase', 'domestic', 'none',
     'standard_rated', null, null, '48', false, true, false, null, '2641', '4010',
     'any', null, false, 1),
    ('SE_PURCHASE_12', 'Inköp inom Sverige 12 %', 0.12, 'purchase', 'domestic', 'none',
     'standard_rated', null, null, '48', false, true, false, null, '2641', '4010',
     'any', null, false, 1),
    ('SE_PURCHASE_06', 'Inköp inom Sverige 6 %', 0.06, 'purchase', 'domestic', 'none',
     'standard_rated', null, null, '48', false, true, false, null, '2641', '4010',
     'any', null, false, 1),
    ('SE_PURCHASE_CAR_LEASING_50', 'Leasing av personbil, halva momsen avdragsgill', 0.25,
     'purchase', 'domestic', 'services', 'standard_rated', null, null, '48', false, true, false,
     null, '2641', '5615', 'any', null, false, 0.5),
    ('PURCHASE_VAT_NOT_DEDUCTIBLE', 'Inköp utan avdragsrätt för moms', 0.25, 'purchase',
     'domestic', 'none', 'standard_rated', null, null, null, false, false, false,
     null, '2641', '6072', 'any', null, false, 0),
    ('PURCHASE_NO_VAT', 'Inköp utan moms', 0, 'purchase', 'domestic', 'none',
     'not_applicable', null, null, null, false, false, false, null, null, '6570',
     'any', null, false, null),
    ('SE_PURCHASE_RC_GOODS_25', 'Varuinköp i Sverige med omvänd skattskyldighet 25 %', 0.25,
     'purchase', 'domestic', 'goods', 'reverse_charge_domestic', '23', '30', '48', true, true,
     false, '2617', '2647', '4415', 'any', null, false, 1),
    ('SE_PURCHASE_RC_SERVICES_25', 'Tjänsteinköp i Sverige med omvänd skattskyldighet (bygg) 25 %',
     0.25, 'purchase', 'domestic', 'services', 'reverse_charge_domestic', '24', '30', '48', true,
     true, false, '2617', '2647', '4425', 'any', null, false, 1),
    ('EU_PURCHASE_GOODS_25', 'Varuinköp från annat EU-land 25 %', 0.25, 'purchase', 'eu', 'goods',
     'reverse_charge_eu', '20', '30', '48', true, true, false, '2614', '2645', '4056',
     'business', null, false, 1),
    ('EU_PURCHASE_GOODS_12', 'Varuinköp från annat EU-land 12 %', 0.12, 'purchase', 'eu', 'goods',
     'reverse_charge_eu', '20', '31', '48', true, true, false, '2624', '2645', '4057',
     'business', null, false, 1),
    ('EU_PURCHASE_GOODS_06', 'Varuinköp från annat EU-land 6 %', 0.06, 'purchase', 'eu', 'goods',
     'reverse_charge_eu', '20', '32', '48', true, true, false, '2634', '2645', '4058',
     'business', null, false, 1),
    ('EU_PURCHASE_SERVICES_25', 'Tjänsteinköp från annat EU-land 25 %', 0.25, 'purchase', 'eu',
     'services', 'reverse_charge_eu', '21', '30', '48', true, true, false, '2614', '2645', '4531',
     'business', null, false, 1),
    ('EU_PURCHASE_SERVICES_12', 'Tjänsteinköp från annat EU-land 12 %', 0.12, 'purchase', 'eu',
     'services', 'reverse_charge_eu', '21', '31', '48', true, true, false, '2624', '2645', '4532',
     'business', null, false, 1),
    ('EU_PURCHASE_SERVICES_06', 'Tjänsteinköp från annat EU-land 6 %', 0.06, 'purchase', 'eu',
     'services', 'reverse_charge_eu', '21', '32', '48', true, true, false, '2634', '2645', '4533',
     'business', null, false, 1),
    ('EU_TRIANGULAR_PURCHASE', 'Trepartshandel, mellanmans inköp', 0, 'purchase', 'eu', 'goods',
     'zero_rated_intra_eu', '37', null, null, false, false, false, null, null, '4010',
     'business', null, false, null),
    ('NONEU_PURCHASE_SERVICES_25', 'Tjänsteinköp från land utanför EU 25 %', 0.25, 'purchase',
     'non_eu', 'services', 'reverse_charge_non_eu', '22', '30', '48', true, true, false,
     '2614', '2645', '4535', 'business', null, false, 1),
    ('NONEU_PURCHASE_SERVICES_12', 'Tjänsteinköp från land utanför EU 12 %', 0.12, 'purchase',
     'non_eu', 'services', 'reverse_charge_non_eu', '22', '31', '48', true, true, false,
     '2624', '2645', '4536', 'business', null, false, 1),
    ('NONEU_PURCHASE_SERVICES_06', 'Tjänsteinköp från land utanför EU 6 %', 0.06, 'purchase',
     'non_eu', 'services', 'reverse_charge_non_eu', '22', '32', '48', true, true, false,
     '2634', '2645', '4537', 'business', null, false, 1),
    ('IMPORT_GOODS_25', 'Import av varor 25 %', 0.25, 'purchase', 'non_eu', 'goods',
     'import_', '50', '60', '48', true, true, false, '2615', '2645', '4545',
     'any', null, false, 1),
    ('IMPORT_GOODS_12', 'Import av varor 12 %', 0.12, 'purchase', 'non_eu', 'goods',
     'import_', '50', '61', '48', true, true, false, '2625', '2645', '4546',
     'any', null, false, 1),
    ('IMPORT_GOODS_06', 'Import av varor 6 %', 0.06, 'purchase', 'non_eu', 'goods',
     'import_', '50', '62', '48', true, true, false, '2635', '2645', '4547',
     'any', null, false, 1),

    ('OWN_CONTRIBUTION', 'Insättning utanför momsen', 0, 'none', 'domestic', 'none',
     'not_applicable', null, null, null, false, false, false, null, null, '2018',
     'any', 'money_in', false, null),
    ('OWN_WITHDRAWAL', 'Uttag utanför momsen', 0, 'none', 'domestic', 'none',
     'not_applicable', null, null, null, false, false, false, null, null, '2013',
     'any', 'money_out', false, null)
  ) as p (code, name, rate, direction, region, supply, treatment, base_box, vat_box, input_box,
          rc, deductible, eu, output_number, input_number, default_number,
          customer, applies_to, liable, ratio)
  left join public.accounts output_account
    on output_account.business_id = new.id and output_account.account_number = p.output_number
  left join public.accounts input_account
    on input_account.business_id = new.id and input_account.account_number = p.input_number
  left join public.accounts default_account
    on default_account.business_id = new.id and default_account.account_number = p.default_number;

  return null;
end
$$;

revoke all on function public.setup_new_business() from public, anon, authenticated;

create trigger businesses_setup
  after insert on public.businesses
  for each row execute function public.setup_new_business();
