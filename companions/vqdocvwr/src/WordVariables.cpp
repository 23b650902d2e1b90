/*
 * Reads and changes the named variables of a Word document stored as a compound file. Both entry
 * points load the WordDocument stream whole, let ReadFib tell which table stream is in use and
 * where the variables lie, and parse that range with ReadStwUser. SetDocumentVariables merges the
 * changes into the present variables, puts the new block at the end of the table stream and points
 * the Fib at it. Its storage is transacted, so the file keeps its old content until Commit.
 */
#include "vqdocvwr/WordVariables.h"

#include <algorithm>

#include "com/com_ptr.h"
#include "storage/storage.h"
#include "win/strings.h"

namespace qvt::vqdocvwr {
namespace {

HRESULT ReadAll(IStorage* root, const char16_t* name, std::string* bytes) {
    return ReadWholeStream(root, name, bytes);
}

}  // namespace

// Needs an open storage. The string gets its full size before the read, so after a failed read its
// content must not be used.
HRESULT ReadWholeStream(IStorage* root, const char16_t* name, std::string* bytes) {
    com::ComPtr<IStream> stream;
    HRESULT hr = root->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream);
    if (FAILED(hr)) return hr;
    STATSTG stat{};
    // Without the name in the result there is no string for the caller to free.
    hr = stream->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr)) return hr;
    // Keeps the size within what the casts to size_t and ULONG below can hold.
    if (stat.cbSize.QuadPart > 0x7FFFFFFF) return STG_E_DOCFILECORRUPT;
    bytes->assign(static_cast<size_t>(stat.cbSize.QuadPart), '\0');
    ULONG read = 0;
    hr = stream->Read(bytes->data(), static_cast<ULONG>(bytes->size()), &read);
    if (FAILED(hr)) return hr;
    return read == bytes->size() ? S_OK : STG_E_READFAULT;
}

namespace {

HRESULT WriteAll(IStorage* root, const char16_t* name, const std::string& bytes) {
    com::ComPtr<IStream> stream;
    HRESULT hr = root->OpenStream(name, nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &stream);
    if (FAILED(hr)) return hr;
    ULARGE_INTEGER size{};
    size.QuadPart = bytes.size();
    // Setting the size first cuts off the tail of a longer old stream.
    hr = stream->SetSize(size);
    if (FAILED(hr)) return hr;
    LARGE_INTEGER start{};
    hr = stream->Seek(start, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) return hr;
    ULONG written = 0;
    hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    if (FAILED(hr)) return hr;
    return written == bytes.size() ? S_OK : STG_E_WRITEFAULT;
}

}  // namespace

std::optional<Variables> GetDocumentVariables(const std::string& document) {
    const std::u16string path = win::Utf8ToUtf16(document);
    com::ComPtr<IStorage> root;
    if (FAILED(
            StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_PRIORITY, nullptr, 0, &root))) {
        return std::nullopt;
    }
    std::string wordDocument;
    if (FAILED(ReadAll(root.get(), u"WordDocument", &wordDocument))) return std::nullopt;
    const std::optional<Fib> fib = ReadFib(wordDocument);
    if (!fib) return std::nullopt;
    // Without variables the table stream need not be opened.
    if (fib->stwUser.lcb == 0) return Variables{};
    std::string table;
    if (FAILED(ReadAll(root.get(), fib->table1 ? u"1Table" : u"0Table", &table)) ||
        fib->stwUser.fc > table.size() || fib->stwUser.lcb > table.size() - fib->stwUser.fc) {
        return std::nullopt;
    }
    return ReadStwUser(std::string_view(table).substr(fib->stwUser.fc, fib->stwUser.lcb));
}

// Removal comes before setting, so a name in both lists ends up present with its new value, at the
// end of the list.
HRESULT SetDocumentVariables(const std::string& document, const Variables& variables,
                             const std::vector<std::u16string>& removed,
                             const std::function<HRESULT(IStorage*)>& alsoChange) {
    const std::u16string path = win::Utf8ToUtf16(document);
    com::ComPtr<IStorage> root;
    HRESULT hr =
        StgOpenStorage(path.c_str(), nullptr,
                       STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED, nullptr, 0, &root);
    if (FAILED(hr)) return hr;
    std::string wordDocument;
    hr = ReadAll(root.get(), u"WordDocument", &wordDocument);
    if (FAILED(hr)) return hr;
    const std::optional<Fib> fib = ReadFib(wordDocument);
    if (!fib || fib->encrypted || fib->stwUserOffset == 0) return STG_E_INVALIDHEADER;
    const char16_t* tableName = fib->table1 ? u"1Table" : u"0Table";
    std::string table;
    hr = ReadAll(root.get(), tableName, &table);
    if (FAILED(hr)) return hr;
    const FcLcb old = fib->stwUser;
    // Comparing lcb with the rest after fc keeps the sum from wrapping round.
    const bool oldFits = old.fc <= table.size() && old.lcb <= table.size() - old.fc;
    std::optional<Variables> current =
        old.lcb == 0 ? Variables{}
        : oldFits    ? ReadStwUser(std::string_view(table).substr(old.fc, old.lcb))
                     : std::nullopt;
    // A block that cannot be read stops the change here, before anything is written.
    if (!current) return STG_E_DOCFILECORRUPT;
    std::erase_if(*current, [&](const auto& variable) {
        return std::find(removed.begin(), removed.end(), variable.first) != removed.end();
    });
    for (const auto& variable : variables) {
        // A known name keeps its place and gets the new value; a new one goes to the end. If
        // variables repeats a name, the last value wins.
        const auto same = std::find_if(current->begin(), current->end(),
                                       [&](const auto& c) { return c.first == variable.first; });
        if (same != current->end()) {
            same->second = variable.second;
        } else {
            current->push_back(variable);
        }
    }
    const std::optional<std::string> stwUser = WriteStwUser(*current);
    if (!stwUser) return E_INVALIDARG;
    // The old StwUser is dropped when it ends the stream; otherwise it stays, unreferenced.
    if (old.lcb != 0 && oldFits && old.fc + old.lcb == table.size()) table.resize(old.fc);
    // If the table has 5000 bytes and the old block is its last 100, the table was cut to 4900 and
    // the new block starts there. With no variables left, offset and length are both 0.
    const uint32_t fc = stwUser->empty() ? 0 : static_cast<uint32_t>(table.size());
    table += *stwUser;
    if (!SetStwUser(wordDocument, *fib, fc, static_cast<uint32_t>(stwUser->size()))) {
        return STG_E_INVALIDHEADER;
    }
    hr = WriteAll(root.get(), tableName, table);
    if (SUCCEEDED(hr)) hr = WriteAll(root.get(), u"WordDocument", wordDocument);
    // Runs after both streams are written and before Commit, so its changes to the storage are
    // kept or dropped together with the variables.
    if (SUCCEEDED(hr) && alsoChange) hr = alsoChange(root.get());
    // On a failure above, the storage is released without Commit, which discards the transacted
    // changes.
    if (SUCCEEDED(hr)) hr = root->Commit(STGC_DEFAULT);
    return hr;
}

}  // namespace qvt::vqdocvwr
