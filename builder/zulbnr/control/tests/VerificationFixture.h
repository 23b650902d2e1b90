// Verifying the signers of a datum as the control's verification does: containers signed
// through the control (signQVTFileBlob, the CryptoAPI family's signer) and time-stamped by
// policy enforcement with the loopback time-stamping authority, their operation lists
// rearranged with the container object, then walked through policy enforcement created by
// its ProgID, the CryptoAPI verification provider checking each signature.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "LoopbackTsa.h"
#include "SignerCallbackFixture.h"
#include "com/variant.h"
#include "engine/ContainerOwners.h"
#include "engine/Verification.h"
#include "facades/UnionFacades.h"
#include "testing/CapiSigner.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "ui/testing/scripted_test.h"

namespace qvt::zulbnr::test {

// The value every signed datum holds.
// NOLINTNEXTLINE(cert-err58-cpp): a test constant; failing to allocate it ends the program.
inline const std::string kValue = "The deed, as both parties signed it.";

// A VARIANT array of BSTR byte strings (`vt` its type tag, which tests vary), and the longs
// of a VT_ARRAY | VT_I4 result (none for another type): the section methods' arguments and
// results.
com::Variant Strings(const std::vector<std::string>& items, VARTYPE vt = VT_ARRAY | VT_BSTR);
std::vector<LONG> Longs(const VARIANT& value);

// One operation: its kind and its value.
struct Token {
    DWORD kind = 0;
    std::vector<BYTE> value;
};

// What one walk gave.
struct Walked {
    HRESULT hr = E_FAIL;
    engine::LevelResults levels;
    BOOL updated = FALSE;
    std::vector<BYTE> lastSignature;

    size_t Results() const;
};

class ContainerVerificationTest : public qvt::ui::testing::ScriptedTest, public SigningHost {
protected:
    explicit ContainerVerificationTest(
        qvt::ui::BackendKind backend = qvt::ui::BackendKind::Scripted)
        : ScriptedTest(backend) {}

    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;
    // The signer the tests sign with unless they choose another: a self-signed one.
    virtual void MakeDefaultSigner();

    // A container whose one datum holds `value` and one operation list with the control's
    // signature over it, made by signer_.
    std::string SignedContainer(const std::string& value = kValue);
    // The same made silently into *container; the control's answer.
    HRESULT SignContainer(const std::string& value, std::string* container);
    // Decodes a container; the file and its first datum (released by the test's end).
    QVT_HANDLE Decode(const std::string& encoded, QVT_HANDLE* datum);
    static QVT_HANDLE DecodeIn(IQVTFileMgmt* files, const std::string& encoded, QVT_HANDLE* datum,
                               std::vector<QVT_HANDLE>* handles);
    // The first datum of the data that `object`'s value `selector` holds (a file's data part,
    // or a datum's nested data).
    static QVT_HANDLE FirstDatumOf(IQVTFileMgmt* files, QVT_HANDLE object, DWORD selector,
                                   std::vector<QVT_HANDLE>* handles);
    // The container with its first datum time-stamped by policy enforcement: a new operation
    // list holds the token. (The core works on its own container object.)
    static std::string Stamped(const std::string& encoded);
    // Every operation of every list of the datum, list by list; the lists are removed.
    std::vector<std::vector<Token>> TakeLists(QVT_HANDLE datum);
    // Appends a list of the tokens to the datum's lists.
    void AddList(QVT_HANDLE datum, const std::vector<Token>& tokens);
    // The signature and time-stamp tokens of a container signed and stamped over kValue.
    void MakeTokens();
    std::string Encoded(QVT_HANDLE file);
    // The signers of `datum` of `file` verified as the control verifies them, silently, on an
    // installation of the signature type given ("NPKI" for non-PKI).
    Walked Walk(QVT_HANDLE file, QVT_HANDLE datum, const std::string& value = {},
                const char* signatureType = "QVT");
    // The signers of the stamped container's datum, given one list that holds the encoded CMS
    // signature of the file `der`.
    Walked WalkCmsSignature(const std::filesystem::path& der);
    // Signs a container with `bitmap` as the signature's bitmap of `type` (2 an image file,
    // 3 handwriting strokes) and walks its one signature into *walked, checking that the walk
    // gave that one result and that its data verified intact (the result is
    // walked->levels.front().front()). Failures are fatal to the test.
    void WalkSignedWithBitmap(LONG type, const std::vector<BYTE>& bitmap, Walked* walked);
    // The container with the stamped and signed datum emptied of lists (the value stays).
    QVT_HANDLE FreshDatum(QVT_HANDLE* file);
    // Signs `datum` of `file` through policy enforcement with the control as the caller,
    // recording `earlier` as the results of the signatures under it.
    void SignDatum(QVT_HANDLE file, QVT_HANDLE datum, std::vector<HRESULT> earlier);
    // A container whose outer datum wraps the stamped datum holding `inner` signature lists,
    // signed over with the earlier results given; its file and the outer and inner datums.
    QVT_HANDLE SignedOver(size_t inner, const std::vector<HRESULT>& earlier, QVT_HANDLE* outer,
                          QVT_HANDLE* innerDatum);
    // The common name openssl prints for the signer certificate's subject or issuer: the
    // name the system displays.
    std::string OpensslName(const char* which);

    static std::unique_ptr<qvt::timestamp::test::LoopbackTsa> tsa_;
    qvt::test::ComSystemRoot root_;
    qvt::test::TempDir scratch_{"container-verification"};
    qvt::test::CapiSigner signer_;
    facades::CUnionWbUtil util_;
    Token signature_;
    Token timeStamp_;
    std::string encoded_;
};

}  // namespace qvt::zulbnr::test
