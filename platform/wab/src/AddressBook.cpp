// The address-book objects over the contact store, and the library's entry point WABOpen.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "RecipientDialog.h"
#include "com/com_ptr.h"
#include "com/server.h"
#include "log/QvtLog.h"
#include "wab/contacts.h"
#include "wab/wabapi.h"

namespace qvt::wab {
namespace {

using qvt::com::ComPtr;

// Exposes the contact store through MAPI-style COM objects. WABOpen creates one Heap and shares it
// between an address book and an allocator object, and whatever the address book opens later holds
// the same Heap. OpenEntry turns an entry identifier into a container, distribution list or mail
// user, containers hand out tables, and Address runs the recipient dialog. Property requests end
// in GetPropsOf, which builds its answer inside that Heap, so callers release results through the
// FreeBuffer of the object that came from the same WABOpen call. Contacts are read from files when
// an entry or a table is opened, and the objects keep copies.
constexpr char kLogTag[] = "QVTWAB";
// kLogTag is passed as a template argument, so it has to be a named array with static storage; a
// string literal cannot stand there.
constexpr qvt::win::GuardCodes<HRESULT> kGuard =
    qvt::win::HResultGuard(LogGuardFailure<kLogTag>, MAPI_E_CALL_FAILED);

// Interface identifiers of the address book's objects (those of the MAPI interfaces).
constexpr IID IID_IMAPIProp = qvt::com::MakeGuid("{00020303-0000-0000-C000-000000000046}");
constexpr IID IID_IMAPITable = qvt::com::MakeGuid("{00020301-0000-0000-C000-000000000046}");
constexpr IID IID_IMAPIContainer = qvt::com::MakeGuid("{0002030B-0000-0000-C000-000000000046}");
constexpr IID IID_IABContainer = qvt::com::MakeGuid("{0002030D-0000-0000-C000-000000000046}");
constexpr IID IID_IDistList = qvt::com::MakeGuid("{0002030E-0000-0000-C000-000000000046}");
constexpr IID IID_IMailUser = qvt::com::MakeGuid("{00020307-0000-0000-C000-000000000046}");
constexpr IID IID_IAddrBook = qvt::com::MakeGuid("{00020309-0000-0000-C000-000000000046}");
constexpr IID IID_IWABObject = qvt::com::MakeGuid("{DFE1E2F1-8E7A-4C3B-9C2D-5A1B3E4F6071}");

// ---- Memory ------------------------------------------------------------------------------------

// The allocations handed out: each root with the blocks tied to it. A pointer that is not a
// live root is refused, never freed.
class Heap {
public:
    // A request for zero bytes still takes one, so it yields a pointer of its own that can serve
    // as a root. The block is zero-filled by make_unique and becomes the first element of the
    // root's vector, ahead of whatever AllocateMore ties to it.
    void* Allocate(size_t size) {
        auto block = std::make_unique<std::byte[]>(size == 0 ? 1 : size);
        void* root = block.get();
        const std::lock_guard lock(mutex_);
        roots_[root].push_back(std::move(block));
        return root;
    }
    // Ties a further block to a live root, to be released with it. With an unknown root the result
    // is null and the new block is released on return. The pointer returned is not a key of
    // roots_, so it can be neither passed to Free nor used as the root of another call.
    void* AllocateMore(size_t size, void* root) {
        auto block = std::make_unique<std::byte[]>(size == 0 ? 1 : size);
        void* more = block.get();
        const std::lock_guard lock(mutex_);
        const auto found = roots_.find(root);
        if (found == roots_.end()) {
            return nullptr;
        }
        found->second.push_back(std::move(block));
        return more;
    }
    bool Free(void* root) {
        // Declared before the lock, so it is destroyed after it: the blocks are released once the
        // mutex is free again, and other threads don't wait for that.
        std::vector<std::unique_ptr<std::byte[]>> blocks;
        const std::lock_guard lock(mutex_);
        const auto found = roots_.find(root);
        if (found == roots_.end()) {
            return false;
        }
        blocks = std::move(found->second);
        roots_.erase(found);
        return true;
    }

private:
    std::mutex mutex_;
    // Keyed by the address of the root block. The vector owns that block and those tied to it, so
    // erasing the entry ends them together.
    std::map<void*, std::vector<std::unique_ptr<std::byte[]>>> roots_;
};

// Fills one property array, allocated with everything it points to as one root of the heap.
class PropertyArray {
public:
    // There is no destructor that frees the array: the root stays in the heap and belongs to
    // whoever receives get(). A count of zero still gives a non-null pointer, because Allocate
    // rounds zero bytes up to one.
    PropertyArray(Heap& heap, size_t count)
        : heap_(heap),
          values_(static_cast<SPropValue*>(heap.Allocate(sizeof(SPropValue) * count))),
          count_(count) {
        std::memset(values_, 0, sizeof(SPropValue) * count);
    }
    SPropValue* get() const { return values_; }
    size_t size() const { return count_; }

