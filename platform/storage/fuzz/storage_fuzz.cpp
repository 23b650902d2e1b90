// Opens the input as a compound file, walks it depth first, reads every stream and every
// property of the summary, document summary and user-defined sets. Anything may fail with a
// code; nothing may crash or leak.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "storage/storage.h"
#include "win/strings.h"

namespace {

using qvt::com::ComPtr;

// Opens the three known sets in turn and reads each listed property by identifier, then again by
// name where it has one. A set that does not open or enumerate is passed over, so the others are
// still read.
void ReadSets(IStorage* root) {
    ComPtr<IPropertySetStorage> sets;
    if (FAILED(root->QueryInterface(IID_IPropertySetStorage, sets.OutVoid()))) return;
    for (const FMTID* fmtid :
         {&FMTID_SummaryInformation, &FMTID_DocSummaryInformation, &FMTID_UserDefinedProperties}) {
        // Scoped to one pass of the loop: the set is released before the next opens, which matters
        // because the document summary and user-defined sets share one stream.
        ComPtr<IPropertyStorage> set;
        if (FAILED(sets->Open(*fmtid, STGM_READ | STGM_SHARE_EXCLUSIVE, &set))) continue;
        ComPtr<IEnumSTATPROPSTG> props;
        if (FAILED(set->Enum(&props))) continue;
        STATPROPSTG st{};
        while (props->Next(1, &st, nullptr) == S_OK) {
            PROPSPEC spec{};
            spec.ulKind = PRSPEC_PROPID;
            spec.propid = st.propid;
            PROPVARIANT value;
            if (SUCCEEDED(set->ReadMultiple(1, &spec, &value))) PropVariantClear(&value);
            if (st.lpwstrName != nullptr) {
                spec.ulKind = PRSPEC_LPWSTR;
                spec.lpwstr = st.lpwstrName;
                if (SUCCEEDED(set->ReadMultiple(1, &spec, &value))) PropVariantClear(&value);
            }
            // Freed only after the read by name, since spec borrows the pointer; CoTaskMemFree
            // accepts null for a property without a name.
            CoTaskMemFree(st.lpwstrName);
        }
    }
    ComPtr<IEnumSTATPROPSETSTG> all;
    if (SUCCEEDED(sets->Enum(&all))) {
        STATPROPSETSTG st{};
        while (all->Next(1, &st, nullptr) == S_OK) {
        }
    }
}

void Walk(IStorage* storage, int depth) {
    ComPtr<IEnumSTATSTG> elements;
    // The root is depth 0: storages at depths 0 to 64 are listed and a deeper one returns at once,
    // which bounds the recursion.
    if (depth > 64 || FAILED(storage->EnumElements(0, nullptr, 0, &elements))) return;
    STATSTG st{};
    std::vector<char> buffer(65536);
    while (elements->Next(1, &st, nullptr) == S_OK) {
        if (st.type == STGTY_STORAGE) {
            ComPtr<IStorage> sub;
            if (SUCCEEDED(storage->OpenStorage(
                    st.pwcsName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &sub))) {
                Walk(sub.get(), depth + 1);
            }
        } else {
            ComPtr<IStream> stream;
            if (SUCCEEDED(storage->OpenStream(st.pwcsName, nullptr,
                                              STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream))) {
                ULONG got = 0;
                while (SUCCEEDED(
                           stream->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &got)) &&
                       got > 0) {
                }
            }
        }
        CoTaskMemFree(st.pwcsName);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* folder = std::getenv("TMPDIR");
    std::string path = std::string(folder != nullptr ? folder : "/tmp") + "/storage_fuzz_XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) return 0;
    // A short write skips the run. For an empty input write is not called, and the empty file is
    // still opened.
    const bool written = size == 0 || write(fd, data, size) == static_cast<ssize_t>(size);
    close(fd);
    if (written) {
        const std::u16string name = qvt::win::Utf8ToUtf16(path);
        ComPtr<IStorage> root;
        if (SUCCEEDED(StgOpenStorage(name.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE,
                                     nullptr, 0, &root))) {
            // Walk has released its elements by the time it returns, so ReadSets can open the
            // property streams, which allow one open at a time.
            Walk(root.get(), 0);
            ReadSets(root.get());
        }
    }
    unlink(path.c_str());
    return 0;
}
