// IStorage, IStream, IEnumSTATSTG over a Document, and the Stg functions.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "com/com_ptr.h"
#include "com/server.h"
#include "objects.h"
#include "win/paths.h"
#include "win/strings.h"

namespace qvt::storage {

using com::ComObject;
using com::ComPtr;
using com::InterfaceEntry;
using com::InterfaceMap;

// Copies the text and a terminating zero into CoTaskMemAlloc memory, so a 4-character name takes 5
// units and the receiver must release it with CoTaskMemFree. A failed allocation leaves as
// bad_alloc, so callers need no null test.
LPOLESTR TaskString(std::u16string_view text) {
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (out == nullptr) throw std::bad_alloc();
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = 0;
    return out;
}

// A null pointer gives the same empty string as empty text, so callers that must tell the two
// apart test the pointer before they call this.
std::u16string FromOle(const OLECHAR* text) {
    std::u16string out;
    if (text != nullptr) {
        while (*text != 0) out.push_back(*text++);
    }
    return out;
}

namespace {

// Copies go through a buffer of 65536 bytes, so a large stream is not held in memory whole and
// each piece fits the ULONG count that IStream::Write takes.
constexpr size_t kCopyChunk = 1 << 16;

FILETIME Now() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return now;
}

// What an element's STATSTG says (the name left for the caller to add).
STATSTG StatOf(const Node& node, DWORD mode) {
    STATSTG st{};
    st.type = node.type;
    // Only streams report a size; a storage gives 0. The times below go the other way: a stream
    // keeps the zeros from the initialiser.
    st.cbSize.QuadPart = node.type == STGTY_STREAM ? node.size : 0;
    if (node.type == STGTY_STORAGE) {
        st.mtime = node.mtime;
        st.ctime = node.ctime;
    }
    st.grfMode = mode;
    st.clsid = node.clsid;
    st.grfStateBits = node.stateBits;
    return st;
}

// A sub-element's mode: exclusive sharing, no priority, no deletion at release.
void CheckElementMode(DWORD mode) {
    // The low two bits hold the access: 0 read, 1 write, 2 both, so 3 is no valid choice. The mask
    // 0x70 cuts out the sharing field, which must be exactly exclusive: 0x12 (read and write,
    // exclusive) passes, while 0x42 fails for its sharing.
    if ((mode & 3) == 3 || (mode & 0x70) != STGM_SHARE_EXCLUSIVE ||
        (mode & (STGM_PRIORITY | STGM_DELETEONRELEASE | STGM_CONVERT)) != 0) {
        Fail(STG_E_INVALIDFLAG);
    }
}

// True for write-only and for read-write. It is applied to the mode an object was opened with as
// well as to the mode requested for an element.
bool WriteMode(DWORD mode) { return (mode & 3) != STGM_READ; }

// ---- Enumerator ------------------------------------------------------------------------------

struct Element {
    // The name is kept apart from the STATSTG, whose pwcsName stays null while it is in the list.
    // The list therefore owns no task memory.
    std::u16string name;
    STATSTG stat;
};

// Allocates the name anew on each call, so every STATSTG handed out owns a string of its own and
// its receiver can free it without touching the list.
STATSTG StatWithName(const Element& element) {
    STATSTG st = element.stat;
    st.pwcsName = TaskString(element.name);
    return st;
}

using EnumElementsImpl =
    ListEnumerator<IEnumSTATSTG, IID_IEnumSTATSTG, Element, STATSTG, StatWithName>;

// ---- Stream ----------------------------------------------------------------------------------

class StreamImpl : public IStream {
public:
    using Interfaces = InterfaceMap<InterfaceEntry<IID_IStream, IStream>,
                                    InterfaceEntry<IID_ISequentialStream, IStream>>;

