// Fuzz target: arbitrary attribute templates through C_CreateObject of the software token,
// and for every object made, a read of the same attributes and its destruction.
//
// Input: a sequence of attributes, each a 4-byte little-endian type, a one-byte length and
// that many value bytes; a short tail is dropped.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "softtoken/cryptoki.h"

extern "C" CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CK_FUNCTION_LIST* f = [] {
        // Credentials a template makes persistent go to a system root of the run's own.
        const char* tmp = std::getenv("TMPDIR");
        std::string root = std::string(tmp != nullptr ? tmp : "/tmp") + "/softtoken-fuzz-XXXXXX";
        if (mkdtemp(root.data()) == nullptr) std::abort();
        setenv("QVT_ROOT", root.c_str(), 1);
        setenv("QVT_MACHINE_ROOT", root.c_str(), 1);
        CK_FUNCTION_LIST* list = nullptr;
        if (C_GetFunctionList(&list) != CKR_OK || list->C_Initialize(nullptr) != CKR_OK) {
            std::abort();
        }
        return list;
    }();
    std::vector<std::vector<uint8_t>> values;
    std::vector<CK_ATTRIBUTE> attributes;
    size_t at = 0;
    while (at + 5 <= size) {
        uint32_t type = 0;
        std::memcpy(&type, data + at, 4);
        const size_t length = data[at + 4];
        at += 5;
        if (at + length > size) break;
        values.emplace_back(data + at, data + at + length);
        at += length;
        attributes.push_back({type, nullptr, length});
    }
    for (size_t i = 0; i < attributes.size(); ++i) {
        attributes[i].pValue = values[i].empty() ? nullptr : values[i].data();
    }
    CK_SESSION_HANDLE session = 0;
    if (f->C_OpenSession(kSoftTokenSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) !=
        CKR_OK) {
        std::abort();
    }
    CK_OBJECT_HANDLE object = 0;
    if (f->C_CreateObject(session, attributes.data(), attributes.size(), &object) == CKR_OK) {
        std::vector<CK_ATTRIBUTE> reads(attributes.size());
        for (size_t i = 0; i < attributes.size(); ++i) {
            reads[i] = {attributes[i].type, nullptr, 0};
        }
        f->C_GetAttributeValue(session, object, reads.data(), reads.size());
        f->C_DestroyObject(session, object);
    }
    f->C_CloseSession(session);
    return 0;
}
