// The library's entry point and its VQEID_ exports. Each export finds its object in the
// handle table and forwards to it through the boundary guard (win/guard.h), so no exception
// leaves the library: a memory shortage gives EID_E_MEMORY, anything else E_UNEXPECTED, and
// what escaped is logged as an error.
// Every export logs its entry and exit; file and element names are logged, passwords never.
#include <cstdlib>
#include <memory>
#include <vector>

#include "EidFile.h"
#include "log/QvtLog.h"
#include "pfx.h"
#include "vqeid/vqeid.h"
#include "win/guard.h"
#include "win/handle_table.h"
#include "win/module.h"

namespace vqeid {
namespace {

// A named array and not a string literal, because it is also the template argument of
// LogGuardFailure and a literal cannot be one.
constexpr char kLogTag[] = "vqeid";
constexpr qvt::win::GuardCodes<EID_RESULT> kGuard{EID_E_MEMORY, E_UNEXPECTED,
                                                  LogGuardFailure<kLogTag>};

// The one table behind all exports, built on first use. It holds objects by shared pointer, so
// removing a handle does not destroy an object that a running call still holds.
qvt::win::HandleTable<pfx>& Objects() {
    static qvt::win::HandleTable<pfx> objects;
    return objects;
}

// Log settings are read once, when the process loads the library; thread notifications and
// unloading do nothing here.
BOOL VqeidDllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) LogReadSettings();
    return TRUE;
}

// Runs `body` on the handle's object, or answers EID_E_NULL_HANDLE.
template <class Body>
EID_RESULT WithObject(const char* name, H_EID_OBJECT handle, Body&& body,
                      const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    QVT_LOG_TRACE(kLogTag, "Entering %s", name);
    // The lookup runs inside the guard too, so an exception from the table is turned into a code
    // like one from the body. file and line are default arguments, evaluated where WithObject is
    // called, so a logged failure points there and not at this line.
    const EID_RESULT result = qvt::win::Guard(
        kGuard,
        [&]() -> EID_RESULT {
            // This copy of the pointer keeps the object alive until the body returns, even if its
            // handle is removed meanwhile.
            const std::shared_ptr<pfx> object = Objects().Find(handle);
            if (object == nullptr) return EID_E_NULL_HANDLE;
            return body(*object);
        },
        file, line, name);
    QVT_LOG_TRACE(kLogTag, "Exiting %s, err code=0x%x", name, static_cast<unsigned>(result));
    return result;
}

// The same for the exports without a result.
template <class Body>
void OnObject(const char* name, H_EID_OBJECT handle, Body&& body) {
    // The result is dropped, so a caller cannot learn that the handle was unknown or the body
    // threw. Exports that return a value must therefore preset it before calling.
    WithObject(name, handle, [&](pfx& object) {
        body(object);
        return EID_S_OK;
    });
}

// Opens a credential from a blob or a file, checking its MAC when asked.
EID_RESULT OpenCredential(const char* name, const eid_data_blob* blob, const char* fileName,
                          const char16_t* password, H_EID_OBJECT* handle, bool verify) {
    QVT_LOG_TRACE(kLogTag, "Entering %s (file %s)", name, fileName != nullptr ? fileName : "none");
    const EID_RESULT result = qvt::win::Guard(kGuard, [&]() -> EID_RESULT {
        // A missing out pointer is refused before any work. After that the handle is zeroed first,
        // so every later failure leaves the caller with 0 and not a stale number.
        if (handle == nullptr) return E_INVALIDARG;
        *handle = 0;
        Bytes bytes;
        if (blob != nullptr) {
            // A blob that is given takes precedence over the file name. An empty one is an error
            // and does not fall back to the file.
            if (blob->cbData == 0 || blob->pbData == nullptr) return EID_E_NO_CREDENTIAL;
            // These bytes live only until the guarded body ends, so the object must not keep
            // pointing into them once it is in the table.
            bytes.assign(blob->pbData, blob->pbData + blob->cbData);
        } else if (const EID_RESULT read = ReadEIDFile(fileName, &bytes); read != EID_S_OK) {
            return read;
        }
        // No output file is set, so a later VQEID_GetEIDObject hands back a blob unless
        // VQEID_SetEIDDumpFileName is called first.
        auto object = std::make_shared<pfx>(password, nullptr);
        EID_RESULT opened = object->Open(bytes);
        // The MAC is checked only on a file that opened. On either failure the object is released
        // here, before it has had a handle.
        if (opened == EID_S_OK && verify) opened = object->VerifyPFXData();
        if (opened != EID_S_OK) return opened;
        *handle = Objects().Add(std::move(object));
        // Add answering 0 means that no handle was given out, and this is reported as a memory
        // shortage.
        return *handle != 0 ? EID_S_OK : EID_E_MEMORY;
    });
    QVT_LOG_TRACE(kLogTag, "Exiting %s, err code=0x%x", name, static_cast<unsigned>(result));
    return result;
}

}  // namespace
}  // namespace vqeid