    // Members are initialised in the order they are declared, so doc_ is already set when its
    // generation is read. Raising opens makes OpenElement refuse the node to others; a clone
    // raises it once more, so the element stays taken until the last clone has gone.
    StreamImpl(std::shared_ptr<Document> doc, Node* node, DWORD mode, uint64_t position = 0)
        : doc_(std::move(doc)),
          node_(node),
          mode_(mode),
          generation_(doc_->Generation()),
          position_(position) {
        ++node_->opens;
    }
    // The count is lowered only if the generation still matches. After a change of generation
    // node_ may no longer point to a live node, so it must not be touched.
    ~StreamImpl() {
        win::Guard(kGuard.report, [&] {
            auto lock = doc_->Lock();
            if (generation_ == doc_->Generation()) --node_->opens;
        });
    }

    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            if (pv == nullptr && cb > 0) return STG_E_INVALIDPOINTER;
            const size_t got = doc_->ReadStream(*node_, position_, pv, cb);
            // The position moves by what was really read. A short read is still S_OK, so a caller
            // learns of the end from pcbRead and not from the result.
            position_ += got;
            if (pcbRead != nullptr) *pcbRead = static_cast<ULONG>(got);
            return S_OK;
        });
    }
    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            // Cleared before any check, so a refusal, or a failure thrown by WriteStream, leaves a
            // count of 0. The position is also unmoved then, because it advances only after the
            // write.
            if (pcbWritten != nullptr) *pcbWritten = 0;
            if (!WriteMode(mode_)) return STG_E_ACCESSDENIED;
            if (pv == nullptr && cb > 0) return STG_E_INVALIDPOINTER;
            // A write of zero bytes never reaches the document, so it neither alters the stream
            // nor needs a valid pv.
            if (cb > 0) doc_->WriteStream(*node_, position_, pv, cb);
            position_ += cb;
            if (pcbWritten != nullptr) *pcbWritten = cb;
            return S_OK;
        });
    }
    STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin,
                      ULARGE_INTEGER* plibNewPosition) override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            int64_t base = 0;
            switch (dwOrigin) {
                case STREAM_SEEK_SET:
                    base = 0;
                    break;
                case STREAM_SEEK_CUR:
                    base = static_cast<int64_t>(position_);
                    break;
                case STREAM_SEEK_END:
                    base = static_cast<int64_t>(node_->size);
                    break;
                default:
                    return STG_E_INVALIDFUNCTION;
            }
            // With a size of 100, a move of -30 from the end gives 70. A further move of -80 from
            // there gives -10, which is refused and leaves the position at 70. There is no upper
            // check, so a position past the end is accepted.
            const int64_t to = base + dlibMove.QuadPart;
            if (to < 0) return STG_E_INVALIDFUNCTION;
            position_ = static_cast<uint64_t>(to);
            if (plibNewPosition != nullptr) plibNewPosition->QuadPart = position_;
            return S_OK;
        });
    }
    STDMETHODIMP SetSize(ULARGE_INTEGER libNewSize) override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            if (!WriteMode(mode_)) return STG_E_ACCESSDENIED;
            // Only the size changes. position_ stays where it was, so after shrinking it can lie
            // beyond the new end.
            doc_->ResizeStream(*node_, libNewSize.QuadPart);
            return S_OK;
        });
    }
    // Copies from the current position, and both streams' positions move on. The target is written
    // through its interface, so it may belong to another implementation or to this same document;
    // in the latter case the recursive lock lets the same thread enter again.
    STDMETHODIMP CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                        ULARGE_INTEGER* pcbWritten) override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            if (pstm == nullptr) return STG_E_INVALIDPOINTER;
            std::vector<uint8_t> buffer(kCopyChunk);
            uint64_t read = 0;
            uint64_t written = 0;
            HRESULT hr = S_OK;
            // Ends when cb bytes are read or the source runs out, so a cb larger than the rest is
            // no error. A cb of 150000 over a long enough stream goes as 65536, 65536 and 18928
            // bytes.
            while (read < cb.QuadPart) {
                const size_t want =
                    static_cast<size_t>(std::min<uint64_t>(buffer.size(), cb.QuadPart - read));
                const size_t got = doc_->ReadStream(*node_, position_, buffer.data(), want);
                if (got == 0) break;
                position_ += got;
                read += got;
                ULONG put = 0;
                // By now the source position has passed this chunk. If the write fails, read
                // therefore counts the whole chunk while written counts only what the target
                // reported, and both totals are still handed to the caller below.
                hr = pstm->Write(buffer.data(), static_cast<ULONG>(got), &put);
                written += put;
                if (FAILED(hr)) break;
            }
            if (pcbRead != nullptr) pcbRead->QuadPart = read;
            if (pcbWritten != nullptr) pcbWritten->QuadPart = written;
            return hr;
        });
    }
    // Writes go into the document as they are made, so a stream has nothing of its own to commit.
    // The call only reports whether the stream has been reverted; the root storage's Commit is the
    // one that acts on the document.
    STDMETHODIMP Commit(DWORD) override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            return S_OK;
        });
    }
    // Undoes nothing: bytes already written through this stream stay in the document. Only the
    // root storage's Revert discards changes.
    STDMETHODIMP Revert() override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            return S_OK;
        });
    }
    // Region locking is not offered, and the fixed answer needs neither the document lock nor the
    // generation check.
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    STDMETHODIMP Stat(STATSTG* pstatstg, DWORD grfStatFlag) override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            if (pstatstg == nullptr) return STG_E_INVALIDPOINTER;
            // Filled in a local first, so if allocating the name fails, the caller's structure is
            // left as it was.
            STATSTG st = StatOf(*node_, mode_);
            if ((grfStatFlag & STATFLAG_NONAME) == 0) st.pwcsName = TaskString(node_->name);
            *pstatstg = st;
            return S_OK;
        });
    }
    // The clone works on the same node, so each sees the other's writes, but it starts at this
    // position and then moves independently. It bypasses OpenElement, which would refuse a node
    // that is already open.
    STDMETHODIMP Clone(IStream** ppstm) override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            if (ppstm == nullptr) return STG_E_INVALIDPOINTER;
            return ComObject<StreamImpl>::CreateInstance(nullptr, IID_IStream,
                                                         reinterpret_cast<void**>(ppstm), doc_,
                                                         node_, mode_, position_);
        });
    }

