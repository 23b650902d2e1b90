// Reading a policy: its version, its signature (verified over the to-be-signed bytes), the
// policy signer's certificate, the policy a certificate carries, its statements with the
// digest of its signature, and the policy text dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "asnkit/asnkit.h"
#include "asnkit/owners.h"
#include "asnkit/record_values.h"
#include "asnkit_schema/CryptographicMessageSyntax.h"
#include "capi/certificates.h"
#include "capi/owners.h"
#include "eval_test_support.h"
#include "ui/script.h"
#include "win/reg_key.h"

namespace evaltest {
namespace {

using namespace qvt::polenf;

// A statement for the operation with one rule whose one conditional allows it.
POLICY_HANDLE Statement(const std::string& operation, const std::string& ruleText) {
    POLICY_HANDLE statement = 0;
    EXPECT_EQ(POLICY_CreateStmt(0, operation.c_str(), 0, nullptr, &statement), 0);
    POLICY_HANDLE rule = 0;
    EXPECT_EQ(POLICY_CreateRule(statement, nullptr, ruleText.c_str(), 0, 0, nullptr, &rule), 0);
    POLICY_HANDLE conditional = 0;
    EXPECT_EQ(POLICY_CreateOpInfoConditional(rule, nullptr, nullptr, true, 0, nullptr, false,
                                             nullptr, 0, nullptr, &conditional),
              0);
    return statement;
}

class EvalPolTest : public EvalTest {
protected:
    void SetUp() override {
        EvalTest::SetUp();
        signer_ = MakeParty(folder_, "Policy Authority");
    }

    // A signed policy with statements for signing, encryption and signing again.
    Bytes SignedPolicy() {
        return SignPolicy(BuildPolicy({Statement(kSignOp, "first"), Statement(kEncryptOp, "e"),
                                       Statement(kSignOp, "second")}),
                          signer_, folder_);
    }

    HRESULT Read(const Bytes& der, QVT_POLENF_ENUM_ONERR onErr = QVTPOLENF_ONERR_STOP,
                 BYTE signOrEncr = 0, QVT_HANDLE file = 0) {
        ZUL_DATA_BLOB blob{static_cast<DWORD>(der.size()), const_cast<BYTE*>(der.data())};
        handle_.Reset();
        info_.reset();
        return reader_.GetBasicInfo(&blob, handle_, info_, onErr, signOrEncr, file);
    }

