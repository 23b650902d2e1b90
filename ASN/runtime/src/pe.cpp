// Element life cycle: allocation, release by owner count, deep copy and child lists.
#include <cstdlib>
#include <cstring>

#include "asn1rt/last_error.h"
#include "asn1rt/pe.h"
#include "runtime_internal.h"

namespace asn1rt {

using namespace detail;

PE* pe_alloc(uint8_t cls, uint8_t form, uint16_t tag) {
    auto* pe = static_cast<PE*>(std::calloc(1, sizeof(PE)));
    if (pe == nullptr) {
        note_nomem();
        return nullptr;
    }
    pe->cls = cls;
    pe->form = form;
    pe->tag = tag;
    return pe;
}

int pe_free(PE* pe) {
    if (pe == nullptr) return 0;
    if (pe->extra_owners > 0) {
        --pe->extra_owners;
        return 0;
    }
    switch (pe->form) {
        case PE_FORM_CONS:
            for (PE* child = pe->cons; child != nullptr;) {
                PE* next = child->next;
                // A child kept alive by another owner must not keep a link into this
                // list once the list is gone.
                if (child->extra_owners > 0) child->next = nullptr;
                pe_free(child);
                child = next;
            }
            break;
        case PE_FORM_FILE:
            if (!pe->borrowed) file_record_release(pe->file);
            break;
        default:
            if (!pe->borrowed) std::free(pe->prim);
            break;
    }
    std::free(pe);
    return 0;
}

namespace {

// A new temporary file holding a copy of `src`'s file, as a file record of its own.
FileRecord* copy_file_record(const FileRecord* src) {
    TempFile tmp;
    if (!tmp.create()) {
        note_file_error();
        return nullptr;
    }
    Fd out(open_write(tmp.path()));
    if (!out.Valid()) {
        note_file_error();
        return nullptr;
    }
    bool ok = file_for_each_block(src->path, 0, [&](const uint8_t* p, size_t n) {
        return qvt::win::WriteAll(out.Get(), p, n);
    });
    if (!ok || !out.Close()) {
        note_file_error();
        return nullptr;
    }
    FileRecord* rec = file_record_new(tmp.path(), true);
    if (rec != nullptr) tmp.release();
    return rec;
}

}  // namespace

PE* pe_cpy(const PE* pe) {
    if (pe == nullptr) {
        note_param();
        return nullptr;
    }
    PE* copy = pe_alloc(pe->cls, pe->form, pe->tag);
    if (copy == nullptr) return nullptr;
    copy->len = pe->len;
    copy->count = pe->count;
    copy->position = pe->position;
    copy->kind = pe->kind;
    switch (pe->form) {
        case PE_FORM_CONS: {
            PE** tail = &copy->cons;
            for (const PE* child = pe->cons; child != nullptr; child = child->next) {
                PE* c = pe_cpy(child);
                if (c == nullptr) {
                    pe_free(copy);
                    return nullptr;
                }
                *tail = c;
                tail = &c->next;
                copy->last = c;
            }
            break;
        }
        case PE_FORM_FILE:
            if (pe->file == nullptr) break;
            copy->file = copy_file_record(pe->file);
            if (copy->file == nullptr) {
                pe_free(copy);
                return nullptr;
            }
            break;
        default:
            if (pe->prim == nullptr) break;
            copy->prim = dup_bytes(pe->prim, pe->len);
            if (copy->prim == nullptr) {
                note_nomem();
                copy->error = PE_ERR_NOMEM;
                pe_free(copy);
                return nullptr;
            }
            break;
    }
    return copy;
}

int pe_seq_add(PE* parent, PE* child) {
    if (parent == nullptr || child == nullptr) {
        note_param();
        return -1;
    }
    if (parent->form != PE_FORM_CONS) {
        parent->error = PE_ERR_NOT_CONS;
        note_param();
        return -1;
    }
    // The remembered last child makes appending constant time; a list built some other
    // way (no remembered child, or one that is no longer last) is walked once.
    PE* last = parent->last;
    if (last == nullptr || last->next != nullptr) {
        last = parent->cons;
        int32_t position = 0;
        for (PE* c = parent->cons; c != nullptr; c = c->next) {
            c->position = position++;
            last = c;
        }
    }
    child->next = nullptr;
    child->position = last != nullptr ? last->position + 1 : 0;
    if (last != nullptr) {
        last->next = child;
    } else {
        parent->cons = child;
    }
    parent->last = child;
    return 0;
}

int pe_set_add(PE* parent, PE* child) {
    if (parent == nullptr || child == nullptr) {
        note_param();
        return -1;
    }
    if (parent->form != PE_FORM_CONS) {
        parent->error = PE_ERR_NOT_CONS;
        note_param();
        return -1;
    }
    for (PE** link = &parent->cons; *link != nullptr; link = &(*link)->next) {
        PE* old = *link;
        if (pe_same_tag(old->cls, old->tag, child->cls, child->tag)) {
            child->next = old->next;
            child->position = old->position;
            *link = child;
            if (parent->last == old) parent->last = child;
            old->next = nullptr;
            pe_free(old);
            return 0;
        }
    }
    return pe_seq_add(parent, child);
}

}  // namespace asn1rt
