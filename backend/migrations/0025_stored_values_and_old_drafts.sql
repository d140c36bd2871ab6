-- Rows stored before a rule held keep what they hold until the owner changes it, and an old
-- draft that cannot be sent as stored says how to mend it.

-- ---------------------------------------------------------------------------
-- Receipts: a negative amount is refused where it is written anew. An update that writes a
-- stored amount again unchanged (a form saving its other fields) keeps it; booking refuses it
-- all the same.

create or replace function public.receipt_amounts_not_negative() returns trigger
language plpgsql
set search_path = ''
as $$
begin
  if (new.gross_amount < 0 and (tg_op = 'INSERT' or new.gross_amount is distinct from old.gross_amount))
     or (new.net_amount < 0 and (tg_op = 'INSERT' or new.net_amount is distinct from old.net_amount))
     or (new.vat_amount < 0 and (tg_op = 'INSERT' or new.vat_amount is distinct from old.vat_amount)) then
    raise exception 'Ett kvitto kan inte ha ett negativt belopp. Ange beloppet utan minustecken och välj riktning.'
      using errcode = 'P0001', hint = 'telmora.refusal';
  end if;
  return new;
end
$$;

-- ---------------------------------------------------------------------------
-- Sending: as before, with the refusal of a line's VAT naming the remedy.

create or replace function public.invoices_guard() returns trigger
language plpgsql
security definer
set search_path = ''
as $$
declare
  _owner uuid;
  _subtotal numeric;
  _vat numeric;
  _total numeric;
  _consistent boolean;
  _wrong_vat integer;
begin
  if tg_op = 'INSERT' then
    if new.status <> 'draft' then
      raise exception 'Fakturan måste skapas som utkast' using errcode = 'P0001', hint = 'telmora.refusal';
    end if;
    return new;
  end if;

  if tg_op = 'DELETE' then
    if old.status <> 'draft' then
      raise exception 'Fakturan är % och kan inte tas bort', public.invoice_status_word(old.status)
        using errcode = 'P0001', hint = 'telmora.refusal';
    end if;
    return old;
  end if;

  if old.status = 'draft' then
    if new.status = 'draft' then
      return new;
    end if;
    if new.status = 'paid' then
      raise exception 'Endast skickade fakturor kan markeras som betalda'
        using errcode = 'P0001', hint = 'telmora.refusal';
    end if;
    -- draft to sent. The stored PDF stays locked until the send commits: a removal waits and
    -- then finds the invoice sent, and a removal that came first leaves nothing to send.
    select b.owner_id into _owner from public.businesses b where b.id = new.business_id;
    if new.pdf_storage_path is null
       or (storage.foldername(new.pdf_storage_path))[1] is distinct from _owner::text then
      raise exception 'Fakturan kan inte skickas utan en lagrad PDF' using errcode = 'P0001', hint = 'telmora.refusal';
    end if;
    perform 1 from storage.objects o
     where o.bucket_id = 'bookkeeping-documents' and o.name = new.pdf_storage_path
    for share;
    if not found then
      raise exception 'Fakturan kan inte skickas utan en lagrad PDF' using errcode = 'P0001', hint = 'telmora.refusal';
    end if;
    if new.paid_at is not null or new.voucher_id is not null or new.transaction_id is not null then
      raise exception 'Fakturan kan inte skickas med en betalning' using errcode = 'P0001', hint = 'telmora.refusal';
    end if;
    -- Each line's VAT is its net at its rate, rounded to öre, as the invoice was drawn. A
    -- draft saved before the editor rounded so is never sent with its old VAT, nor with VAT
    -- worked out here behind the owner's back: saving it again draws every line anew.
    select min(l.line_no) into _wrong_vat from public.invoice_lines l
    where l.invoice_id = new.id and l.vat_amount <> round(l.net_amount * l.vat_rate, 2);
    if _wrong_vat is not null then
      raise exception 'Fakturan kan inte skickas: momsen på rad % stämmer inte med radens nettobelopp gånger momssatsen. Öppna utkastet med Redigera och spara det igen, så räknas momsen om.',
        _wrong_vat using errcode = 'P0001', hint = 'telmora.refusal';
    end if;
    select coalesce(sum(l.net_amount), 0), coalesce(sum(l.vat_amount), 0), coalesce(sum(l.total), 0),
           coalesce(bool_and(l.total = l.net_amount + l.vat_amount), true)
      into _subtotal, _vat, _total, _consistent
    from public.invoice_lines l where l.invoice_id = new.id;
    if not _consistent or new.subtotal <> _subtotal or new.vat_total <> _vat or new.total <> _total
       or new.total <> new.subtotal + new.vat_total then
      raise exception 'Fakturan kan inte skickas: summorna stämmer inte med raderna'
        using errcode = 'P0001', hint = 'telmora.refusal';
    end if;
    return new;
  end if;

  -- Sent or paid. The creator changes only as its user is removed: the foreign key's set-null,
  -- after which that user is gone.
  if new.created_by is distinct from old.created_by
     and (new.created_by is not null
          or exists (select 1 from auth.users u where u.id = old.created_by)) then
    raise exception 'Fakturan är % och kan inte ändras', public.invoice_status_word(old.status)
      using errcode = 'P0001', hint = 'telmora.refusal';
  end if;
  if (to_jsonb(new) - 'created_by') = (to_jsonb(old) - 'created_by') then
    return new;
  end if;
  if old.status = 'sent' and new.status = 'paid' then
    if old.voucher_id is null and old.transaction_id is null and new.paid_at is not null
       and new.transaction_id is not null
       and (to_jsonb(new) - array['status', 'paid_at', 'voucher_id', 'transaction_id'])
           = (to_jsonb(old) - array['status', 'paid_at', 'voucher_id', 'transaction_id'])
       and exists (select 1 from public.vouchers v
                   where v.id = new.voucher_id and v.source_type = 'invoice' and v.source_id = old.id) then
      return new;
    end if;
    raise exception 'Fakturan markeras som betald när betalningen bokförs'
      using errcode = 'P0001', hint = 'telmora.refusal';
  end if;
  raise exception 'Fakturan är % och kan inte ändras', public.invoice_status_word(old.status)
    using errcode = 'P0001', hint = 'telmora.refusal';
end
$$;