private:
    // Takes the lock before comparing generations, since the generation could otherwise change
    // between the test and the use of node_. The caller must keep the returned lock for its whole
    // method. A mismatch leaves by an exception, so code after Enter can rely on node_.
    std::unique_lock<std::recursive_mutex> Enter() {
        auto lock = doc_->Lock();
        if (generation_ != doc_->Generation()) Fail(STG_E_REVERTED);
        return lock;
    }

    std::shared_ptr<Document> doc_;
    // Borrowed from the document's tree and not owned. It may be used only under the lock and
    // while generation_ equals the document's.
    Node* node_;
    DWORD mode_;
    // The document's generation when this stream was made; it is never updated, so once a stream
    // is out of date it stays so.
    uint64_t generation_;
    uint64_t position_;
};

// ---- Storage ---------------------------------------------------------------------------------

class StorageImpl : public IStorage, public IPropertySetStorage {
public:
    using Interfaces = InterfaceMap<InterfaceEntry<IID_IStorage, IStorage>,
                                    InterfaceEntry<IID_IPropertySetStorage, IPropertySetStorage>>;

    // node null: the root.
    StorageImpl(std::shared_ptr<Document> doc, Node* node, DWORD mode)
        : doc_(std::move(doc)), node_(node), mode_(mode), generation_(doc_->Generation()) {
        // The root has no node of its own to count; its end is reported through ReleaseRoot
        // instead.
        if (node_ != nullptr) ++node_->opens;
    }
    ~StorageImpl() {
        win::Guard(kGuard.report, [&] {
            auto lock = doc_->Lock();
            if (node_ == nullptr) {
                // A destructor has no HRESULT to return, so a failed write at this point can only
                // be logged. A caller that must know whether its data was written has to call
                // Commit before the last release.
                try {
                    doc_->ReleaseRoot();
                } catch (const Failure& failure) {
                    QVT_LOG_ERROR(kLogTag, "Writing the document at its release failed: 0x%08X",
                                  static_cast<unsigned>(failure.hr));
                }
            } else if (generation_ == doc_->Generation()) {
                --node_->opens;
            }
        });
    }

