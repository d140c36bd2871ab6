-- Limits of the local backend's API: a statement of an API request ends after 8 s (the
-- gateway logs in as authenticator and switches role per request, so the setting belongs to
-- that login), and sign-in failures and e-mailed link requests are counted here, per address
-- and per client address, so that a restart of the gateway keeps them.

alter role authenticator set statement_timeout = '8s';

create table auth.rate_limit_events (
  id bigserial primary key,
  kind text not null check (kind in ('password', 'link')),
  key text not null,
  created_at timestamptz not null default now()
);
create index rate_limit_events_key_idx on auth.rate_limit_events (kind, key, created_at);
