// WinVerifyTrust of signed programs: which programs it trusts, and the reason it gives for
// each one it does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>

#include "capi/wincrypt.h"
#include "capi/wintrust.h"
#include "testing/CodeSigning.h"
#include "testing/SystemRoot.h"
#include "win/reg_key.h"

namespace {

using qvt::test::CodeSigningPki;
using qvt::test::Publisher;

LONG Verify(std::vector<unsigned char> bytes, GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2) {
    WINTRUST_BLOB_INFO blob{};
    blob.cbStruct = sizeof blob;
    blob.cbMemObject = static_cast<DWORD>(bytes.size());
    blob.pbMemObject = bytes.data();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.dwUnionChoice = WTD_CHOICE_BLOB;
    data.pBlob = &blob;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    return WinVerifyTrust(nullptr, &action, &data);
}

void AddAuthority(DWORD location) {
    const auto authority = CodeSigningPki::Shared().AuthorityDer();
    HCERTSTORE roots = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, location, "ROOT");
    ASSERT_NE(roots, nullptr);
    EXPECT_TRUE(CertAddEncodedCertificateToStore(roots, X509_ASN_ENCODING, authority.data(),
                                                 static_cast<DWORD>(authority.size()),
                                                 CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    CertCloseStore(roots, 0);
}

class WinTrustTest : public qvt::test::SystemRootTest {};

TEST_F(WinTrustTest, TrustsOnlyAPinnedCodeSigningPublisherUnderARoot) {
    const CodeSigningPki& pki = CodeSigningPki::Shared();
    const auto signedProgram = pki.Sign(Publisher::kPinned, "#!/bin/sh\necho setup\n");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<std::vector<unsigned char>()> program;
        LONG expected;
    };
    const auto pinAll = [] { qvt::test::TrustSetupPublisher(); };
    const Case cases[] = {
        {"pinned, authority in the user's roots", pinAll, [&] { return signedProgram; },
         ERROR_SUCCESS},
        {"authority in the machine's roots only",
         [&] {
             AddAuthority(CERT_SYSTEM_STORE_LOCAL_MACHINE);
             qvt::win::RegKey key;
             ASSERT_EQ(
                 key.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies", KEY_ALL_ACCESS),
                 ERROR_SUCCESS);
             // Lower case and blanks around the entries are the same fingerprint.
             std::string pinned = pki.Fingerprint(Publisher::kPinned);
             for (char& c : pinned) c = static_cast<char>(std::tolower(c));
             ASSERT_EQ(key.WriteString("TrustedSetupPublishers", "00AB ; " + pinned + " "),
                       ERROR_SUCCESS);
         },
         [&] { return signedProgram; }, ERROR_SUCCESS},
        {"authority in no root store",
         [&] {
             qvt::win::RegKey key;
             ASSERT_EQ(
                 key.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies", KEY_ALL_ACCESS),
                 ERROR_SUCCESS);
             ASSERT_EQ(
                 key.WriteString("TrustedSetupPublishers", pki.Fingerprint(Publisher::kPinned)),
                 ERROR_SUCCESS);
         },
         [&] { return signedProgram; }, CERT_E_UNTRUSTEDROOT},
        {"nothing pinned", [] { AddAuthority(CERT_SYSTEM_STORE_CURRENT_USER); },
         [&] { return signedProgram; }, TRUST_E_SUBJECT_NOT_TRUSTED},
        {"a publisher that is not pinned", pinAll,
         [&] { return pki.Sign(Publisher::kUnpinned, "#!/bin/sh\n"); },
         TRUST_E_SUBJECT_NOT_TRUSTED},
        {"a pinned publisher that may not sign code", pinAll,
         [&] { return pki.Sign(Publisher::kNoCodeSigning, "#!/bin/sh\n"); }, CERT_E_WRONG_USAGE},
        {"a program without signature", pinAll,
         [] { return std::vector<unsigned char>{'#', '!', '/', 'b', 'i', 'n'}; },
         TRUST_E_NOSIGNATURE},
        {"no bytes", pinAll, [] { return std::vector<unsigned char>{}; }, TRUST_E_NOSIGNATURE},
        {"one byte of the program changed", pinAll,
         [&] {
             auto changed = signedProgram;
             const std::string marker = "echo setup";
             auto at = std::search(changed.begin(), changed.end(), marker.begin(), marker.end());
             EXPECT_NE(at, changed.end());
             *at ^= 1;
             return changed;
         },
         TRUST_E_BAD_DIGEST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvt::test::SystemRoot root;
        c.arrange();
        EXPECT_EQ(Verify(c.program()), c.expected);
    }
}

TEST_F(WinTrustTest, OtherActionsAndSubjectsAreRefused) {
    qvt::test::TrustSetupPublisher();
    const auto program = CodeSigningPki::Shared().Sign(Publisher::kPinned, "x");
    EXPECT_EQ(Verify(program, qvt::com::MakeGuid("{00AAC56B-CD44-11d0-8CC2-00C04FC295EF}")),
              TRUST_E_ACTION_UNKNOWN);
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    EXPECT_EQ(WinVerifyTrust(nullptr, &action, &data), TRUST_E_SUBJECT_FORM_UNKNOWN);
}

}  // namespace