    void Long(size_t i, ULONG tag, LONG value) {
        values_[i].ulPropTag = tag;
        values_[i].Value.l = value;
    }
    // Keeps the property's identifier but replaces its type with PT_ERROR, so the reader knows to
    // look at Value.err and not at the type it asked for.
    void Error(size_t i, ULONG tag, SCODE error) {
        values_[i].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tag));
        values_[i].Value.err = error;
    }
    void String(size_t i, ULONG tag, std::string_view text) {
        values_[i].ulPropTag = tag;
        values_[i].Value.lpszA = Copy(text, true);
    }
    // The length travels in cb, so no terminator is added and the bytes may contain zeros.
    void Binary(size_t i, ULONG tag, std::string_view bytes) {
        values_[i].ulPropTag = tag;
        values_[i].Value.bin = {static_cast<ULONG>(bytes.size()),
                                reinterpret_cast<LPBYTE>(Copy(bytes, false))};
    }
    // Uses one block for the pointer array and one for each string, all tied to the same root, so
    // freeing the property array releases them as well.
    void Strings(size_t i, ULONG tag, const std::vector<std::string>& texts) {
        values_[i].ulPropTag = tag;
        auto* array = static_cast<LPSTR*>(More(sizeof(LPSTR) * texts.size()));
        for (size_t k = 0; k < texts.size(); ++k) {
            array[k] = Copy(texts[k], true);
        }
        values_[i].Value.MVszA = {static_cast<ULONG>(texts.size()), array};
    }
    void Binaries(size_t i, ULONG tag, const std::vector<std::string>& values) {
        values_[i].ulPropTag = tag;
        auto* array = static_cast<SBinary*>(More(sizeof(SBinary) * values.size()));
        for (size_t k = 0; k < values.size(); ++k) {
            array[k] = {static_cast<ULONG>(values[k].size()),
                        reinterpret_cast<LPBYTE>(Copy(values[k], false))};
        }
        values_[i].Value.MVbin = {static_cast<ULONG>(values.size()), array};
    }

private:
    // values_ is the root here, which is why it must not be freed while properties are still being
    // filled in.
    void* More(size_t size) { return heap_.AllocateMore(size, values_); }
    char* Copy(std::string_view bytes, bool terminate) {
        char* out = static_cast<char*>(More(bytes.size() + (terminate ? 1 : 0)));
        std::memcpy(out, bytes.data(), bytes.size());
        if (terminate) {
            out[bytes.size()] = '\0';
        }
        return out;
    }

    Heap& heap_;
    SPropValue* values_;
    size_t count_;
};

// ---- Entries -----------------------------------------------------------------------------------

// An entry identifier: one letter for the kind, then the UID. The container's is empty.
std::string EntryIdOf(const Contact& contact) {
    // A person with UID "ab-1" gets "Pab-1" and a list with the same UID "Lab-1". OpenEntry drops
    // the first letter to find the contact and then compares the whole identifier, so a change of
    // format here must be matched there.
    return (contact.kind == Contact::Kind::List ? "L" : "P") + contact.uid;
}