QVT_DLLMAIN(vqeid::VqeidDllMain)

using vqeid::Objects;
using vqeid::OnObject;
using vqeid::pfx;
using vqeid::WithObject;

VQEID_API H_EID_OBJECT VQEID_CreateEIDObject(const char16_t* szPassword, const char* szFileName) {
    // Stays 0 if making or adding the object throws. The guard's code is discarded, so 0 is the
    // only sign of failure the caller gets.
    H_EID_OBJECT handle = 0;
    qvt::win::Guard(vqeid::kGuard, [&] {
        handle = Objects().Add(std::make_shared<pfx>(szPassword, szFileName));
        return EID_S_OK;
    });
    QVT_LOG_TRACE(vqeid::kLogTag, "VQEID_CreateEIDObject: object 0x%x (file %s)", handle,
                  szFileName != nullptr ? szFileName : "none");
    return handle;
}

VQEID_API EID_RESULT VQEID_RetrieveEIDObject(const eid_data_blob* pEidBlob, const char* szFileName,
                                             const char16_t* szPassword, H_EID_OBJECT* phEid) {
    return vqeid::OpenCredential("VQEID_RetrieveEIDObject", pEidBlob, szFileName, szPassword, phEid,
                                 false);
}

VQEID_API EID_RESULT VQEID_VerifyEIDObject(const eid_data_blob* pEidBlob, const char* szFileName,
                                           const char16_t* szPassword, H_EID_OBJECT* phEid) {
    return vqeid::OpenCredential("VQEID_VerifyEIDObject", pEidBlob, szFileName, szPassword, phEid,
                                 true);
}

VQEID_API EID_RESULT VQEID_GetElementData(H_EID_OBJECT hEid, ElementDetails* pElement) {
    return WithObject("VQEID_GetElementData", hEid, [&](pfx& object) {
        // The handle is looked up first, so a bad handle with a null pElement gives
        // EID_E_NULL_HANDLE, not E_INVALIDARG.
        return pElement == nullptr ? E_INVALIDARG : object.GetElementData(pElement);
    });
}

VQEID_API EID_RESULT VQEID_CheckElementPresence(H_EID_OBJECT hEid, ElementDetails* pElement) {
    return WithObject("VQEID_CheckElementPresence", hEid, [&](pfx& object) {
        // Presence is tested by really fetching the element. On success pElement therefore holds a
        // new blob, which the caller must free with VQEID_FreeElementData just as after
        // VQEID_GetElementData.
        return pElement == nullptr ? E_INVALIDARG : object.GetElementData(pElement);
    });
}

VQEID_API void VQEID_FreeElementData(H_EID_OBJECT hEid, eid_data_blob* pBlob) {
    // The object itself is not used, but its handle must still be live or the body never runs.
    // Free the blobs before VQEID_FreeEIDObject.
    OnObject("VQEID_FreeElementData", hEid, [&](pfx&) {
        if (pBlob == nullptr) return;
        if (pBlob->pbData != nullptr) {
            // Wiped before it is freed because the element may be a private key. cbData sets how
            // much is wiped, so the caller must leave it as it was handed out.
            qvt::win::CleanseMemory(pBlob->pbData, pBlob->cbData);
            std::free(pBlob->pbData);
        }
        std::free(pBlob);
    });
}

