// Fuzz target: decoding a container and walking it as a client does: every child list of
// every object reached, every readable value, nested data and containers, then encoding
// what was decoded. Inputs either decode or are refused; nothing may crash or leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "QVTFileMgmt.h"

namespace {

using qvtff::CQVTFileMgmt;

constexpr DWORD kSelectors[] = {0x105, 0x106, 0x117, 0x201, 0x301, 0x302, 0x411,
                                0x431, 0x471, 0x504, 0xB01, 0xB02, 0xC03};
constexpr DWORD kValueTypes[] = {0x101, 0x102, 0x103, 0x115, 0x116, 0x118, 0x401, 0x501,
                                 0x502, 0x503, 0x506, 0x507, 0x508, 0x509, 0x50A, 0x601,
                                 0x701, 0x801, 0x901, 0xA01, 0xB03, 0xD01, 0xD02, 0xD03};

void FreeValue(IQVTFileMgmt& ff, DWORD type, BYTE* data, DWORD size) {
    // Blob arrays: certificates and attribute values.
    if (type == 0x115 || type == 0x116 || type == 0x508 || (type & 0xF0F) == 0x901 ||
        (type & 0xF0F) == 0xA01) {
        auto* blobs = reinterpret_cast<QVT_BLOB*>(data);
        for (DWORD i = 0; i < size; ++i) ff.QVTFree(blobs[i].pbData);
    }
    ff.QVTFree(data);
}

void Walk(IQVTFileMgmt& ff, QVT_HANDLE object, int depth) {
    if (depth > 40) return;
    for (DWORD asked : kValueTypes) {
        DWORD type = asked;
        BYTE* data = nullptr;
        DWORD size = 0;
        if (ff.GetQVTObjectValues(object, &type, &data, &size) != S_OK) continue;
        if ((asked == 0x503 && (type == 0x543 || type == 0x553))) {
            QVT_HANDLE nested = *reinterpret_cast<QVT_HANDLE*>(data);
            Walk(ff, nested, depth + 1);
            ff.ReleaseQVTObject(nested);
        }
        FreeValue(ff, asked, data, size);
    }
    for (DWORD selector : kSelectors) {
        QVT_HANDLE child = 0;
        if (ff.EnumerateQVTObjects(object, selector, 0, &child, 0) != S_OK) continue;
        int guard = 0;
        while (child != 0 && ++guard < 64) {
            Walk(ff, child, depth + 1);
            QVT_HANDLE next = 0;
            if (ff.EnumerateQVTObjects(object, selector, child, &next, 1) != S_OK) break;
            child = next;
        }
        if (child != 0) ff.ReleaseQVTObject(child);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the kind to decode as, the rest is the encoding.
    constexpr DWORD kKinds[] = {0x100, 0x200, 0x500, 0x700, 0xB00, 0xD00};
    const DWORD kind = kKinds[data[0] % 6];
    std::vector<BYTE> der(data + 1, data + size);
    IQVTFileMgmt* ff = nullptr;
    if (qvt::com::ComObject<CQVTFileMgmt>::CreateInstance(nullptr, IID_IQVTFileMgmt,
                                                          reinterpret_cast<void**>(&ff)) != S_OK) {
        return 0;
    }
    QVT_HANDLE object = 0;
    // The analyzer does not follow the object's reference count, which keeps it alive here.
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDelete)
    if (!der.empty() && ff->DecodeQVTObject(kind, nullptr, der.data(),
                                            static_cast<DWORD>(der.size()), &object) == S_OK) {
        Walk(*ff, object, 0);
        BYTE* encoded = nullptr;
        DWORD length = 0;
        if (ff->EncodeQVTObject(kind, object, nullptr, &encoded, &length) == S_OK) {
            ff->QVTFree(encoded);
        }
        ff->ReleaseQVTObject(object);
    }
    ff->Release();
    return 0;
}