    STDMETHODIMP CreateStream(const OLECHAR* pwcsName, DWORD grfMode, DWORD, DWORD,
                              IStream** ppstm) override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            if (ppstm == nullptr) return STG_E_INVALIDPOINTER;
            *ppstm = nullptr;
            // MakeElement leaves by an exception on refusal, so the null stored above is what the
            // caller finds then. The stream's constructor counts the new node as open.
            Node* node = MakeElement(pwcsName, grfMode, STGTY_STREAM);
            return ComObject<StreamImpl>::CreateInstance(
                nullptr, IID_IStream, reinterpret_cast<void**>(ppstm), doc_, node, grfMode);
        });
    }
    STDMETHODIMP OpenStream(const OLECHAR* pwcsName, void*, DWORD grfMode, DWORD,
                            IStream** ppstm) override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            if (ppstm == nullptr) return STG_E_INVALIDPOINTER;
            *ppstm = nullptr;
            Node* node = OpenElement(pwcsName, grfMode, STGTY_STREAM);
            return ComObject<StreamImpl>::CreateInstance(
                nullptr, IID_IStream, reinterpret_cast<void**>(ppstm), doc_, node, grfMode);
        });
    }
    STDMETHODIMP CreateStorage(const OLECHAR* pwcsName, DWORD grfMode, DWORD, DWORD,
                               IStorage** ppstg) override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            if (ppstg == nullptr) return STG_E_INVALIDPOINTER;
            *ppstg = nullptr;
            Node* node = MakeElement(pwcsName, grfMode, STGTY_STORAGE);
            return ComObject<StorageImpl>::CreateInstance(
                nullptr, IID_IStorage, reinterpret_cast<void**>(ppstg), doc_, node, grfMode);
        });
    }
    STDMETHODIMP OpenStorage(const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode,
                             SNB snbExclude, DWORD, IStorage** ppstg) override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            if (ppstg == nullptr) return STG_E_INVALIDPOINTER;
            *ppstg = nullptr;
            // Priority storages and exclusion lists are refused openly, so that a caller does not
            // believe they took effect.
            if (pstgPriority != nullptr || snbExclude != nullptr) return STG_E_INVALIDPARAMETER;
            Node* node = OpenElement(pwcsName, grfMode, STGTY_STORAGE);
            return ComObject<StorageImpl>::CreateInstance(
                nullptr, IID_IStorage, reinterpret_cast<void**>(ppstg), doc_, node, grfMode);
        });
    }
    // Merges into the destination: elements there that have no counterpart here stay, sub-storages
    // of the same name are filled further, and streams of the same name are replaced. A failure
    // stops the copy and leaves what was already copied.
    STDMETHODIMP CopyTo(DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude,
                        IStorage* pstgDest) override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            if (pstgDest == nullptr) return STG_E_INVALIDPOINTER;
            // Excluding IID_IStorage leaves nothing for this method to copy, so it succeeds at
            // once. Other interface IDs in the list have no effect.
            for (DWORD i = 0; i < ciidExclude; ++i) {
                if (rgiidExclude != nullptr && rgiidExclude[i] == IID_IStorage) return S_OK;
            }
            if (pstgDest == static_cast<IStorage*>(this)) return STG_E_ACCESSDENIED;
            Node* self = Self();
            HRESULT hr = pstgDest->SetClass(self->clsid);
            // The full mask replaces all 32 state bits, so none of the destination's earlier bits
            // survive.
            if (SUCCEEDED(hr)) hr = pstgDest->SetStateBits(self->stateBits, 0xFFFFFFFF);
            if (FAILED(hr)) return hr;
            // The destination may be in this document: its changes must not move the list.
            std::vector<Node*> children;
            for (const auto& child : self->children) children.push_back(child.get());
            for (Node* child : children) {
                if (Excluded(snbExclude, child->name)) continue;
                hr = CopyElement(*child, pstgDest, child->name);
                if (FAILED(hr)) return hr;
            }
            return S_OK;
        });
    }
    STDMETHODIMP MoveElementTo(const OLECHAR* pwcsName, IStorage* pstgDest,
                               const OLECHAR* pwcsNewName, DWORD grfFlags) override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            if (pstgDest == nullptr || pwcsName == nullptr || pwcsNewName == nullptr) {
                return STG_E_INVALIDPOINTER;
            }
            if (grfFlags != STGMOVE_MOVE && grfFlags != STGMOVE_COPY) return STG_E_INVALIDFLAG;
            Node* node = Self()->Find(FromOle(pwcsName));
            if (node == nullptr) return STG_E_FILENOTFOUND;
            // Applies to copying as well as moving, and is tested before the destination is
            // touched.
            if (node->OpenBelow()) return STG_E_ACCESSDENIED;
            if (grfFlags == STGMOVE_MOVE && !WriteMode(mode_)) return STG_E_ACCESSDENIED;
            // The source is removed only after the whole copy has succeeded. A failure partway
            // therefore keeps the source, though the destination may hold part of the copy.
            const HRESULT hr = CopyElement(*node, pstgDest, FromOle(pwcsNewName));
            if (FAILED(hr)) return hr;
            if (grfFlags == STGMOVE_MOVE) {
                // The copy may have gone into this very storage under another name.
                if (Node* again = Self()->Find(FromOle(pwcsName))) {
                    Self()->Remove(again);
                    doc_->MarkChanged();
                }
            }
            return S_OK;
        });
    }
    STDMETHODIMP Commit(DWORD) override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            // Only the root commits the document. On a sub-storage, or on a document that is not
            // writable, the call succeeds without doing anything.
            if (node_ == nullptr && doc_->Writable()) doc_->Commit();
            return S_OK;
        });
    }
    STDMETHODIMP Revert() override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            // Discarding changes needs the root of a writable, transacted document; in other cases
            // S_OK comes back and nothing is undone.
            if (node_ == nullptr && doc_->Writable() && doc_->Transacted()) doc_->Revert();
            return S_OK;
        });
    }
    STDMETHODIMP EnumElements(DWORD, void*, DWORD, IEnumSTATSTG** ppenum) override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            if (ppenum == nullptr) return STG_E_INVALIDPOINTER;
            *ppenum = nullptr;
            // A snapshot taken under the lock: elements added, removed or renamed later do not
            // show in this enumerator, and it holds no node pointers that could go stale.
            std::vector<Element> items;
            for (const auto& child : Self()->children) {
                items.push_back(Element{child->name, StatOf(*child, 0)});
            }
            return EnumElementsImpl::Create(std::move(items), ppenum);
        });
    }
    STDMETHODIMP DestroyElement(const OLECHAR* pwcsName) override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            if (pwcsName == nullptr) return STG_E_INVALIDPOINTER;
            if (!WriteMode(mode_)) return STG_E_ACCESSDENIED;
            Node* node = Self()->Find(FromOle(pwcsName));
            if (node == nullptr) return STG_E_FILENOTFOUND;
            if (node->OpenBelow()) return STG_E_ACCESSDENIED;
            // Remove hands back ownership of the node. Dropping that result destroys the element,
            // which is why the OpenBelow test has to come first.
            Self()->Remove(node);
            doc_->MarkChanged();
            return S_OK;
        });
    }
    STDMETHODIMP RenameElement(const OLECHAR* pwcsOldName, const OLECHAR* pwcsNewName) override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            if (pwcsOldName == nullptr || pwcsNewName == nullptr) return STG_E_INVALIDPOINTER;
            if (!WriteMode(mode_)) return STG_E_ACCESSDENIED;
            const std::u16string newName = FromOle(pwcsNewName);
            if (!ValidName(newName)) return STG_E_INVALIDNAME;
            Node* node = Self()->Find(FromOle(pwcsOldName));
            if (node == nullptr) return STG_E_FILENOTFOUND;
            // Tested before anything is taken out, so a clash leaves the storage unchanged.
            // Renaming an element to its present name also ends here, as the search finds the
            // element itself.
            if (Self()->Find(newName) != nullptr) return STG_E_FILEALREADYEXISTS;
            if (node->OpenBelow()) return STG_E_ACCESSDENIED;
            // The node is moved and not copied, so its contents stay with it. It gets the new name
            // while outside the list, so Add receives it already renamed.
            std::unique_ptr<Node> owned = Self()->Remove(node);
            owned->name = newName;
            Self()->Add(std::move(owned));
            doc_->MarkChanged();
            return S_OK;
        });
    }
    STDMETHODIMP SetElementTimes(const OLECHAR* pwcsName, const FILETIME* pctime, const FILETIME*,
                                 const FILETIME* pmtime) override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            if (!WriteMode(mode_)) return STG_E_ACCESSDENIED;
            // A null name means this storage itself. The access time argument is ignored.
            Node* node = pwcsName == nullptr ? Self() : Self()->Find(FromOle(pwcsName));
            if (node == nullptr) return STG_E_FILENOTFOUND;
            // Stream times are not reported by StatOf, so setting them is accepted without effect
            // and does not mark the document changed.
            if (node->type == STGTY_STREAM) return S_OK;
            if (pctime != nullptr) node->ctime = *pctime;
            if (pmtime != nullptr) node->mtime = *pmtime;
            doc_->MarkChanged();
            return S_OK;
        });
    }
    STDMETHODIMP SetClass(REFCLSID clsid) override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            if (!WriteMode(mode_)) return STG_E_ACCESSDENIED;
            // Setting the same class again returns early, so it does not mark the document
            // changed; SetStateBits does likewise.
            if (Self()->clsid == clsid) return S_OK;
            Self()->clsid = clsid;
            doc_->MarkChanged();
            return S_OK;
        });
    }
    STDMETHODIMP SetStateBits(DWORD grfStateBits, DWORD grfMask) override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            if (!WriteMode(mode_)) return STG_E_ACCESSDENIED;
            // Bits outside the mask are kept and those inside are replaced. With state 0x0F, new
            // bits 0x30 and mask 0x3C, 0x03 is kept and 0x30 added, giving 0x33.
            const DWORD bits = (Self()->stateBits & ~grfMask) | (grfStateBits & grfMask);
            if (bits == Self()->stateBits) return S_OK;
            Self()->stateBits = bits;
            doc_->MarkChanged();
            return S_OK;
        });
    }
    STDMETHODIMP Stat(STATSTG* pstatstg, DWORD grfStatFlag) override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            if (pstatstg == nullptr) return STG_E_INVALIDPOINTER;
            STATSTG st = StatOf(*Self(), mode_);
            if ((grfStatFlag & STATFLAG_NONAME) == 0) {
                // The root has no element name, so it reports the document's path; a sub-storage
                // reports only its own name, without its parents.
                st.pwcsName =
                    TaskString(node_ == nullptr ? win::Utf8ToUtf16(doc_->Path()) : node_->name);
            }
            *pstatstg = st;
            return S_OK;
        });
    }

    // IPropertySetStorage.
    STDMETHODIMP Create(REFFMTID rfmtid, const CLSID* pclsid, DWORD grfFlags, DWORD grfMode,
                        IPropertyStorage** ppprstg) override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            if (!WriteMode(mode_)) return STG_E_ACCESSDENIED;
            return CreatePropertySet(doc_, Self(), rfmtid, pclsid, grfFlags, grfMode, ppprstg);
        });
    }
    STDMETHODIMP Open(REFFMTID rfmtid, DWORD grfMode, IPropertyStorage** ppprstg) override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            // A set may be opened for reading from a read-only storage, but asking for write
            // access needs a writable one. Create and Delete always need it.
            if (WriteMode(grfMode) && !WriteMode(mode_)) return STG_E_ACCESSDENIED;
            return OpenPropertySet(doc_, Self(), rfmtid, grfMode, ppprstg);
        });
    }
    STDMETHODIMP Delete(REFFMTID rfmtid) override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            if (!WriteMode(mode_)) return STG_E_ACCESSDENIED;
            return DeletePropertySet(doc_, Self(), rfmtid);
        });
    }
    STDMETHODIMP Enum(IEnumSTATPROPSETSTG** ppenum) override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            return EnumPropertySets(doc_, Self(), ppenum);
        });
    }

