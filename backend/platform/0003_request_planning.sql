-- How the local backend's API plans its reads. They are short: compiling one with JIT took
-- longer than running it (over a second for a year of a busy ledger). And a year's lines grouped
-- per voucher or per account and month should fit in memory instead of spilling to disk. Like
-- the statement timeout, the settings belong to the role the gateway logs in as.
alter role authenticator set jit = off;
alter role authenticator set work_mem = '32MB';
