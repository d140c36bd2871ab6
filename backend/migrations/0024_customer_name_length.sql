-- A customer's name is held to the length a company name may have, so that no picker, list or
-- invoice has to make room for a page of text. Characters are counted as composed (an "å"
-- written as "a" and a ring counts once); a name stored before stays readable and is refused
-- only when it is written again.

create function public.refuse_overlong_customer_name() returns trigger
language plpgsql
set search_path = ''
as $$
begin
  if char_length(normalize(btrim(new.name), NFC)) > 200
     and (tg_op = 'INSERT' or new.name is distinct from old.name) then
    raise exception 'Kundnamnet är för långt. Det får vara högst 200 tecken.'
      using errcode = 'P0001', hint = 'telmora.refusal';
  end if;
  return new;
end
$$;

create trigger customers_name_length
  before insert or update of name on public.customers
  for each row execute function public.refuse_overlong_customer_name();