private:
    // The root is exempt from the generation check and stays usable after a revert, because Self
    // fetches the document's current root on each call and keeps no pointer to it.
    std::unique_lock<std::recursive_mutex> Enter() {
        auto lock = doc_->Lock();
        if (node_ != nullptr && generation_ != doc_->Generation()) Fail(STG_E_REVERTED);
        return lock;
    }
    Node* Self() const { return node_ != nullptr ? node_ : doc_->Root(); }

    // An SNB is an array of string pointers ended by a null one. A null SNB excludes nothing, and
    // names are matched by CompareNames and not by plain equality.
    static bool Excluded(SNB snb, const std::u16string& name) {
        for (; snb != nullptr && *snb != nullptr; ++snb) {
            if (CompareNames(FromOle(*snb), name) == 0) return true;
        }
        return false;
    }

    // Finds a child and checks that it may be opened; the object built on it then raises opens.
    // The requested mode may not exceed this storage's own, and a child of the other type is
    // reported as not found.
    Node* OpenElement(const OLECHAR* name, DWORD mode, DWORD type) {
        if (name == nullptr) Fail(STG_E_INVALIDPOINTER);
        CheckElementMode(mode);
        if (WriteMode(mode) && !WriteMode(mode_)) Fail(STG_E_ACCESSDENIED);
        Node* node = Self()->Find(FromOle(name));
        if (node == nullptr || node->type != type) Fail(STG_E_FILENOTFOUND);
        // Elements are shared exclusively, so a second opening is refused even if both only read.
        if (node->opens > 0) Fail(STG_E_ACCESSDENIED);
        return node;
    }

    // Adds an empty child and returns a pointer that the tree owns. Every refusal comes before the
    // first change, so a failed call does not cost the caller an existing element.
    Node* MakeElement(const OLECHAR* name, DWORD mode, DWORD type) {
        if (name == nullptr) Fail(STG_E_INVALIDPOINTER);
        CheckElementMode(mode & ~STGM_CREATE);
        if (!WriteMode(mode) || !WriteMode(mode_)) Fail(STG_E_ACCESSDENIED);
        const std::u16string text = FromOle(name);
        if (!ValidName(text)) Fail(STG_E_INVALIDNAME);
        // With STGM_CREATE an existing element is replaced, whichever type it has, and a storage
        // goes with everything below it. Without the flag the name must be free.
        if (Node* old = Self()->Find(text)) {
            if ((mode & STGM_CREATE) == 0) Fail(STG_E_FILEALREADYEXISTS);
            if (old->OpenBelow()) Fail(STG_E_ACCESSDENIED);
            Self()->Remove(old);
        }
        auto node = std::make_unique<Node>();
        node->name = text;
        node->type = type;
        if (type == STGTY_STORAGE) {
            node->ctime = node->mtime = Now();
        } else {
            // A new stream starts with working data of its own, while a storage gets its two times
            // instead.
            node->working = std::make_unique<WorkingData>();
        }
        doc_->MarkChanged();
        return Self()->Add(std::move(node));
    }

    // Copies an element of this document into dest under `name`, through dest's interface.
    HRESULT CopyElement(Node& node, IStorage* dest, const std::u16string& name) {
        // STGM_CREATE makes a copied stream replace one of the same name in the destination.
        const DWORD mode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
        if (node.type == STGTY_STREAM) {
            ComPtr<IStream> out;
            HRESULT hr = dest->CreateStream(name.c_str(), mode, 0, 0, &out);
            if (FAILED(hr)) return hr;
            std::vector<uint8_t> buffer(kCopyChunk);
            for (uint64_t at = 0; at < node.size;) {
                const size_t got = doc_->ReadStream(node, at, buffer.data(), buffer.size());
                // Reading nothing before node.size is reached means the data is shorter than the
                // size claims. Without this test the loop would never advance or end.
                if (got == 0) return STG_E_DOCFILECORRUPT;
                hr = out->Write(buffer.data(), static_cast<ULONG>(got), nullptr);
                if (FAILED(hr)) return hr;
                at += got;
            }
            return S_OK;
        }
        ComPtr<IStorage> out;
        // An existing storage is opened first so that it is merged into; creating it straight away
        // would wipe it. Only a not-found answer leads to creation. StorageImpl also answers so
        // when the name belongs to a stream, and that stream is then replaced.
        HRESULT hr = dest->OpenStorage(name.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                       nullptr, 0, &out);
        if (hr == STG_E_FILENOTFOUND) hr = dest->CreateStorage(name.c_str(), mode, 0, 0, &out);
        if (FAILED(hr)) return hr;
        hr = out->SetClass(node.clsid);
        if (SUCCEEDED(hr)) hr = out->SetStateBits(node.stateBits, 0xFFFFFFFF);
        if (FAILED(hr)) return hr;
        for (const auto& child : node.children) {
            hr = CopyElement(*child, out.get(), child->name);
            if (FAILED(hr)) return hr;
        }
        // Set through the parent, because IStorage sets times by element name. This comes after
        // the children and overrides the current time that CreateStorage gives a new storage.
        return dest->SetElementTimes(name.c_str(), &node.ctime, nullptr, &node.mtime);
    }

    std::shared_ptr<Document> doc_;
    Node* node_;
    DWORD mode_;
    uint64_t generation_;
};

