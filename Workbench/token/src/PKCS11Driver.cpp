/*
 * Ties one PKCS#11 module to a provider name and a slot, and passes calls on to the module's
 * function table. Load opens the module through Pkcs11ModuleRef and builds the driver, which owns
 * that reference while it uses the table. The forwarding methods keep no state and take no lock,
 * so the order of calls in a session and the return codes are the module's own. The two Enum
 * methods do more: they match the slot's mechanism list against the tables in Mechanisms.h and
 * build an allocated array that passes to the caller.
 */
#include "token/PKCS11Driver.h"

#include <cstdlib>
#include <vector>

#include "Mechanisms.h"
#include "Pkcs11Modules.h"
#include "asnkit/asnkit.h"
#include "log/QvtLog.h"
#include "workbench/ProviderMemory.h"

namespace qvt::token {
namespace {

constexpr char kLogTag[] = QVT_LOG_TAG;

// The algorithm identifier of a digest mechanism the providers offer, or empty.
std::string_view HashOid(CK_MECHANISM_TYPE mechanism) {
    // The reverse of GetDigestMechanism, over the same table. Only plain digests match: CKM_SHA256
    // is found, CKM_SHA256_RSA_PKCS gives the empty view that EnumHashMechanisms skips.
    for (const OidMechanism& hash : DigestMechanisms()) {
        if (hash.mechanism == mechanism) {
            return hash.oid;
        }
    }
    return {};
}

// A new HASHINFO for one algorithm; false when memory runs out (what was made is released).
bool FillHashInfo(HASHINFO& info, const std::string& provider, CK_SLOT_ID slot,
                  std::string_view oid) {
    // A string_view need not end in a null character, so the lookup by C string gets a copy that
    // does.
    const std::string text(oid);
    char* display = nullptr;
    if (AU_oidstr2DisplayString(text.c_str(), &display) != 0) {
        // An identifier without a display name is no error: the dotted text then serves as
        // hashName as well as hashData.
        display = nullptr;
    }
    info.cspName = workbench::CopyText(provider);
    // The slot number travels in cspType, as it does in the entries of
    // CPKCS11DriverList::ScanProviders.
    info.cspType = static_cast<LONG>(slot);
    info.hashName = workbench::CopyText(display != nullptr ? std::string_view(display) : oid);
    info.hashData = workbench::CopyText(oid);
    AU_Free(display);
    // The three copies are tested together, after display is freed, so one exit handles a failure
    // of any of them. The entry is released here because the caller has not counted it yet.
    if (info.cspName == nullptr || info.hashName == nullptr || info.hashData == nullptr) {
        workbench::ReleaseHashInfo(info);
        return false;
    }
    return true;
}

}  // namespace

// The function table is read from module_, not from the parameter, which has been moved from by
// then. This relies on module_ being declared before functions_ in the class, since members are
// initialised in order of declaration. The reference must be a non-null, opened one.
CPKCS11Driver::CPKCS11Driver(std::unique_ptr<Pkcs11ModuleRef> module, std::string name,
                             CK_SLOT_ID slot)
    : module_(std::move(module)),
      functions_(module_->Functions()),
      name_(std::move(name)),
      slot_(slot) {}

// Defined here, where Pkcs11Modules.h is included, because destroying the unique_ptr needs the
// complete type of the module reference.
CPKCS11Driver::~CPKCS11Driver() = default;

// Returns null when the module cannot be opened, and then leaves initialize untouched. A non-null
// driver does not mean that the module is ready: a failed C_Initialize still counts as opened, so
// the caller has to look at initialize as well.
std::unique_ptr<CPKCS11Driver> CPKCS11Driver::Load(const std::string& path, const std::string& name,
                                                   CK_SLOT_ID slot, CK_RV& initialize) {
    QVT_LOG_TRACE(kLogTag, "Zultoken:Loading %s.", path.c_str());
    ModuleOpenResult result;
    auto module = std::make_unique<Pkcs11ModuleRef>(Pkcs11ModuleRef::Open(path, result));
    switch (result.stage) {
        case ModuleOpenStage::Opened:
            initialize = result.initialize;
            return std::unique_ptr<CPKCS11Driver>(new CPKCS11Driver(std::move(module), name, slot));
        case ModuleOpenStage::LoadFailed:
            // The error code was saved by Open right after the failed load; calling GetLastError
            // here could return the result of some later call.
            QVT_LOG_ERROR(kLogTag, "Zultoken:Load library %s failed with GetLastError() : 0x%x",
                          path.c_str(), static_cast<unsigned>(result.loadError));
            break;
        case ModuleOpenStage::NoFunctionList:
            QVT_LOG_ERROR(kLogTag, "Zultoken:C_GetFunctionList not found in%s", path.c_str());
            break;
        // This stage has no message of its own; the general one after the switch reports it.
        case ModuleOpenStage::FunctionListFailed:
            break;
    }
    QVT_LOG_ERROR(kLogTag, "Zultoken:Load of %s failed.", path.c_str());
    return nullptr;
}

// Asks about the whole module, not just slot_. With a null slots pointer the module only reports
// the count.
CK_RV CPKCS11Driver::C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR slots,
                                   CK_ULONG_PTR count) {
    return functions_->C_GetSlotList(tokenPresent, slots, count);
}

