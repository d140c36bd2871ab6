-- How a password is kept: bcrypt at one cost, for every password set (auth.create_user, the
-- lifecycle's set-password) and for the gateway's check of an unknown address, which takes as
-- long as a real one. auth.create_user is made again on it.
create function auth.password_hash(_password text) returns text
language sql volatile
set search_path = ''
as $$
  select extensions.crypt(_password, extensions.gen_salt('bf', 10))
$$;
revoke all on function auth.password_hash(text) from public;

create or replace function auth.create_user(_email text, _password text, _confirmed boolean default true)
returns uuid
language sql volatile
set search_path = ''
as $$
  insert into auth.users (email, encrypted_password, email_confirmed_at)
  values (_email,
          case when _password is null then null else auth.password_hash(_password) end,
          case when _confirmed then now() end)
  returning id
$$;