// The Linux path of a storage function's name argument.
std::string PathOf(const WCHAR* name) {
    // A null name and a name that maps to no Linux path get different errors, and callers always
    // receive a non-empty path.
    if (name == nullptr) Fail(STG_E_INVALIDNAME);
    const std::string path = win::MapPath(win::Utf16ToUtf8(FromOle(name)));
    if (path.empty()) Fail(STG_E_PATHNOTFOUND);
    return path;
}

}  // namespace

// Returns a storage with one reference, which the caller must release or adopt. Failures leave by
// an exception, never as a null result.
IStorage* NewRootStorage(std::shared_ptr<Document> doc) {
    IStorage* out = nullptr;
    // Read before the call below, because doc is moved from there and could no longer be asked.
    const DWORD mode = doc->Mode();
    const HRESULT hr = ComObject<StorageImpl>::CreateInstance(
        nullptr, IID_IStorage, reinterpret_cast<void**>(&out), std::move(doc), nullptr, mode);
    if (FAILED(hr)) Fail(hr);
    return out;
}

}  // namespace qvt::storage

using qvt::storage::Call;
using qvt::storage::Document;

HRESULT StgOpenStorage(const WCHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude,
                       DWORD, IStorage** ppstgOpen) {
    return Call([&]() -> HRESULT {
        if (ppstgOpen == nullptr) return STG_E_INVALIDPOINTER;
        *ppstgOpen = nullptr;
        if (pstgPriority != nullptr || snbExclude != nullptr) return STG_E_INVALIDPARAMETER;
        const std::string path = qvt::storage::PathOf(pwcsName);
        // Caught only to trace the path and mode together with the error; it is thrown on so that
        // Call still sees it.
        try {
            *ppstgOpen = qvt::storage::NewRootStorage(Document::Open(path, grfMode));
        } catch (const qvt::storage::Failure& failure) {
            QVT_LOG_TRACE(qvt::storage::kLogTag, "StgOpenStorage(%s, 0x%X): 0x%08X", path.c_str(),
                          grfMode, static_cast<unsigned>(failure.hr));
            throw;
        }
        return S_OK;
    });
}