// Unlike C_GetSlotList and C_OpenSession, this call and C_GetMechanismInfo are bound to the
// driver's own slot_.
CK_RV CPKCS11Driver::C_GetMechanismList(CK_MECHANISM_TYPE_PTR mechanisms, CK_ULONG_PTR count) {
    return functions_->C_GetMechanismList(slot_, mechanisms, count);
}

CK_RV CPKCS11Driver::C_GetMechanismInfo(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) {
    return functions_->C_GetMechanismInfo(slot_, type, info);
}

// The session is opened on the slot the caller passes; slot_ is not consulted, so the two can
// differ.
CK_RV CPKCS11Driver::C_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR application,
                                   CK_NOTIFY notify, CK_SESSION_HANDLE_PTR session) {
    return functions_->C_OpenSession(slot, flags, application, notify, session);
}

CK_RV CPKCS11Driver::C_CloseSession(CK_SESSION_HANDLE session) {
    return functions_->C_CloseSession(session);
}

// Login state belongs to the application and token, not to one session, so this logs out the
// application's other sessions on the token too.
CK_RV CPKCS11Driver::C_Logout(CK_SESSION_HANDLE session) { return functions_->C_Logout(session); }

CK_RV CPKCS11Driver::C_CreateObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR attributes,
                                    CK_ULONG count, CK_OBJECT_HANDLE_PTR object) {
    return functions_->C_CreateObject(session, attributes, count, object);
}

CK_RV CPKCS11Driver::C_DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
    return functions_->C_DestroyObject(session, object);
}

CK_RV CPKCS11Driver::C_GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                         CK_ATTRIBUTE_PTR attributes, CK_ULONG count) {
    return functions_->C_GetAttributeValue(session, object, attributes, count);
}

CK_RV CPKCS11Driver::C_SetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                         CK_ATTRIBUTE_PTR attributes, CK_ULONG count) {
    return functions_->C_SetAttributeValue(session, object, attributes, count);
}

CK_RV CPKCS11Driver::C_FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR attributes,
                                       CK_ULONG count) {
    return functions_->C_FindObjectsInit(session, attributes, count);
}

CK_RV CPKCS11Driver::C_FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR objects,
                                   CK_ULONG capacity, CK_ULONG_PTR count) {
    return functions_->C_FindObjects(session, objects, capacity, count);
}

// Ends the search begun by C_FindObjectsInit. It is needed even when C_FindObjects has returned
// everything, because a session holds one active search and refuses to begin another.
CK_RV CPKCS11Driver::C_FindObjectsFinal(CK_SESSION_HANDLE session) {
    return functions_->C_FindObjectsFinal(session);
}

CK_RV CPKCS11Driver::C_GenerateKey(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                                   CK_ATTRIBUTE_PTR attributes, CK_ULONG count,
                                   CK_OBJECT_HANDLE_PTR key) {
    return functions_->C_GenerateKey(session, mechanism, attributes, count, key);
}

CK_RV CPKCS11Driver::C_DigestInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism) {
    return functions_->C_DigestInit(session, mechanism);
}

