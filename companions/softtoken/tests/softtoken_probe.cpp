// A second process for the token tests: loads the module, looks at the credentials the
// token holds, and prints what it finds, one fact a line:
//   credentials <count>
//   password sensitive | password <length>     reading the first credential's password
//   set <rv>                                   (with a password argument) giving it
//   keys <rv> <count>                          searching its private key with that password
//   sign <rv>                                  signing with the key found
// Or, with --import, opens a credential file as an own credential the token keeps for the
// user, with the password read from standard input, and prints
//   import <rv>
//
//   softtoken_probe <module> [password]
//   softtoken_probe <module> --import <credential file>  < password
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "softtoken/cryptoki.h"

namespace {

void Import(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, std::string name) {
    std::string password(std::istreambuf_iterator<char>(std::cin), {});
    CK_OBJECT_CLASS credentialClass = CKO_QVT_CREDENTIAL;
    CK_CERTIFICATE_TYPE kind = CKC_QVT_OWN_CREDENTIAL;
    CK_BYTE temporary = 0;
    CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &credentialClass, sizeof credentialClass},
                                 {CKA_QVT_NAME, name.data(), name.size() + 1},
                                 {CKA_QVT_PASSWORD, password.data(), password.size() + 1},
                                 {CKA_CERTIFICATE_TYPE, &kind, sizeof kind},
                                 {CKA_QVT_TEMPORARY, &temporary, 1}};
    CK_OBJECT_HANDLE credential = 0;
    std::printf("import %#lx\n", f->C_CreateObject(session, attributes, 5, &credential));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    void* library = dlopen(argv[1], RTLD_NOW);
    if (library == nullptr) return 3;
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(library, "C_GetFunctionList"));
    CK_FUNCTION_LIST* f = nullptr;
    if (getList == nullptr || getList(&f) != CKR_OK || f->C_Initialize(nullptr) != CKR_OK) return 4;
    CK_SESSION_HANDLE session = 0;
    if (f->C_OpenSession(kSoftTokenSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) !=
        CKR_OK) {
        return 5;
    }
    if (argc == 4 && std::strcmp(argv[2], "--import") == 0) {
        Import(f, session, argv[3]);
        f->C_CloseSession(session);
        f->C_Finalize(nullptr);
        return 0;
    }
    CK_ULONG cls = CKO_QVT_CREDENTIAL;
    CK_ATTRIBUTE byClass{CKA_CLASS, &cls, sizeof cls};
    CK_OBJECT_HANDLE found[16];
    CK_ULONG count = 0;
    f->C_FindObjectsInit(session, &byClass, 1);
    f->C_FindObjects(session, found, 16, &count);
    f->C_FindObjectsFinal(session);
    std::printf("credentials %lu\n", count);
    if (count == 0) return 0;

    CK_ATTRIBUTE password{CKA_QVT_PASSWORD, nullptr, 0};
    if (f->C_GetAttributeValue(session, found[0], &password, 1) == CKR_ATTRIBUTE_SENSITIVE) {
        std::printf("password sensitive\n");
    } else {
        std::printf("password %lu\n", password.ulValueLen);
    }
    std::string given = argc > 2 ? argv[2] : "";
    if (argc > 2) {
        CK_ATTRIBUTE set{CKA_QVT_PASSWORD, given.data(), given.size()};
        std::printf("set %#lx\n", f->C_SetAttributeValue(session, found[0], &set, 1));
    }
    std::vector<uint8_t> certificate;
    CK_ATTRIBUTE cert{CKA_QVT_CERTIFICATE, nullptr, 0};
    f->C_GetAttributeValue(session, found[0], &cert, 1);
    certificate.resize(cert.ulValueLen);
    cert.pValue = certificate.data();
    f->C_GetAttributeValue(session, found[0], &cert, 1);
    CK_ULONG keyClass = CKO_PRIVATE_KEY, keyType = CKK_RSA;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &keyClass, sizeof keyClass},
                             {CKA_KEY_TYPE, &keyType, sizeof keyType},
                             {CKA_QVT_CERTIFICATE, certificate.data(), certificate.size()},
                             {CKA_QVT_PASSWORD, given.data(), given.size()}};
    CK_OBJECT_HANDLE key = 0;
    CK_ULONG keys = 0;
    const CK_RV rv = f->C_FindObjectsInit(session, search, 4);
    if (rv == CKR_OK) {
        f->C_FindObjects(session, &key, 1, &keys);
        f->C_FindObjectsFinal(session);
    }
    std::printf("keys %#lx %lu\n", rv, keys);
    if (keys == 1) {
        CK_MECHANISM mechanism{CKM_SHA1_RSA_PKCS, nullptr, 0};
        CK_BYTE data[] = "probe";
        CK_BYTE signature[1024];
        CK_ULONG length = sizeof signature;
        CK_RV signRv = f->C_SignInit(session, &mechanism, key);
        if (signRv == CKR_OK) signRv = f->C_Sign(session, data, 5, signature, &length);
        std::printf("sign %#lx\n", signRv);
    }
    f->C_CloseSession(session);
    f->C_Finalize(nullptr);
    return 0;
}