HRESULT StgCreateStorageEx(const WCHAR* pwcsName, DWORD grfMode, DWORD stgfmt, DWORD,
                           STGOPTIONS* pStgOptions, void*, REFIID riid, void** ppObjectOpen) {
    return Call([&]() -> HRESULT {
        if (ppObjectOpen == nullptr) return STG_E_INVALIDPOINTER;
        *ppObjectOpen = nullptr;
        if (stgfmt != STGFMT_DOCFILE && stgfmt != STGFMT_STORAGE) return STG_E_INVALIDPARAMETER;
        // The sector size picks the version: 512 bytes, or no options at all, gives 3 and 4096
        // gives 4. Any other size is refused before a file is touched.
        uint16_t version = 3;
        if (pStgOptions != nullptr) {
            if (pStgOptions->ulSectorSize == 4096) {
                version = 4;
            } else if (pStgOptions->ulSectorSize != 512) {
                return STG_E_INVALIDPARAMETER;
            }
        }
        const std::string path = qvt::storage::PathOf(pwcsName);
        // Adopt takes over the reference that NewRootStorage returned, and QueryInterface adds one
        // for the caller. If riid is not supported, root drops the last reference on return and
        // the storage closes.
        qvt::com::ComPtr<IStorage> root = qvt::com::ComPtr<IStorage>::Adopt(
            qvt::storage::NewRootStorage(Document::Create(path, grfMode, version)));
        return root->QueryInterface(riid, ppObjectOpen);
    });
}