CK_RV CPKCS11Driver::C_Digest(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length,
                              CK_BYTE_PTR digest, CK_ULONG_PTR digestLength) {
    return functions_->C_Digest(session, data, length, digest, digestLength);
}

CK_RV CPKCS11Driver::C_DigestUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG length) {
    return functions_->C_DigestUpdate(session, part, length);
}

CK_RV CPKCS11Driver::C_DigestFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR digest,
                                   CK_ULONG_PTR length) {
    return functions_->C_DigestFinal(session, digest, length);
}

CK_RV CPKCS11Driver::C_SignInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                                CK_OBJECT_HANDLE key) {
    return functions_->C_SignInit(session, mechanism, key);
}

// Signs in one step after C_SignInit. It takes the place of the C_SignUpdate and C_SignFinal
// sequence and is not to be mixed with it in one operation.
CK_RV CPKCS11Driver::C_Sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length,
                            CK_BYTE_PTR signature, CK_ULONG_PTR signatureLength) {
    return functions_->C_Sign(session, data, length, signature, signatureLength);
}

CK_RV CPKCS11Driver::C_SignUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG length) {
    return functions_->C_SignUpdate(session, part, length);
}

CK_RV CPKCS11Driver::C_SignFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR signature,
                                 CK_ULONG_PTR length) {
    return functions_->C_SignFinal(session, signature, length);
}

CK_RV CPKCS11Driver::C_VerifyInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                                  CK_OBJECT_HANDLE key) {
    return functions_->C_VerifyInit(session, mechanism, key);
}

CK_RV CPKCS11Driver::C_VerifyUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG length) {
    return functions_->C_VerifyUpdate(session, part, length);
}

// The signature is input here, so length is passed by value, whereas C_SignFinal takes a pointer
// through which the module returns the size.
CK_RV CPKCS11Driver::C_VerifyFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR signature,
                                   CK_ULONG length) {
    return functions_->C_VerifyFinal(session, signature, length);
}

// The encrypt, decrypt and wrap methods drop the C_ prefix but forward just like the others.
CK_RV CPKCS11Driver::EncryptInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                                 CK_OBJECT_HANDLE key) {
    return functions_->C_EncryptInit(session, mechanism, key);
}

CK_RV CPKCS11Driver::EncryptUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG length,
                                   CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    return functions_->C_EncryptUpdate(session, part, length, out, outLength);
}

CK_RV CPKCS11Driver::EncryptFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR out,
                                  CK_ULONG_PTR outLength) {
    return functions_->C_EncryptFinal(session, out, outLength);
}

CK_RV CPKCS11Driver::DecryptInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                                 CK_OBJECT_HANDLE key) {
    return functions_->C_DecryptInit(session, mechanism, key);
}

CK_RV CPKCS11Driver::DecryptUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG length,
                                   CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    return functions_->C_DecryptUpdate(session, part, length, out, outLength);
}

CK_RV CPKCS11Driver::DecryptFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR out,
                                  CK_ULONG_PTR outLength) {
    return functions_->C_DecryptFinal(session, out, outLength);
}

// Both handles have the same type, so swapping them would compile: the key that wraps comes first,
// the key being wrapped second.
CK_RV CPKCS11Driver::WrapKey(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                             CK_OBJECT_HANDLE wrapping, CK_OBJECT_HANDLE key, CK_BYTE_PTR out,
                             CK_ULONG_PTR outLength) {
    return functions_->C_WrapKey(session, mechanism, wrapping, key, out, outLength);
}

CK_RV CPKCS11Driver::UnwrapKey(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                               CK_OBJECT_HANDLE unwrapping, CK_BYTE_PTR wrapped,
                               CK_ULONG wrappedLength, CK_ATTRIBUTE_PTR attributes, CK_ULONG count,
                               CK_OBJECT_HANDLE_PTR key) {
    return functions_->C_UnwrapKey(session, mechanism, unwrapping, wrapped, wrappedLength,
                                   attributes, count, key);
}

