-- Receipt and invoice files live in one private bucket. Every object path begins
-- with its owner's user id, and a user reaches only the objects under that folder.

insert into storage.buckets (id, name, public)
values ('bookkeeping-documents', 'bookkeeping-documents', false)
on conflict (id) do nothing;

create policy bookkeeping_documents_select on storage.objects for select to authenticated
  using (bucket_id = 'bookkeeping-documents'
         and (storage.foldername(name))[1] = (select auth.uid()::text));
create policy bookkeeping_documents_insert on storage.objects for insert to authenticated
  with check (bucket_id = 'bookkeeping-documents'
              and (storage.foldername(name))[1] = (select auth.uid()::text));
create policy bookkeeping_documents_update on storage.objects for update to authenticated
  using (bucket_id = 'bookkeeping-documents'
         and (storage.foldername(name))[1] = (select auth.uid()::text))
  with check (bucket_id = 'bookkeeping-documents'
              and (storage.foldername(name))[1] = (select auth.uid()::text));
create policy bookkeeping_documents_delete on storage.objects for delete to authenticated
  using (bucket_id = 'bookkeeping-documents'
         and (storage.foldername(name))[1] = (select auth.uid()::text));