// Goes through StgCreateStorageEx without options, so it makes a version 3 document; a null
// ppstgOpen is rejected there.
HRESULT StgCreateDocfile(const WCHAR* pwcsName, DWORD grfMode, DWORD, IStorage** ppstgOpen) {
    return StgCreateStorageEx(pwcsName, grfMode, STGFMT_DOCFILE, 0, nullptr, nullptr, IID_IStorage,
                              reinterpret_cast<void**>(ppstgOpen));
}

HRESULT StgIsStorageFile(const WCHAR* pwcsName) {
    return Call([&]() -> HRESULT {
        const std::string path = qvt::storage::PathOf(pwcsName);
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            // Saved at once, since the stat call below may overwrite errno.
            const int error = errno;
            struct stat st {};
            // ENOENT alone does not say which part is missing. If the folder cannot be found
            // either, the answer is path not found; otherwise the errno is translated as it
            // stands.
            if (error == ENOENT && stat(qvt::win::FolderOf(path).c_str(), &st) != 0) {
                return STG_E_PATHNOTFOUND;
            }
            return qvt::storage::StorageErrorFromErrno(error);
        }
        // Owns the descriptor from here on, so each return below closes it.
        qvt::win::UniqueFd file(fd);
        static constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        uint8_t head[8] = {};
        const ssize_t got = pread(fd, head, sizeof head, 0);
        if (got < 0) return STG_E_READFAULT;
        // Only the first 8 bytes are compared, so S_OK does not promise that the rest can be
        // opened. A file shorter than that, even an empty one, is S_FALSE and not an error.
        return got == 8 && std::memcmp(head, kSignature, 8) == 0 ? S_OK : S_FALSE;
    });
}
