// The PKCS#11 driver layer of the token provider servers: one open PKCS#11 module, reached by
// its provider (slot) name, and thin wrappers that forward calls to it.
//
// A driver is made by CPKCS11DriverList::GetPKCS11DriverFromSlotName. It holds one use of
// the process's copy of the module (loaded and initialised once per process, finalised and
// unloaded at the last use: see the module manager), so destroying a driver never finalises
// the module under another provider object. For that reason the driver offers no
// C_Initialize or C_Finalize of its own.
//
// The wrappers pass their arguments unchanged and answer the module's CK_RV; the ones that
// take a slot use the driver's. PKCS#11 records are the platform's native layout (the
// system's Cryptoki header), as the modules on this platform are built.
//
// Threading: a driver belongs to one provider object; the module's own rules apply to calls.
#pragma once

#include <p11-kit/pkcs11.h>

#include <memory>
#include <string>
#include <vector>

#include "workbench/ProviderRecords.h"

namespace qvt::token {

class Pkcs11ModuleRef;

class CPKCS11Driver {
public:
    // Loads the module at `path` for the provider `name` on `slot`; null when it cannot be
    // loaded or bound (logged). `initialize` receives the outcome of the process's
    // C_Initialize of the module (CKR_OK, CKR_CRYPTOKI_ALREADY_INITIALIZED when code outside
    // the driver layer had initialised it, or the failure).
    static std::unique_ptr<CPKCS11Driver> Load(const std::string& path, const std::string& name,
                                               CK_SLOT_ID slot, CK_RV& initialize);
    ~CPKCS11Driver();
    CPKCS11Driver(const CPKCS11Driver&) = delete;
    CPKCS11Driver& operator=(const CPKCS11Driver&) = delete;

    const std::string& Name() const { return name_; }
    CK_SLOT_ID SlotNumber() const { return slot_; }

    CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR slots, CK_ULONG_PTR count);
    CK_RV C_GetMechanismList(CK_MECHANISM_TYPE_PTR mechanisms, CK_ULONG_PTR count);
    CK_RV C_GetMechanismInfo(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info);
    CK_RV C_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                        CK_SESSION_HANDLE_PTR session);
    CK_RV C_CloseSession(CK_SESSION_HANDLE session);
    CK_RV C_Logout(CK_SESSION_HANDLE session);
    CK_RV C_CreateObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR attributes, CK_ULONG count,
                         CK_OBJECT_HANDLE_PTR object);
    CK_RV C_DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object);
    CK_RV C_GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                              CK_ATTRIBUTE_PTR attributes, CK_ULONG count);
    CK_RV C_SetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                              CK_ATTRIBUTE_PTR attributes, CK_ULONG count);
    CK_RV C_FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR attributes, CK_ULONG count);
    CK_RV C_FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR objects, CK_ULONG capacity,
                        CK_ULONG_PTR count);
    CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE session);
    CK_RV C_GenerateKey(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                        CK_ATTRIBUTE_PTR attributes, CK_ULONG count, CK_OBJECT_HANDLE_PTR key);
    CK_RV C_DigestInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism);
    CK_RV C_Digest(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR digest,
                   CK_ULONG_PTR digestLength);
    CK_RV C_DigestUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG length);
    CK_RV C_DigestFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR digest, CK_ULONG_PTR length);
    CK_RV C_SignInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
    CK_RV C_Sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length,
                 CK_BYTE_PTR signature, CK_ULONG_PTR signatureLength);
    CK_RV C_SignUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG length);
    CK_RV C_SignFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR signature, CK_ULONG_PTR length);
    CK_RV C_VerifyInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
    CK_RV C_VerifyUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG length);
    CK_RV C_VerifyFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR signature, CK_ULONG length);
    // Encryption, decryption and key wrapping (the token encryption and decryption servers).
    CK_RV EncryptInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
    CK_RV EncryptUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG length,
                        CK_BYTE_PTR out, CK_ULONG_PTR outLength);
    CK_RV EncryptFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR out, CK_ULONG_PTR outLength);
    CK_RV DecryptInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
    CK_RV DecryptUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG length,
                        CK_BYTE_PTR out, CK_ULONG_PTR outLength);
    CK_RV DecryptFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR out, CK_ULONG_PTR outLength);
    CK_RV WrapKey(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE wrapping,
                  CK_OBJECT_HANDLE key, CK_BYTE_PTR out, CK_ULONG_PTR outLength);
    CK_RV UnwrapKey(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                    CK_OBJECT_HANDLE unwrapping, CK_BYTE_PTR wrapped, CK_ULONG wrappedLength,
                    CK_ATTRIBUTE_PTR attributes, CK_ULONG count, CK_OBJECT_HANDLE_PTR key);

    // The hash algorithms of the driver's slot that the providers know (MD2, MD5, SHA-1), in
    // the token's order, as a new list (texts and array from malloc, released by the
    // provider's free method). A failing C_GetMechanismList gives an empty list. 0, or
    // CKR_ARGUMENTS_BAD (7) for a null output; CKR_HOST_MEMORY when memory runs out.
    CK_RV EnumHashMechanisms(HASHINFO_ARR* hashes);

    // The content ciphers of the driver's slot that the encryption provider offers, in the
    // token's mechanism order, as a new list (texts and array from malloc): RC2 (CBC with
    // padding), RC4, DES (CBC), triple DES (CBC with padding), RC5 (CBC with padding), and
    // AES in CBC and ECB with 128, 192 and 256 bits ("AES128_CBC", ...). A token that lists
    // both CKM_AES_CBC and CKM_AES_CBC_PAD gives the three CBC entries twice. A failing
    // C_GetMechanismList gives an empty list. 0, CKR_ARGUMENTS_BAD (7) for a null output, or
    // CKR_HOST_MEMORY.
    CK_RV EnumEncryptionMechanisms(ENCALG_ARR* algorithms);

private:
    // The slot's mechanisms, or none when the token cannot list them.
    std::vector<CK_MECHANISM_TYPE> MechanismList();

    CPKCS11Driver(std::unique_ptr<Pkcs11ModuleRef> module, std::string name, CK_SLOT_ID slot);

    std::unique_ptr<Pkcs11ModuleRef> module_;
    CK_FUNCTION_LIST* functions_;
    std::string name_;
    CK_SLOT_ID slot_;
};

}  // namespace qvt::token