ULONG ObjectTypeOf(const Contact& contact) {
    return contact.kind == Contact::Kind::List ? MAPI_DISTLIST : MAPI_MAILUSER;
}

EntryRow RowOf(const Contact& contact) {
    return {EntryIdOf(contact), contact.name, ObjectTypeOf(contact)};
}

// The value of PR_USER_X509_CERTIFICATE for one certificate: the default flag and the
// thumbprint, each as an entry {tag, length with the 4-byte header, data}, little-endian.
std::string CertificateValue(const ContactCertificate& certificate) {
    std::string value;
    // Writes one entry, low byte first. The length counts the header: the one-byte default flag
    // gives 5, written as 05 00, and a 20-byte SHA-1 thumbprint gives 24, written as 18 00. Both
    // entries together take 29 bytes.
    const auto entry = [&value](USHORT tag, std::string_view data) {
        const size_t length = data.size() + 4;
        value.push_back(static_cast<char>(tag & 0xFF));
        value.push_back(static_cast<char>(tag >> 8));
        value.push_back(static_cast<char>(length & 0xFF));
        value.push_back(static_cast<char>(length >> 8));
        value.append(data);
    };
    entry(CERT_TAG_DEFAULT, std::string(1, certificate.isDefault ? '\1' : '\0'));
    entry(CERT_TAG_THUMBPRINT, Thumbprint(certificate.der));
    return value;
}

