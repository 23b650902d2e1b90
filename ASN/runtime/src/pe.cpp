// Element life cycle: allocation, release by owner count, deep copy and child lists.
#include <cstdlib>
#include <cstring>

#include "asn1rt/arena.h"
#include "asn1rt/last_error.h"
#include "asn1rt/pe.h"
#include "runtime_internal.h"

namespace asn1rt {

using namespace detail;

namespace detail {

PE* pe_alloc_with_room(uint8_t cls, uint8_t form, uint16_t tag, size_t room, Arena* arena) {
    void* memory =
        arena != nullptr ? arena->allocate(sizeof(PE) + room) : std::malloc(sizeof(PE) + room);
    if (memory == nullptr) {
        if (arena == nullptr) note_nomem();
        return nullptr;
    }
    auto* pe = static_cast<PE*>(memory);
    std::memset(pe, 0, sizeof(PE));  // the room behind is filled by the caller
    pe->cls = cls;
    pe->form = form;
    pe->tag = tag;
    pe->in_arena = arena != nullptr ? 1 : 0;
    return pe;
}

}  // namespace detail

PE* pe_alloc(uint8_t cls, uint8_t form, uint16_t tag, Arena* arena) {
    return pe_alloc_with_room(cls, form, tag, 0, arena);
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
    if (!pe->in_arena) std::free(pe);
    return 0;
}

namespace {

// A new temporary file holding a copy of `src`'s file, as a file record of its own. A range
// of a source file is never written to: the copy is a new record of the same range.
FileRecord* copy_file_record(const FileRecord* src) {
    if (src->source != nullptr) return file_record_range(src->source, src->offset, src->length);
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
    bool ok = record_for_each_block(
        src, 0, [&](const uint8_t* p, size_t n) { return qvt::win::WriteAll(out.Get(), p, n); });
    if (!ok || !out.Close()) {
        note_file_error();
        return nullptr;
    }
    FileRecord* rec = file_record_new(tmp.path(), true);
    if (rec != nullptr) tmp.release();
    return rec;
}

// A deep copy in the arena (or on the C heap); a file-form element copies its file, or
// with `share_files` shares its record.
PE* copy_element(const PE* pe, Arena* arena, bool share_files) {
    if (pe == nullptr) {
        note_param();
        return nullptr;
    }
    const bool inline_contents =
        pe->form != PE_FORM_CONS && pe->form != PE_FORM_FILE && pe->prim != nullptr;
    PE* copy = pe_alloc_with_room(pe->cls, pe->form, pe->tag, inline_contents ? pe->len : 0, arena);
    if (copy == nullptr) return nullptr;
    copy->len = pe->len;
    copy->count = pe->count;
    copy->position = pe->position;
    copy->kind = pe->kind;
    switch (pe->form) {
        case PE_FORM_CONS: {
            PE** tail = &copy->cons;
            for (const PE* child = pe->cons; child != nullptr; child = child->next) {
                PE* c = copy_element(child, arena, share_files);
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
            if (share_files) {
                copy->file = pe->file;
                ++copy->file->users;
                break;
            }
            copy->file = copy_file_record(pe->file);
            if (copy->file == nullptr) {
                pe_free(copy);
                return nullptr;
            }
            break;
        default:
            if (!inline_contents) break;
            copy->prim = reinterpret_cast<uint8_t*>(copy + 1);
            copy->borrowed = 1;
            if (pe->len > 0) std::memcpy(copy->prim, pe->prim, pe->len);
            break;
    }
    return copy;
}

}  // namespace

PE* pe_cpy(const PE* pe, Arena* arena) { return copy_element(pe, arena, false); }

PE* pe_cpy_out(const PE* pe) { return copy_element(pe, nullptr, true); }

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
