#include "workbench/ProviderMemory.h"

#include <cstdlib>
#include <cstring>

namespace qvt::workbench {
namespace {

template <class T>
void Release(T*& pointer) {
    std::free(pointer);
    pointer = nullptr;
}

}  // namespace

LPSTR CopyText(std::string_view text) {
    auto* copy = static_cast<LPSTR>(std::malloc(text.size() + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
    }
    return copy;
}

void ReleaseText(LPSTR& text) { Release(text); }

void ReleaseBlobBytes(ZUL_DATA_BLOB& blob) { Release(blob.pbData); }

void ReleaseBlob(ZUL_DATA_BLOB*& blob) {
    if (blob != nullptr) {
        ReleaseBlobBytes(*blob);
    }
    Release(blob);
}

void ReleaseCspInfo(CSPINFO& info) { Release(info.cspName); }

void ReleaseKeyInfo(_KEYINFO& info) {
    Release(info.cspName);
    Release(info.keyContainer);
    Release(info.keyDNName);
    Release(info.keyName);
    ReleaseBlob(info.keyCert);
    Release(info.keyCertInfo);
}

void ReleaseBlobList(st_VQ_DATA_BLOB_LIST& list) {
    if (list.pListOfBlob != nullptr) {
        for (DWORD i = 0; i < list.dwSizeOfList; ++i) {
            ReleaseBlobBytes(list.pListOfBlob[i]);
        }
    }
    Release(list.pListOfBlob);
}

void ReleaseEncKeyInfoArr(ENCKEYINFO_ARR& keys, CertificateBytes certificates) {
    if (keys.pkeyinfo == nullptr || keys.nkeys == 0) {
        return;
    }
    for (DWORD i = 0; i < keys.nkeys; ++i) {
        ENCKEYINFO& key = keys.pkeyinfo[i];
        Release(key.szname);
        Release(key.szcertstring);
        if (certificates == CertificateBytes::Release) {
            ReleaseBlobBytes(key.certblob);
        }
    }
    Release(keys.pkeyinfo);
}

}  // namespace qvt::workbench