// Answers the properties asked for of one entry, in order; a tag the entry does not have
// is answered as an error value.
HRESULT GetPropsOf(Heap& heap, const Contact* contact, const EntryRow& row, LPSPropTagArray tags,
                   ULONG* count, LPSPropValue* values) {
    // A null tag list is refused; it is not taken as a request for all properties. The outputs are
    // left untouched in that case.
    if (tags == nullptr || count == nullptr || values == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    // One slot per requested tag, so that the answer at index i belongs to tag i even when some
    // tags have no value.
    PropertyArray out(heap, tags->cValues);
    bool errors = false;
    for (size_t i = 0; i < tags->cValues; ++i) {
        const ULONG tag = tags->aulPropTag[i];
        // Whole tags are compared, type included. The same property identifier asked for with
        // another type therefore falls through to the error branch.
        if (tag == PR_ENTRYID) {
            out.Binary(i, tag, row.entryId);
        } else if (tag == PR_OBJECT_TYPE) {
            out.Long(i, tag, static_cast<LONG>(row.objectType));
        } else if (tag == PR_DISPLAY_NAME) {
            out.String(i, tag, row.name);
        } else if (tag == PR_CONTACT_EMAIL_ADDRESSES && contact != nullptr &&
                   !contact->emails.empty()) {
            out.Strings(i, tag, contact->emails);
        } else if (tag == PR_EMAIL_ADDRESS && contact != nullptr && !contact->emails.empty()) {
            // The single address is the first in the contact's file; the multi-valued property
            // above returns them all in the same order.
            out.String(i, tag, contact->emails.front());
        } else if (tag == PR_USER_X509_CERTIFICATE && contact != nullptr &&
                   !contact->certificates.empty()) {
            std::vector<std::string> certificates;
            for (const ContactCertificate& certificate : contact->certificates) {
                certificates.push_back(CertificateValue(certificate));
            }
            out.Binaries(i, tag, certificates);
        } else {
            out.Error(i, tag, MAPI_E_NOT_FOUND);
            errors = true;
        }
    }
    *count = static_cast<ULONG>(out.size());
    *values = out.get();
    // A missing property is a warning, not a failure: the array has been handed over and the
    // caller has to free it in both cases.
    return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
}

// ---- Objects -----------------------------------------------------------------------------------

template <class T, class... A>
HRESULT Create(REFIID riid, void** out, A&&... args) {
    return qvt::com::ComObject<T, false>::CreateInstance(nullptr, riid, out,
                                                         std::forward<A>(args)...);
}

// A cursor over rows fixed at construction. Entries added or removed later don't show up until a
// new table is made. The cursor stays between 0 and rows_.size(), and the latter means past the
// last row.
class Table : public IMAPITable {
public:
    using Interfaces = qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IMAPITable, IMAPITable>>;

    Table(std::shared_ptr<Heap> heap, std::vector<EntryRow> rows)
        : heap_(std::move(heap)), rows_(std::move(rows)) {}

    STDMETHODIMP SetColumns(LPSPropTagArray tags, ULONG) override {
        if (tags == nullptr) {
            return MAPI_E_INVALID_PARAMETER;
        }
        // The tags are copied, so the caller may release its array after the call. The cursor does
        // not move, and rows read from now on have their properties in this order.
        columns_.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
        return S_OK;
    }
    STDMETHODIMP SeekRow(BOOKMARK origin, LONG count, LONG* sought) override {
        LONG start = 0;
        if (origin == BOOKMARK_CURRENT) {
            start = static_cast<LONG>(cursor_);
        } else if (origin == BOOKMARK_END) {
            start = static_cast<LONG>(rows_.size());
        } else if (origin != BOOKMARK_BEGINNING) {
            return MAPI_E_INVALID_PARAMETER;
        }
        // The sum is taken in 64 bits so that a large count cannot overflow a LONG, then limited
        // to the table. With 10 rows, the cursor at 4 and a count of -6, the sum is -2, the cursor
        // goes to 0 and sought reports -4.
        const int64_t target =
            std::clamp<int64_t>(int64_t{start} + count, 0, static_cast<int64_t>(rows_.size()));
        cursor_ = static_cast<size_t>(target);
        if (sought != nullptr) {
            *sought = static_cast<LONG>(target - start);
        }
        return S_OK;
    }
    STDMETHODIMP QueryRows(LONG count, ULONG, LPSRowSet* rows) override {
        return qvt::win::Guard(kGuard, [&]() -> HRESULT {
            if (rows == nullptr || count < 0) {
                return MAPI_E_INVALID_PARAMETER;
            }
            // The subtraction cannot wrap because the cursor never passes rows_.size(). With 10
            // rows, the cursor at 8 and a count of 5, n is 2; at the end n is 0 and the caller
            // gets a set without rows.
            const size_t n = std::min(static_cast<size_t>(count), rows_.size() - cursor_);
            // Room for at least one row is taken, so even an empty set is as large as a header
            // with one SRow behind it.
            auto* set = static_cast<SRowSet*>(
                heap_->Allocate(offsetof(SRowSet, aRow) + sizeof(SRow) * std::max<size_t>(n, 1)));
            set->cRows = static_cast<ULONG>(n);
            SizedColumns columns(columns_);
            for (size_t i = 0; i < n; ++i, ++cursor_) {
                ULONG values = 0;
                LPSPropValue props = nullptr;
                // The result can be ignored: the arguments are non-null, so the call returns
                // success or the warning about missing properties. Each call makes a root of its
                // own, so the caller frees the property array of each row as well as the set.
                GetPropsOf(*heap_, nullptr, rows_[cursor_], columns.get(), &values, &props);
                set->aRow[i] = {0, values, props};
            }
            *rows = set;
            return S_OK;
        });
    }

private:
    // A tag array built from the table's columns.
    struct SizedColumns {
        // Reproduces the layout of a tag array, a count followed by the tags, in one vector of
        // ULONG. The default columns become {3, PR_ENTRYID, PR_DISPLAY_NAME, PR_OBJECT_TYPE}.
        explicit SizedColumns(const std::vector<ULONG>& tags) : storage(tags.size() + 1) {
            storage[0] = static_cast<ULONG>(tags.size());
            std::copy(tags.begin(), tags.end(), storage.begin() + 1);
        }
        // Points into storage, so it is valid only while this object lives; QueryRows keeps the
        // object for the whole loop.
        LPSPropTagArray get() { return reinterpret_cast<LPSPropTagArray>(storage.data()); }
        std::vector<ULONG> storage;
    };

    std::shared_ptr<Heap> heap_;
    std::vector<EntryRow> rows_;
    // The default columns are the three properties GetPropsOf can answer from a row alone.
    std::vector<ULONG> columns_{PR_ENTRYID, PR_DISPLAY_NAME, PR_OBJECT_TYPE};
    size_t cursor_ = 0;
};

// The rows of the entries named by UIDs, in order; members that no longer exist are left out.
std::vector<EntryRow> RowsOf(const std::vector<std::string>& uids) {
    // A UID listed twice gives two rows. A member that is itself a list becomes one row of type
    // MAPI_DISTLIST and is not expanded.
    std::vector<EntryRow> rows;
    for (const std::string& uid : uids) {
        if (const std::optional<Contact> member = ReadContact(uid)) {
            rows.push_back(RowOf(*member));
        }
    }
    return rows;
}

std::vector<EntryRow> AllRows() {
    std::vector<EntryRow> rows;
    for (const Contact& contact : ReadContacts()) {
        rows.push_back(RowOf(contact));
    }
    return rows;
}

class MailUser : public IMailUser {
public:
    using Interfaces = qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IMailUser, IMailUser>,
                                              qvt::com::InterfaceEntry<IID_IMAPIProp, IMailUser>>;

    MailUser(std::shared_ptr<Heap> heap, Contact contact)
        : heap_(std::move(heap)), contact_(std::move(contact)) {}

    STDMETHODIMP GetProps(LPSPropTagArray tags, ULONG, ULONG* count,
                          LPSPropValue* values) override {
        return qvt::win::Guard(kGuard, [&] {
            return GetPropsOf(*heap_, &contact_, RowOf(contact_), tags, count, values);
        });
    }

private:
    std::shared_ptr<Heap> heap_;
    // A copy taken when the entry was opened; later changes to the file are not seen through this
    // object.
    Contact contact_;
};

// A distribution list or the address book's container: properties and a contents table.
template <class Interface, const IID& Iid>
class Container : public Interface {
public:
    using Interfaces =
        qvt::com::InterfaceMap<qvt::com::InterfaceEntry<Iid, Interface>,
                               qvt::com::InterfaceEntry<IID_IMAPIContainer, Interface>,
                               qvt::com::InterfaceEntry<IID_IMAPIProp, Interface>>;

    Container(std::shared_ptr<Heap> heap, EntryRow row, std::optional<Contact> list)
        : heap_(std::move(heap)), row_(std::move(row)), list_(std::move(list)) {}

    STDMETHODIMP GetProps(LPSPropTagArray tags, ULONG, ULONG* count,
                          LPSPropValue* values) override {
        return qvt::win::Guard(
            kGuard, [&] { return GetPropsOf(*heap_, nullptr, row_, tags, count, values); });
    }
    STDMETHODIMP GetContentsTable(ULONG, LPMAPITABLE* table) override {
        return qvt::win::Guard(kGuard, [&]() -> HRESULT {
            if (table == nullptr) {
                return MAPI_E_INVALID_PARAMETER;
            }
            // Rows are read from the store on each call, so a new table reflects the present
            // files. For a list, however, the member UIDs are those read when the list was opened.
            std::vector<EntryRow> rows = list_ ? RowsOf(list_->members) : AllRows();
            return Create<Table>(IID_IMAPITable, reinterpret_cast<void**>(table), heap_,
                                 std::move(rows));
        });
    }

private:
    // Shared ownership keeps the memory handed to callers alive until the last object using this
    // heap is gone. Buffers not freed by then are released with it.
    std::shared_ptr<Heap> heap_;
    EntryRow row_;
    std::optional<Contact> list_;  // none: the address book's container
};
using DistList = Container<IDistList, IID_IDistList>;
using RootContainer = Container<IABContainer, IID_IABContainer>;

class WabObject : public IWABObject {
public:
    using Interfaces = qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IWABObject, IWABObject>>;

    explicit WabObject(std::shared_ptr<Heap> heap) : heap_(std::move(heap)) {}

    STDMETHODIMP AllocateBuffer(ULONG size, LPVOID* buffer) override {
        return qvt::win::Guard(kGuard, [&]() -> HRESULT {
            if (buffer == nullptr) {
                return MAPI_E_INVALID_PARAMETER;
            }
            *buffer = heap_->Allocate(size);
            return S_OK;
        });
    }
    STDMETHODIMP AllocateMore(ULONG size, LPVOID object, LPVOID* buffer) override {
        return qvt::win::Guard(kGuard, [&]() -> HRESULT {
            if (buffer == nullptr) {
                return MAPI_E_INVALID_PARAMETER;
            }
            *buffer = heap_->AllocateMore(size, object);
            // Null comes back when the object is not a live root of this heap, for instance a
            // pointer that itself came from AllocateMore.
            return *buffer != nullptr ? S_OK : MAPI_E_INVALID_PARAMETER;
        });
    }
    STDMETHODIMP FreeBuffer(LPVOID buffer) override {
        if (buffer == nullptr) {
            return S_OK;
        }
        // Accepts pointers from AllocateBuffer as well as property arrays, row sets and address
        // lists, since all of these are roots of the shared heap. Pointers inside them are
        // refused.
        return heap_->Free(buffer) ? S_OK : MAPI_E_INVALID_PARAMETER;
    }

private:
    std::shared_ptr<Heap> heap_;
};

class AddrBook : public IAddrBook {
public:
    using Interfaces = qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IAddrBook, IAddrBook>>;

    explicit AddrBook(std::shared_ptr<Heap> heap) : heap_(std::move(heap)) {}

    STDMETHODIMP OpenEntry(ULONG size, LPENTRYID id, const IID* iid, ULONG, ULONG* type,
                           LPUNKNOWN* object) override {
        return qvt::win::Guard(kGuard, [&]() -> HRESULT {
            // A null identifier is accepted with size zero, which is how the root container is
            // asked for.
            if (type == nullptr || object == nullptr || (size != 0 && id == nullptr)) {
                return MAPI_E_INVALID_PARAMETER;
            }
            *object = nullptr;
            const std::string entryId(reinterpret_cast<const char*>(id), size);
            // Stays as it is when no branch below opens anything: the UID is malformed, its file
            // is missing or unreadable, or the letter does not match the contact's kind.
            HRESULT hr = MAPI_E_NOT_FOUND;
            ComPtr<IUnknown> opened;
            if (entryId.empty()) {
                *type = MAPI_ABCONT;
                hr = Create<RootContainer>(IID_IUnknown, reinterpret_cast<void**>(&opened), heap_,
                                           EntryRow{"", "Contacts", MAPI_ABCONT}, std::nullopt);
            } else if (std::optional<Contact> contact = ReadContact(entryId.substr(1));
                       contact && EntryIdOf(*contact) == entryId) {
                *type = ObjectTypeOf(*contact);
                if (contact->kind == Contact::Kind::List) {
                    // The row has to be built before the contact is moved into the new object.
                    EntryRow row = RowOf(*contact);
                    hr = Create<DistList>(IID_IUnknown, reinterpret_cast<void**>(&opened), heap_,
                                          std::move(row), std::move(contact));
                } else {
                    hr = Create<MailUser>(IID_IUnknown, reinterpret_cast<void**>(&opened), heap_,
                                          std::move(*contact));
                }
            }
            if (FAILED(hr)) {
                return hr;
            }
            // If the requested interface is not supported, this failure is returned and the smart
            // pointer drops the object just created.
            return opened->QueryInterface(iid != nullptr ? *iid : IID_IUnknown,
                                          reinterpret_cast<void**>(object));
        });
    }

    STDMETHODIMP Address(ULONG_PTR* uiParam, LPADRPARM parameters, LPADRLIST* list) override {
        return qvt::win::Guard(kGuard, [&]() -> HRESULT {
            if (parameters == nullptr || list == nullptr) {
                return MAPI_E_INVALID_PARAMETER;
            }
            if (parameters->cDestFields > 1) {
                return MAPI_E_NO_SUPPORT;  // one destination well is all the system asks for
            }
            *list = nullptr;
            CWnd* parent =
                uiParam != nullptr ? CWnd::FromHandle(reinterpret_cast<HWND>(*uiParam)) : nullptr;
            // Makes this library's module state current, so that the dialog template is looked up
            // in its resources. It has to come before the dialog is constructed and lasts until
            // the lambda returns.
            AFX_MANAGE_STATE(AfxGetStaticModuleState());
            RecipientDialog dialog(AllRows(), *parameters, parent);
            if (dialog.DoModal() != IDOK) {
                return MAPI_E_USER_CANCEL;
            }
            // Without an array of destination components the chosen entries are marked as MAPI_TO.
            const ULONG recipientType =
                parameters->lpulDestComps != nullptr ? parameters->lpulDestComps[0] : MAPI_TO;
            *list = ListOf(dialog.Chosen(), recipientType);
            return S_OK;
        });
    }

private:
    // The chosen entries as an address list (none chosen: no list). Each entry's properties
    // are a root of their own, freed before the list itself.
    LPADRLIST ListOf(const std::vector<EntryRow>& chosen, ULONG recipientType) {
        // Confirming with an empty well is therefore a success with a null list, while cancelling
        // returns MAPI_E_USER_CANCEL.
        if (chosen.empty()) {
            return nullptr;
        }
        // Two chosen entries make three roots: this list and one array of four properties for each
        // entry.
        auto* list = static_cast<ADRLIST*>(
            heap_->Allocate(offsetof(ADRLIST, aEntries) + sizeof(ADRENTRY) * chosen.size()));
        list->cEntries = static_cast<ULONG>(chosen.size());
        for (size_t i = 0; i < chosen.size(); ++i) {
            PropertyArray props(*heap_, 4);
            props.Binary(0, PR_ENTRYID, chosen[i].entryId);
            props.String(1, PR_DISPLAY_NAME, chosen[i].name);
            props.Long(2, PR_OBJECT_TYPE, static_cast<LONG>(chosen[i].objectType));
            props.Long(3, PR_RECIPIENT_TYPE, static_cast<LONG>(recipientType));
            list->aEntries[i] = {0, static_cast<ULONG>(props.size()), props.get()};
        }
        return list;
    }

    std::shared_ptr<Heap> heap_;
};

}  // namespace
}  // namespace qvt::wab