// Asks for the count, then for the list. A failed call and a slot without mechanisms both give an
// empty vector, so the Enum methods report either as success with no entries.
std::vector<CK_MECHANISM_TYPE> CPKCS11Driver::MechanismList() {
    std::vector<CK_MECHANISM_TYPE> mechanisms;
    CK_ULONG count = 0;
    if (C_GetMechanismList(nullptr, &count) != CKR_OK || count == 0) {
        return mechanisms;
    }
    mechanisms.resize(count);
    // If the list has grown since the count was taken, the module reports a buffer that is too
    // small, and the result is empty rather than partial.
    if (C_GetMechanismList(mechanisms.data(), &count) != CKR_OK) {
        return {};
    }
    // The second call may write fewer entries than were counted. With 40 counted and 38 written,
    // this drops the two zeroes at the end, which would otherwise read as mechanism 0.
    mechanisms.resize(count);
    return mechanisms;
}

// Lists the digests in the order the token names them: CKM_MD5, CKM_RC4, CKM_SHA_1 gives MD5 and
// then SHA-1. The output is cleared first and filled only on full success, so after an error it is
// empty and needs no release.
CK_RV CPKCS11Driver::EnumHashMechanisms(HASHINFO_ARR* hashes) {
    if (hashes == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    *hashes = HASHINFO_ARR{};
    // The views point into the constant digest table, so they stay valid after the mechanism list
    // is gone.
    std::vector<std::string_view> oids;
    for (CK_MECHANISM_TYPE mechanism : MechanismList()) {
        if (const std::string_view oid = HashOid(mechanism); !oid.empty()) {
            oids.push_back(oid);
        }
    }
    // Returning here keeps a zero-sized calloc, which may return null, from being taken for a lack
    // of memory.
    if (oids.empty()) {
        return CKR_OK;
    }
    HASHINFO_ARR list{0, static_cast<HASHINFO*>(std::calloc(oids.size(), sizeof(HASHINFO)))};
    if (list.pHashAlgs == nullptr) {
        return CKR_HOST_MEMORY;
    }
    for (const std::string_view oid : oids) {
        // nHashAlgs counts finished entries only. If the third entry fails, FillHashInfo has
        // released that one itself and the array release covers the first two.
        if (!FillHashInfo(list.pHashAlgs[list.nHashAlgs], name_, slot_, oid)) {
            workbench::ReleaseHashInfoArr(list);
            return CKR_HOST_MEMORY;
        }
        ++list.nHashAlgs;
    }
    *hashes = list;
    return CKR_OK;
}

// Follows the same output rules as EnumHashMechanisms, but one mechanism can yield several
// entries.
CK_RV CPKCS11Driver::EnumEncryptionMechanisms(ENCALG_ARR* algorithms) {
    if (algorithms == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    *algorithms = ENCALG_ARR{};
    std::vector<const BulkCipher*> offered;
    for (CK_MECHANISM_TYPE mechanism : MechanismList()) {
        // There is no break after a match because the AES mechanisms have a row for each key
        // length. A token listing CKM_RC4 and CKM_AES_ECB gives 1 + 3 = 4 entries.
        for (const BulkCipher& cipher : BulkCiphers()) {
            if (cipher.mechanism == mechanism) {
                offered.push_back(&cipher);
            }
        }
    }
    if (offered.empty()) {
        return CKR_OK;
    }
    ENCALG_ARR list{0, static_cast<ENCALG*>(std::calloc(offered.size(), sizeof(ENCALG)))};
    if (list.pencAlgos == nullptr) {
        return CKR_HOST_MEMORY;
    }
    for (const BulkCipher* cipher : offered) {
        // Counted first, so that a half-filled entry is released with the others.
        ENCALG& entry = list.pencAlgos[list.nAlgos++];
        entry.lpszencAlg = workbench::CopyText(cipher->name);
        entry.lpszalgOID = workbench::CopyText(cipher->oid);
        // Either copy may be null here; calloc has zeroed the entry and both fields have been
        // assigned, so the release meets no stray pointer.
        if (entry.lpszencAlg == nullptr || entry.lpszalgOID == nullptr) {
            workbench::ReleaseEncAlgArr(list);
            return CKR_HOST_MEMORY;
        }
    }
    *algorithms = list;
    return CKR_OK;
}

}  // namespace qvt::token
