// The address-book wrapper.

#include "WabInterface.h"

#include "log/QvtLog.h"
#include "ui/user.h"
#include "win/module.h"
#include "win/reg_key.h"
#include "win/registry.h"

namespace vqwbutil {
namespace {

// Binds to the address book at run time, runs its recipient dialog and turns the chosen entries
// into CWabRecip records. Create must succeed before PopRecipientUI, since the dialog, the walk
// and the freeing of results go through book_ and wab_. The dialog's list passes through
// DeconstructList to DeconstructEntry, which branches on the opened object's type: a person is
// read by GetUserRecip and sent to the parent window, while a list or container leads through
// DeconstructContainer back to DeconstructEntry for its members. That recursion shares expanded_,
// which is reset for a new dialog.
constexpr char kLogTag[] = "VqWBUtil";
constexpr char kDefaultLibrary[] = "WAB32.DLL";
constexpr size_t kMaxLibraryPath = 260;

// The order is a contract with GetUserRecip, which reads the results by position: 0 the name, 1
// the certificates, 2 the e-mail addresses.
constexpr ULONG kRecipientProperties[] = {PR_DISPLAY_NAME, PR_USER_X509_CERTIFICATE,
                                          PR_CONTACT_EMAIL_ADDRESSES};

// GetProps can succeed as a whole and still lack a property; that slot then carries the type
// PT_ERROR in its tag, and its value must not be read as data.
bool HasError(const SPropValue& value) { return PROP_TYPE(value.ulPropTag) == PT_ERROR; }

// High nibble first, so the byte 0xA5 becomes "a5"; a size of 0 gives an empty text.
std::string ToHex(const BYTE* bytes, size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

// A tag array of the listed tags.
template <size_t N>
SizedSPropTagArray<N> Tags(const ULONG (&tags)[N]) {
    SizedSPropTagArray<N> array;
    for (size_t i = 0; i < N; ++i) {
        array.aulPropTag[i] = tags[i];
    }
    return array;
}

// Releases an object of the address book when the scope ends.
template <class T>
struct Released {
    // Starts null and is filled through its address by the opening call, so a call that delivers
    // nothing leaves nothing to release.
    T* object = nullptr;
    ~Released() {
        if (object != nullptr) {
            object->Release();
        }
    }
};

}  // namespace

CertificateEntry ReadCertificateEntry(const SBinary& value) {
    CertificateEntry entry;
    size_t offset = 0;
    // Entries {tag, length with the 4-byte header, data}, 16-bit little-endian; the walk ends
    // at the thumbprint, at the end, or at an entry too short to be one.
    while (offset + 4 <= value.cb) {
        const BYTE* at = value.lpb + offset;
        const USHORT tag = static_cast<USHORT>(at[0] | (at[1] << 8));
        // The length counts its own header: the bytes 18 00 give 24, which leaves 20 data bytes
        // and so a thumbprint of 40 digits.
        const size_t length = static_cast<size_t>(at[2] | (at[3] << 8));
        // A length below 4 could not carry the walk past its own header (0 would loop forever),
        // and one beyond cb would read outside the value.
        if (length < 4 || offset + length > value.cb) {
            break;
        }
        if (tag == CERT_TAG_DEFAULT && length > 4 && at[4] != 0) {
            entry.isDefault = true;
        } else if (tag == CERT_TAG_THUMBPRINT) {
            entry.thumbprint = ToHex(at + 4, length - 4);
            break;
        }
        offset += length;
    }
    return entry;
}

CWabInterface::~CWabInterface() { Unload(); }

// Serves the destructor, a reload and a failed open alike: members are tested and then nulled, so
// a half-loaded state or a second call does no harm.
void CWabInterface::Unload() {
    // The address-book objects go before the library that holds their code.
    if (book_ != nullptr) {
        book_->Release();
        book_ = nullptr;
    }
    if (wab_ != nullptr) {
        wab_->Release();
        wab_ = nullptr;
    }
    if (library_ != nullptr) {
        FreeLibrary(library_);
        library_ = nullptr;
    }
}

int CWabInterface::Create(HWND parent, UINT message) {
    if (parent == nullptr) {
        return WAB_NEEDPARENT;
    }
    parent_ = parent;
    message_ = message;
    return RealCreate();
}

int CWabInterface::RealCreate() {
    // Dropping the old book first means that a failed reload leaves book_ null, and PopRecipientUI
    // then answers WAB_NOTINITTED.
    Unload();
    std::string path = kDefaultLibrary;
    qvt::win::RegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\WAB\\DLLPath", KEY_READ) ==
        ERROR_SUCCESS) {
        // A path of up to 259 characters replaces the default; a missing key, an unreadable value
        // or a longer path keeps WAB32.DLL.
        if (const auto value = key.ReadString(""); value && value->size() < kMaxLibraryPath) {
            path = *value;
        }
    }
    library_ = LoadLibrary(path.c_str());
    if (library_ == nullptr) {
        QVT_LOG_ERROR(kLogTag, "could not load the address book %s (error %lu)", path.c_str(),
                      static_cast<unsigned long>(GetLastError()));
        return WAB_COULDNTLOAD;
    }
    const auto open = reinterpret_cast<LPWABOPEN>(GetProcAddress(library_, "WABOpen"));
    // Both objects are required: book_ shows the dialog and opens entries, wab_ frees what they
    // return. On failure Unload releases whichever one was set, and the library.
    if (open == nullptr || FAILED(open(&book_, &wab_, nullptr, 0)) || book_ == nullptr ||
        wab_ == nullptr) {
        QVT_LOG_ERROR(kLogTag, "WABOpen of %s failed", path.c_str());
        Unload();
        return WAB_COULDNTLOAD;
    }
    return WAB_OK;
}

int CWabInterface::PopRecipientUI(const char* caption, const char* newEntryTitle,
                                  const char* wellTitle, const char* destinationTitle) {
    if (book_ == nullptr) {
        return WAB_NOTINITTED;
    }
    if (parent_ == nullptr) {
        return WAB_NEEDPARENT;
    }
    // ADRPARM takes writable texts, so the arguments are copied into strings that outlive the
    // Address call. The four arguments must not be null, as std::string is built from them.
    std::string captionText = caption, newEntryText = newEntryTitle, wellText = wellTitle,
                destinationText = destinationTitle;
    LPSTR titles[] = {destinationText.data()};
    ULONG types[] = {MAPI_TO};
    ADRPARM parameters{};
    parameters.ulFlags = DIALOG_MODAL | AB_RESOLVE;
    parameters.lpszCaption = captionText.data();
    parameters.lpszNewEntryTitle = newEntryText.data();
    parameters.lpszDestWellsTitle = wellText.data();
    // Must match the number of elements in titles and types, which describe the same wells in
    // parallel.
    parameters.cDestFields = 1;
    parameters.nDestFieldFocus = 0;
    parameters.lppszDestTitles = titles;
    parameters.lpulDestComps = types;

    ULONG_PTR window = reinterpret_cast<ULONG_PTR>(parent_);
    LPADRLIST list = nullptr;
    const HRESULT hr = book_->Address(&window, &parameters, &list);
    // Cancelling is itself a failure code, so it is tested before FAILED; otherwise it would be
    // logged and returned as WAB_ERROR.
    if (hr == MAPI_E_USER_CANCEL) {
        return WAB_CANCEL;
    }
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "the recipient dialog failed: 0x%08x", static_cast<unsigned>(hr));
        return WAB_ERROR;
    }
    if (list == nullptr) {
        return WAB_OK;
    }
    // Reset here so that a list expanded for an earlier dialog is expanded again when it is chosen
    // in this one.
    expanded_.clear();
    return DeconstructList(list, true, false);
}