VQEID_API EID_RESULT VQEID_AddElement(H_EID_OBJECT hEid, ElementDetails element) {
    return WithObject("VQEID_AddElement", hEid,
                      [&](pfx& object) { return object.AddElement(element); });
}

VQEID_API EID_RESULT VQEID_DeleteElement(H_EID_OBJECT hEid, ElementDetails element) {
    // Only the type selects the element; the texts and data in the record are ignored.
    return WithObject("VQEID_DeleteElement", hEid,
                      [&](pfx& object) { return object.DeleteElement(element.dwElementType); });
}

VQEID_API EID_RESULT VQEID_UpdateElement(H_EID_OBJECT hEid, ElementDetails oldElement,
                                         ElementDetails newElement) {
    return WithObject("VQEID_UpdateElement", hEid, [&](pfx& object) {
        // The old record supplies only its type, while the new one is passed on whole.
        return object.UpdateElement(oldElement.dwElementType, newElement);
    });
}

VQEID_API EID_RESULT VQEID_GetEIDObject(H_EID_OBJECT hEid, eid_data_blob** ppEidBlob) {
    return WithObject("VQEID_GetEIDObject", hEid,
                      [&](pfx& object) { return object.Write(ppEidBlob); });
}

VQEID_API EID_RESULT VQEID_SetPassword(H_EID_OBJECT hEid, const char16_t* szPassword) {
    return WithObject("VQEID_SetPassword", hEid, [&](pfx& object) {
        // This also empties the element table, so a caller building a credential sets the password
        // before adding elements.
        object.SetPassword(szPassword);
        return EID_S_OK;
    });
}

VQEID_API EID_RESULT VQEID_SetEIDDumpFileName(H_EID_OBJECT hEid, const char* szFileName) {
    QVT_LOG_TRACE(vqeid::kLogTag, "VQEID_SetEIDDumpFileName: %s",
                  szFileName != nullptr ? szFileName : "none");
    return WithObject("VQEID_SetEIDDumpFileName", hEid, [&](pfx& object) {
        object.SetOutputFile(szFileName);
        return EID_S_OK;
    });
}

VQEID_API void VQEID_SetMACFlag(H_EID_OBJECT hEid, int32_t bFlag) {
    // Passed on unreduced, because only the exact value 1 asks for a MAC; 2 does not.
    OnObject("VQEID_SetMACFlag", hEid, [&](pfx& object) { object.SetMacFlag(bFlag); });
}

VQEID_API void VQEID_RetainOldMAC(H_EID_OBJECT hEid, int32_t bFlag) {
    OnObject("VQEID_RetainOldMAC", hEid,
             [&](pfx& object) { object.RetainOldMac((bFlag & 0xff) != 0); });
}

VQEID_API int32_t VQEID_CheckMACPresent(H_EID_OBJECT hEid) {
    // The answer for an unknown handle or a failure as well, so 0 does not prove that the object
    // exists.
    int32_t present = 0;
    OnObject("VQEID_CheckMACPresent", hEid,
             [&](pfx& object) { present = object.MacPresent() ? 1 : 0; });
    return present;
}

VQEID_API int32_t VQEID_IsEncryptedDataPresent(H_EID_OBJECT hEid) {
    // As above, 0 also covers a bad handle.
    int32_t present = 0;
    OnObject("VQEID_IsEncryptedDataPresent", hEid,
             [&](pfx& object) { present = object.EncryptedDataPresent() ? 1 : 0; });
    return present;
}

VQEID_API void VQEID_AttestPartialFile(H_EID_OBJECT hEid, int32_t bFlag) {
    OnObject("VQEID_AttestPartialFile", hEid,
             [&](pfx& object) { object.AttestPartialFile(bFlag); });
}

VQEID_API void VQEID_FreeEIDObject(H_EID_OBJECT hEid) {
    QVT_LOG_TRACE(vqeid::kLogTag, "VQEID_FreeEIDObject: object 0x%x", hEid);
    // Drops the table's reference; the object is destroyed here unless a running call still holds
    // it. With no result to return, the guard is given only the logging function and no codes.
    qvt::win::Guard(LogGuardFailure<vqeid::kLogTag>, [&] { Objects().Remove(hEid); });
}