extern "C" __attribute__((visibility("default"))) HRESULT WABOpen(LPADRBOOK* lppAdrBook,
                                                                  LPWABOBJECT* lppWABObject,
                                                                  LPWAB_PARAM, DWORD) {
    using namespace qvt::wab;
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        if (lppAdrBook == nullptr || lppWABObject == nullptr) {
            return MAPI_E_INVALID_PARAMETER;
        }
        *lppAdrBook = nullptr;
        *lppWABObject = nullptr;
        // One heap per call. Both objects must share it, since buffers produced through the
        // address book are released through the other object, and a different heap would refuse
        // them.
        auto heap = std::make_shared<Heap>();
        ComPtr<IAddrBook> book;
        ComPtr<IWABObject> wab;
        HRESULT hr = Create<AddrBook>(IID_IAddrBook, reinterpret_cast<void**>(&book), heap);
        if (SUCCEEDED(hr)) {
            hr = Create<WabObject>(IID_IWABObject, reinterpret_cast<void**>(&wab), heap);
        }
        // If the second object fails, the first is released by its smart pointer and both outputs
        // remain null, so the caller never gets half a pair.
        if (FAILED(hr)) {
            return hr;
        }
        *lppAdrBook = book.Detach();
        *lppWABObject = wab.Detach();
        return S_OK;
    });
}