    void SwitchSignerValidation(DWORD on) {
        qvt::win::RegKey key;
        ASSERT_EQ(key.Create(HKEY_CURRENT_USER, "Software\\Quenda Technologies\\quenda QVT",
                             KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        ASSERT_EQ(key.WriteDword("ValidatePolSignerCert", on), ERROR_SUCCESS);
    }

    Party signer_;
    CEvalPol reader_{&core_};
    PolicyHandle handle_;
    PolicyBasicInfo info_;
};

TEST_F(EvalPolTest, ASignedPolicyIsRead) {
    ASSERT_EQ(Read(SignedPolicy()), S_OK);
    ASSERT_TRUE(handle_);
    ASSERT_TRUE(info_);
    EXPECT_EQ(info_->dwVersion, 2u);
    EXPECT_EQ(info_->dwBodyKind, POLICY_BODY_STATEMENTS);
    EXPECT_EQ(info_->dwStatements, 3u);
    // Nothing to read reads nothing.
    PolicyHandle none;
    PolicyBasicInfo noInfo;
    EXPECT_EQ(reader_.GetBasicInfo(nullptr, none, noInfo, QVTPOLENF_ONERR_STOP, 0, 0), S_OK);
    EXPECT_FALSE(none);
}

TEST_F(EvalPolTest, APolicyWhoseSignatureDoesNotCoverItIsRefused) {
    Bytes der = SignedPolicy();
    // Change the description's first letter: the policy still reads, its signature no
    // longer covers it.
    const std::string description = "Evaluation policy";
    auto at = std::search(der.begin(), der.end(), description.begin(), description.end());
    ASSERT_NE(at, der.end());
    *at = 'e';
    EXPECT_EQ(Read(der), QVTPE_E_POLICY_BAD_SIGNATURE);

    // A signature made by someone else over other bytes does not cover it either.
    const Bytes other = SignPolicy(BuildPolicy({Statement(kSignOp, "x")}), signer_, folder_);
    POLICY_HANDLE built = BuildPolicy(
        {Statement(kSignOp, "first"), Statement(kEncryptOp, "e"), Statement(kSignOp, "second")});
    const Bytes tbs = TbsBytes(built, false);
    POLICY_Release(built);
    POLICY_HANDLE read = 0;
    ASSERT_EQ(POLICY_ReadPolicy(static_cast<int>(other.size()), other.data(), &read), 0);
    const PolicyHandle otherHandle(read);
    EXPECT_EQ(Read(EncodeWithSignature(tbs, Signature(otherHandle.Get()))),
              QVTPE_E_POLICY_BAD_SIGNATURE);
}

// A policy whose signature verified once, changed afterwards: its to-be-signed bytes (the
// description's first letter) or its signature (one made over other bytes). The core keeps
// the verified signature, and the changed policy must still be verified and refused.
struct ChangedPolicyCase {
    const char* name;
    bool changeSignature;  // else the to-be-signed bytes
};

void PrintTo(const ChangedPolicyCase& c, std::ostream* os) { *os << c.name; }

class ChangedPolicyTest : public EvalPolTest,
                          public ::testing::WithParamInterface<ChangedPolicyCase> {};

TEST_P(ChangedPolicyTest, IsVerifiedAgainAndRefused) {
    POLICY_HANDLE built = BuildPolicy({Statement(kSignOp, "first")});
    const Bytes tbs = TbsBytes(built, false);
    const Bytes der = SignPolicy(built, signer_, folder_);
    ASSERT_EQ(Read(der), S_OK);
    const Bytes signature = Signature(handle_.Get());
    // Put together again unchanged, it is the same policy.
    ASSERT_EQ(Read(EncodeWithSignature(tbs, signature)), S_OK);

    Bytes changed;
    if (GetParam().changeSignature) {
        const Bytes other = SignPolicy(BuildPolicy({Statement(kSignOp, "x")}), signer_, folder_);
        POLICY_HANDLE read = 0;
        ASSERT_EQ(POLICY_ReadPolicy(static_cast<int>(other.size()), other.data(), &read), 0);
        const PolicyHandle otherHandle(read);
        changed = EncodeWithSignature(tbs, Signature(otherHandle.Get()));
    } else {
        Bytes changedTbs = tbs;
        const std::string description = "Evaluation policy";
        auto at = std::search(changedTbs.begin(), changedTbs.end(), description.begin(),
                              description.end());
        ASSERT_NE(at, changedTbs.end());
        *at = 'e';
        changed = EncodeWithSignature(changedTbs, signature);
    }
    EXPECT_EQ(Read(changed), QVTPE_E_POLICY_BAD_SIGNATURE);
    EXPECT_EQ(Read(changed), QVTPE_E_POLICY_BAD_SIGNATURE);
    // The policy as signed still reads.
    EXPECT_EQ(Read(der), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Table, ChangedPolicyTest,
                         ::testing::Values(ChangedPolicyCase{"ToBeSignedBytes", false},
                                           ChangedPolicyCase{"Signature", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EvalPolTest, VersionAndSignatureErrors) {
    POLICY_HANDLE built = BuildPolicy({Statement(kSignOp, "only")});
    const Bytes tbs = TbsBytes(built, false);
    const Bytes unsigned_ = Encoded(built);
    POLICY_Release(built);
    EXPECT_EQ(Read(unsigned_), POLICY_E_NO_SIGNATURE);
    // An empty signature value: the policy objects refuse to hand out zero bytes.
    EXPECT_EQ(Read(EncodeWithSignature(tbs, {})), POLICY_E_INVALIDARG);

    // Version 3 in place of 2 (INTEGER 2 is the first of its kind in the encoding).
    Bytes versioned = SignedPolicy();
    const Bytes two{0x02, 0x01, 0x02};
    auto at = std::search(versioned.begin(), versioned.end(), two.begin(), two.end());
    ASSERT_NE(at, versioned.end());
    at[2] = 0x03;
    EXPECT_EQ(Read(versioned), QVTPE_E_POLICY_VERSION);
    EXPECT_FALSE(info_);

    const Bytes garbage = B("not a policy");
    EXPECT_EQ(Read(garbage), POLICY_E_DECODE_FAILED);
}

TEST_F(EvalPolTest, TheLaterOfTwoStatementsGovernsAndTheSignatureIsDigested) {
    const Bytes der = SignedPolicy();
    ASSERT_EQ(Read(der), S_OK);
    const Bytes signature = Signature(handle_.Get());
    CQVTPERequest request;
    request.eOperation = QVTOp_Signature;
    PolicyStatements statements;
    ASSERT_EQ(reader_.ExtractStatements(request, handle_, *info_, &core_, statements), S_OK);
    EXPECT_EQ(statements.operations,
              (std::vector{QVTOp_Signature, QVTOp_Encryption, QVTOp_Signature}));
    EXPECT_EQ(statements.index, 2);

    // The request carries the MD5 digested data of the signature value.
    ASSERT_TRUE(request.pPolicySigDigest.has_value());
    asnkit::Decoded<asnkit::schema::CryptographicMessageSyntax::DigestedData,
                    AUT_PKCS_7_DigestedDataCI>
        digested;
    ASSERT_EQ(
        asnkit::DecodeInto({request.pPolicySigDigest->data(), request.pPolicySigDigest->size()},
                           nullptr, &digested),
        AU_SUCCESS);
    std::vector<unsigned char> digest;
    ASSERT_EQ(asnkit::QbufBytes(asnkit::Au(digested->digest), &digest), AU_SUCCESS);
    WriteFile(folder_ / "signature.bin", signature);
    const ToolResult md5 =
        Openssl({"dgst", "-md5", "-binary", "-out", (folder_ / "md5.bin").string(),
                 (folder_ / "signature.bin").string()});
    ASSERT_EQ(md5.exitCode, 0) << md5.errors;
    EXPECT_EQ(Bytes(digest.begin(), digest.end()), ReadFile(folder_ / "md5.bin"));

    // For a certificate's policy no digest is made, and an operation no statement names
    // has none.
    CQVTPERequest decryption;
    decryption.eOperation = QVTOp_Decryption;
    ASSERT_EQ(reader_.ExtractStatements(decryption, handle_, *info_, nullptr, statements), S_OK);
    EXPECT_EQ(statements.index, -1);
    EXPECT_FALSE(decryption.pPolicySigDigest.has_value());
}

TEST_F(EvalPolTest, DoubtfulSignerCertificatesAreAskedAbout) {
    SwitchSignerValidation(1);
    const Bytes der = SignedPolicy();
    const QVT_HANDLE file = 7;  // the test core validates without a container object
    core_.validationStatus = VAL_STATUS_UNTRUSTED | VAL_STATUS_EXPIRED | VAL_STATUS_GOOD;

    // An encryption stops with one error box.
    script().ExpectMessageBox("Certificate is untrustedand expired. Operation will not continue.",
                              IDOK);
    EXPECT_EQ(Read(der, QVTPOLENF_ONERR_ASKUSER, 1, file), QVTPE_E_POLICY_SIGNER_STATUS);
    // A verification asks; Yes goes on, No cancels.
    script().ExpectMessageBox("Certificate is untrustedand expired. Do you want to continue?",
                              IDYES);
    EXPECT_EQ(Read(der, QVTPOLENF_ONERR_ASKUSER, 0, file), S_OK);
    script().ExpectMessageBox("Certificate is untrustedand expired. Do you want to continue?",
                              IDNO);
    EXPECT_EQ(Read(der, QVTPOLENF_ONERR_ASKUSER, 0, file), QVTPE_E_CANCELLED);
    // An unknown revocation status.
    core_.validationStatus = VAL_STATUS_TRUSTED | VAL_STATUS_NOT_EXPIRED | VAL_STATUS_UNKNOWN;
    script().ExpectMessageBox("Certificate revokation status is unknown. Do you want to continue ?",
                              IDYES);
    EXPECT_EQ(Read(der, QVTPOLENF_ONERR_ASKUSER, 1, file), S_OK);
    // Stopping on errors asks nothing; ignoring them validates nothing.
    EXPECT_EQ(Read(der, QVTPOLENF_ONERR_STOP, 0, file), QVTPE_E_POLICY_SIGNER_STATUS);
    const int validations = core_.validations;
    EXPECT_EQ(Read(der, QVTPOLENF_ONERR_IGNORE, 0, file), S_OK);
    EXPECT_EQ(core_.validations, validations);
    // Switched off, nothing is validated either.
    SwitchSignerValidation(0);
    EXPECT_EQ(Read(der, QVTPOLENF_ONERR_STOP, 0, file), S_OK);
    EXPECT_EQ(core_.validations, validations);
}

TEST_F(EvalPolTest, ASelfSignedSignerIsTrustedOnlyAsATrustedRoot) {
    SwitchSignerValidation(1);
    const Bytes der = SignedPolicy();
    core_.validationStatus = VAL_STATUS_UNTRUSTED | VAL_STATUS_NOT_EXPIRED | VAL_STATUS_GOOD;
    const QVT_HANDLE file = 7;

    // Naming itself as its issuer is not enough: it is validated, and found untrusted.
    EXPECT_EQ(Read(der, QVTPOLENF_ONERR_STOP, 0, file), QVTPE_E_POLICY_SIGNER_STATUS);
    EXPECT_EQ(core_.validations, 1);

    // Among the user's trusted roots it needs no validation.
    const qvt::capi::StoreHandle roots(CertOpenSystemStore(0, "ROOT"));
    ASSERT_TRUE(roots);
    ASSERT_TRUE(CertAddEncodedCertificateToStore(roots.Get(), X509_ASN_ENCODING, signer_.der.data(),
                                                 static_cast<DWORD>(signer_.der.size()),
                                                 CERT_STORE_ADD_USE_EXISTING, nullptr));
    EXPECT_EQ(Read(der, QVTPOLENF_ONERR_STOP, 0, file), S_OK);
    EXPECT_EQ(Read(der, QVTPOLENF_ONERR_STOP, 0, 0), S_OK);
    EXPECT_EQ(core_.validations, 1);
    DWORD status = 0;
    const Bytes signature = Signature(handle_.Get());
    const ZUL_DATA_BLOB blob{static_cast<DWORD>(signature.size()),
                             const_cast<BYTE*>(signature.data())};
    ASSERT_EQ(reader_.ValidatePolicySignerCert(&blob, &status, 1, 0), S_OK);
    EXPECT_EQ(status, 0x2Au);
}

TEST_F(EvalPolTest, ThePolicyACertificateCarries) {
    const Bytes policy = SignedPolicy();
    std::string hex;
    for (uint8_t b : policy) {
        static const char* digits = "0123456789ABCDEF";
        hex += digits[b >> 4];
        hex += digits[b & 0xF];
    }
    const Party carrier =
        MakeParty(folder_, "Carrier", {"-addext", "1.3.6.1.4.1.32473.0.2=DER:" + hex});
    const Party plain = MakeParty(folder_, "Plain");
    const auto read = [&](Bytes der) {
        ZUL_DATA_BLOB blob{static_cast<DWORD>(der.size()), der.data()};
        return reader_.GetCertPolicy(&blob, handle_, info_, QVTPOLENF_ONERR_IGNORE, 1);
    };
    ASSERT_EQ(read(carrier.der), S_OK);
    EXPECT_TRUE(handle_);
    ASSERT_TRUE(info_);
    EXPECT_EQ(info_->dwStatements, 3u);
    EXPECT_EQ(read(plain.der), S_OK);
    EXPECT_FALSE(handle_);
    EXPECT_FALSE(info_);
    EXPECT_EQ(read(B("not a certificate")), QVTPE_E_POLICY_CERT_DECODING);
    EXPECT_EQ(reader_.GetCertPolicy(nullptr, handle_, info_, QVTPOLENF_ONERR_IGNORE, 1), S_OK);
}

TEST_F(EvalPolTest, ThePolicyTextDialogNamesTheOperationAndTheCertificate) {
    EXPECT_EQ(reader_.ShowPolicyTextDialog(QVTOp_Encryption, u"Alice", "Policy text.", 1), S_OK);
    ASSERT_EQ(core_.dialogs.size(), 1u);
    EXPECT_EQ(core_.dialogs[0].text, "Policy text.");
    EXPECT_EQ(core_.dialogs[0].title, "Encryption");
    EXPECT_EQ(core_.dialogs[0].certificateLine, "Certificate issued to : Alice");
    EXPECT_EQ(core_.dialogs[0].bSpecifyOK, 1);
    core_.dialogAnswer = IDCANCEL;
    EXPECT_EQ(reader_.ShowPolicyTextDialog(QVTOp_TimeStamp, nullptr, "Text", 0), QVTPE_E_CANCELLED);
    EXPECT_EQ(core_.dialogs[1].title, "");
    EXPECT_EQ(core_.dialogs[1].certificateLine, "");
}

}  // namespace
}  // namespace evaltest