// Takes ownership of the list and frees it. Entries without an identifier are passed over, and
// failures further down the walk are not reported, so the result is WAB_OK.
int CWabInterface::DeconstructList(LPADRLIST list, bool expandLists, bool updateMode) {
    for (ULONG i = 0; i < list->cEntries; ++i) {
        const ADRENTRY& entry = list->aEntries[i];
        for (ULONG k = 0; k < entry.cValues; ++k) {
            if (entry.rgPropVals[k].ulPropTag == PR_ENTRYID) {
                DeconstructEntry(entry.rgPropVals[k].Value.bin, expandLists, updateMode);
                break;
            }
        }
    }
    // Must follow the loop, because the identifiers handed to DeconstructEntry point into the
    // list's memory.
    FreeProws(list);
    return WAB_OK;
}

void CWabInterface::DeconstructEntry(const SBinary& entryId, bool expandLists, bool updateMode) {
    ULONG type = 0;
    Released<IUnknown> object;
    if (FAILED(book_->OpenEntry(entryId.cb, entryId.lpb, nullptr, 0, &type, &object.object)) ||
        object.object == nullptr) {
        return;  // an entry that cannot be opened is skipped
    }
    // The reported type decides which interface the object is cast to. Distribution lists are
    // followed when expandLists is set, containers regardless of it, and other types are ignored.
    if (type == MAPI_MAILUSER) {
        DeconstructUser(static_cast<IMailUser*>(object.object), entryId);
    } else if (type == MAPI_DISTLIST && expandLists) {
        DeconstructDistList(static_cast<IDistList*>(object.object));
    } else if (type == MAPI_ABCONT) {
        DeconstructContainer(static_cast<IABContainer*>(object.object), expandLists, updateMode);
    }
}

void CWabInterface::DeconstructDistList(IMAPIContainer* list) {
    // Inside a list, nested lists are always expanded, each once.
    DeconstructContainer(list, true, false);
}

void CWabInterface::DeconstructContainer(IMAPIContainer* container, bool expandLists,
                                         bool updateMode) {
    {
        // A list or container already walked in this dialog's walk is not walked again.
        static constexpr ULONG kIdentity[] = {PR_ENTRYID};
        SizedSPropTagArray<1> tags = Tags(kIdentity);
        ULONG count = 0;
        LPSPropValue values = nullptr;
        if (SUCCEEDED(container->GetProps(tags.get(), 0, &count, &values)) && values != nullptr) {
            // The identifier is compared as raw bytes. If list A holds B and B holds A, the second
            // visit to A finds its bytes already in the set and stops. People are not recorded
            // here, so someone reached by two routes is delivered twice.
            const bool seen =
                !HasError(values[0]) &&
                !expanded_
                     .insert(std::string(reinterpret_cast<const char*>(values[0].Value.bin.lpb),
                                         values[0].Value.bin.cb))
                     .second;
            // Freed before the early return; the set keeps its own copy of the bytes.
            wab_->FreeBuffer(values);
            if (seen) {
                return;
            }
        }
    }
    Released<IMAPITable> table;
    if (FAILED(container->GetContentsTable(0, &table.object)) || table.object == nullptr) {
        return;
    }
    // With the table narrowed to this one column, the identifier is the first property of a
    // fetched row.
    static constexpr ULONG kColumns[] = {PR_ENTRYID};
    SizedSPropTagArray<1> columns = Tags(kColumns);
    if (FAILED(table.object->SetColumns(columns.get(), 0)) ||
        FAILED(table.object->SeekRow(BOOKMARK_BEGINNING, 0, nullptr))) {
        return;
    }
    for (;;) {
        LPSRowSet rows = nullptr;
        // Fetches one row and moves the cursor past it; a successful call with no rows marks the
        // end, and that empty set still has to be freed.
        if (FAILED(table.object->QueryRows(1, 0, &rows)) || rows == nullptr) {
            return;
        }
        if (rows->cRows == 0) {
            FreeRows(rows);
            return;
        }
        const SPropValue& id = rows->aRow[0].lpProps[0];
        if (rows->aRow[0].cValues > 0 && id.ulPropTag == PR_ENTRYID) {
            DeconstructEntry(id.Value.bin, expandLists, updateMode);
        }
        // The row stays allocated during the nested walk, since id refers to its memory.
        FreeRows(rows);
    }
}

void CWabInterface::DeconstructUser(IMailUser* person, const SBinary& entryId) {
    CWabRecip recipient = GetUserRecip(person);
    // The identifier is binary and may contain zero bytes, hence the explicit length.
    recipient.m_entryId.assign(reinterpret_cast<const char*>(entryId.lpb), entryId.cb);
    // Synchronous: the recipient lives until the window has taken its copy.
    SendMessage(parent_, message_, 0, reinterpret_cast<LPARAM>(&recipient));
}

// Copies what it needs into the result, so the property memory can be freed before returning. If
// the properties cannot be read the recipient stays empty, and DeconstructUser still sends it with
// its identifier.
CWabRecip CWabInterface::GetUserRecip(IMailUser* person) {
    CWabRecip recipient;
    SizedSPropTagArray<3> tags = Tags(kRecipientProperties);
    ULONG count = 0;
    LPSPropValue values = nullptr;
    if (FAILED(person->GetProps(tags.get(), 0, &count, &values)) || values == nullptr) {
        return recipient;
    }
    if (count == 3) {
        if (!HasError(values[0]) && values[0].Value.lpszA != nullptr) {
            recipient.m_name = values[0].Value.lpszA;
        }
        if (!HasError(values[2])) {
            for (ULONG i = 0; i < values[2].Value.MVszA.cValues; ++i) {
                recipient.m_emails.emplace_back(values[2].Value.MVszA.lppszA[i]);
            }
        }
        // The property is multi-valued, one binary value per certificate; values without a
        // thumbprint add nothing to m_thumbprints.
        if (!HasError(values[1])) {
            const SBinaryArray& certificates = values[1].Value.MVbin;
            for (ULONG i = 0; i < certificates.cValues; ++i) {
                const CertificateEntry entry = ReadCertificateEntry(certificates.lpbin[i]);
                if (entry.isDefault) {
                    recipient.m_defaultIndex = static_cast<int>(i);
                }
                if (!entry.thumbprint.empty()) {
                    recipient.m_thumbprints.push_back(entry.thumbprint);
                }
            }
        }
    }
    wab_->FreeBuffer(values);
    return recipient;
}

// An entry's property array is an allocation separate from the list, so the arrays go first: their
// pointers are stored in the list itself.
void CWabInterface::FreeProws(LPADRLIST list) {
    for (ULONG i = 0; i < list->cEntries; ++i) {
        wab_->FreeBuffer(list->aEntries[i].rgPropVals);
    }
    wab_->FreeBuffer(list);
}

// Same scheme as FreeProws for a table's row set; with zero rows just the set is freed.
void CWabInterface::FreeRows(LPSRowSet rows) {
    for (ULONG i = 0; i < rows->cRows; ++i) {
        wab_->FreeBuffer(rows->aRow[i].lpProps);
    }
    wab_->FreeBuffer(rows);
}

}  // namespace vqwbutil
