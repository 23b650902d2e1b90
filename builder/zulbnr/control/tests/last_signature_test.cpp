// The last signature of containers the control signed: read, counted and deleted through the
// dispatch methods, on containers signed once, signed in parallel and signed over, and the
// earlier signatures' results a sign-over records.
#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "TwoPhaseSigning.h"
#include "capi/wincrypt.h"
#include "engine/AppAttributes.h"
#include "engine/ContainerOwners.h"
#include "engine/FileData.h"
#include "engine/SignatureAttributes.h"
#include "testing/Files.h"

namespace qvt::zulbnr::test {
namespace {

namespace fs = std::filesystem;

constexpr HRESULT kNoSignatureOutermost = static_cast<HRESULT>(0x8004680f);
constexpr HRESULT kNoPermission = static_cast<HRESULT>(0x80046806);
const std::string kOtherValue = "The lease, as one side would have it.";

class LastSignatureTest : public PreparedSigningTest {
protected:
    fs::path Write(const std::string& name, const std::string& bytes) {
        const fs::path path = scratch_.Path() / name;
        qvt::test::WriteFile(path, bytes);
        return path;
    }

    LONG Count(const fs::path& file, LONG* count) {
        return Call(dispid::getSignatureCountQVTFile, file.string().c_str(), count);
    }
    LONG Delete(const fs::path& file) {
        return Call(dispid::deleteLastSignatureQVTFile, file.string().c_str());
    }
    // The last signature's bytes and the call's result.
    LONG GetLast(const std::string& container, std::string* signature) {
        com::Bstr blob = com::Bstr::FromBytes(container.data(), container.size());
        BSTR raw = blob.get();
        com::Variant out;
        const LONG hr = Call(dispid::getLastSignatureQVTFileBlob, &raw, &out);
        EXPECT_EQ(out.vt, VT_BSTR);
        *signature = out.vt == VT_BSTR ? com::BstrBytes(out.bstrVal) : "";
        return hr;
    }
    std::string SignerId(const std::string& container) {
        com::Bstr blob = com::Bstr::FromBytes(container.data(), container.size());
        BSTR raw = blob.get();
        com::Variant out;
        EXPECT_EQ(Call(dispid::getSignerIdOfLastSignerQVTFileBlob, &raw, &out), S_OK);
        return out.vt == VT_BSTR ? com::BstrBytes(out.bstrVal) : "(none)";
    }
    // The first datum's signature record of the container, as stored.
    polenf::testing::StoredSignature Outermost(const std::string& container) {
        const std::vector<QVT_HANDLE> datums = DatumsOf(*this, container);
        EXPECT_FALSE(datums.empty());
        return polenf::testing::ReadStoredSignature(files_.get(), datums.at(0));
    }
};

TEST_F(LastSignatureTest, ASignedOverDatumGivesItsOutermostSignatureAndDeletesLevelByLevel) {
    const std::string once = SignOnce(NewContainer(files_.get()));
    const std::string twice = SignOver(once, "second");
    const std::string thrice = SignOver(twice, "third");

    std::string signature;
    ASSERT_EQ(GetLast(thrice, &signature), S_OK);
    EXPECT_EQ(signature, Outermost(thrice).cms);
    EXPECT_EQ(SignerId(thrice), "third");
    const fs::path file = Write("lease.qvt", thrice);
    LONG count = -1;
    ASSERT_EQ(Count(file, &count), S_OK);
    EXPECT_EQ(count, 3);

    // Each delete takes the outermost signature and unwraps its level.
    ASSERT_EQ(Delete(file), S_OK);
    ASSERT_EQ(Count(file, &count), S_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(SignerId(qvt::test::ReadText(file)), "second");
    ASSERT_EQ(Delete(file), S_OK);
    EXPECT_TRUE(qvt::test::ReadText(file) == once);
    const std::vector<QVT_HANDLE> datums = DatumsOf(*this, once);
    ASSERT_EQ(datums.size(), 1u);
    EXPECT_EQ(VerifyDatum(*this, datums[0], kValue, signer_.certDer), 0);
}

TEST_F(LastSignatureTest, DeletingOneOfTwoParallelSignaturesKeepsTheOther) {
    const std::string once = SignOnce(NewContainer(files_.get()));
    const fs::path file = Write("lease.qvt", SignOnce(once));
    ASSERT_EQ(Delete(file), S_OK);
    const std::vector<QVT_HANDLE> datums = DatumsOf(*this, qvt::test::ReadText(file));
    ASSERT_EQ(datums.size(), 1u);
    EXPECT_EQ(OpListsOf(*this, datums[0]), 1u);
    EXPECT_EQ(VerifyDatum(*this, datums[0], kValue, signer_.certDer), 0);
}

TEST_F(LastSignatureTest, AUserWithoutTheSignersKeyMayNotDelete) {
    const std::string signedOnce = SignOnce(NewContainer(files_.get()));
    const fs::path file = Write("lease.qvt", signedOnce);
    // The signer's certificate leaves the user's store: no provider knows its key any more.
    HCERTSTORE store = CertOpenSystemStoreA(0, "MY");
    ASSERT_NE(store, nullptr);
    PCCERT_CONTEXT certificate = nullptr;
    while ((certificate = CertEnumCertificatesInStore(store, certificate)) != nullptr) {
        ASSERT_TRUE(CertDeleteCertificateFromStore(CertDuplicateCertificateContext(certificate)));
    }
    CertCloseStore(store, 0);
    EXPECT_EQ(Delete(file), kNoPermission);
    EXPECT_TRUE(qvt::test::ReadText(file) == signedOnce);
}

TEST_F(LastSignatureTest, UnsignedAndSignatureLessLevels) {
    // An unsigned container: nothing to read, count or delete.
    const std::string unsigned_ = NewContainer(files_.get());
    std::string signature = "x";
    EXPECT_EQ(GetLast(unsigned_, &signature), QVT_E_VALUE_NOT_SET);
    EXPECT_EQ(signature, "");
    const fs::path file = Write("unsigned.qvt", unsigned_);
    LONG count = -1;
    EXPECT_EQ(Count(file, &count), QVT_E_VALUE_NOT_SET);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(Delete(file), QVT_E_VALUE_NOT_SET);
    EXPECT_TRUE(qvt::test::ReadText(file) == unsigned_);

    // An outermost operation list without a signature: nothing to delete there, nothing read.
    const std::vector<QVT_HANDLE> datums = DatumsOf(*this, SignOnce(NewContainer(files_.get())));
    ASSERT_EQ(datums.size(), 1u);
    engine::Handle list(files_.get());
    engine::Handle operation(files_.get());
    engine::Handle next(files_.get());
    ASSERT_EQ(files_->EnumerateQVTObjects(datums[0], QVTDATUM_OPLISTS, 0, list.Out(), 0), S_OK);
    ASSERT_EQ(files_->EnumerateQVTObjects(list.Get(), QVTOPLIST_OP_SIGNATURE_RECORD, 0,
                                          operation.Out(), 0),
              S_OK);
    ASSERT_EQ(files_->RemoveQVTObject(list.Get(), operation.Take(), next.Out()), S_OK);
    engine::ObjectBytes stripped(files_.get());
    ASSERT_EQ(stripped.EncodeFile(file_), S_OK);
    const std::string withoutSignature(stripped.Bytes().begin(), stripped.Bytes().end());
    EXPECT_EQ(GetLast(withoutSignature, &signature), S_OK);
    EXPECT_EQ(signature, "");
    const fs::path bare = Write("bare.qvt", withoutSignature);
    EXPECT_EQ(Delete(bare), kNoSignatureOutermost);
    EXPECT_TRUE(qvt::test::ReadText(bare) == withoutSignature);
}

// The results a sign-over records for the signatures it covers, read back from its record.
std::vector<DWORD> RecordedResults(IQVTFileMgmt* files, const std::vector<QVT_HANDLE>& datums) {
    engine::Handle list(files);
    EXPECT_EQ(files->EnumerateQVTObjects(datums.at(0), QVTDATUM_OPLISTS, 0, list.Out(), 0), S_OK);
    std::vector<BYTE> signature;
    QVT_HANDLE operation = 0;
    EXPECT_EQ(engine::GetSigBlob(files, list.Get(), &signature, &operation, nullptr), S_OK);
    engine::Handle owned(files);
    owned.Reset(operation);
    engine::AuthAttrRecord record;
    EXPECT_EQ(engine::GetAuthAttrsFromSignature(files, owned.Get(), "QVT", &record), S_OK);
    return record.earlierResults;
}

TEST_F(LastSignatureTest, ASignOverRecordsTheResultsOfTheSignaturesItCovers) {
    // Two signatures on the datum, the second over other data: checked against the value,
    // it fails. The newer signature's list comes first in the datum.
    const std::string parallel = SignOnce(SignOnce(NewContainer(files_.get())), kOtherValue);
    // Signed now: the end of a signature resets the control's state, results included.
    const std::string once = SignOnce(NewContainer(files_.get()));
    const std::string over = SignOver(parallel, "sig-7");
    const std::vector<DWORD> recorded = RecordedResults(files_.get(), DatumsOf(*this, over));
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_TRUE(FAILED(static_cast<HRESULT>(recorded[0]))) << std::hex << recorded[0];
    EXPECT_EQ(static_cast<HRESULT>(recorded[1]), S_OK);
    EXPECT_EQ(SignerId(over), "sig-7");
    const fs::path file = Write("over.qvt", over);
    com::Variant id;
    ASSERT_EQ(Call(dispid::getSignerIdOfLastSignerQVTFile, file.string().c_str(), &id), S_OK);
    EXPECT_EQ(com::BstrBytes(id.bstrVal), "sig-7");

    // Deleting it with the data gives the control the combined results of that container; a
    // sign-over of another container made afterwards records the results of its own
    // signatures, not those, and a delete with data takes it off again.
    com::Variant container = ContainerVariant(over);
    com::Bstr value = com::Bstr::FromBytes(kValue.data(), kValue.size());
    BSTR rawValue = value.get();
    ASSERT_EQ(Call(dispid::deleteLastSignatureQVTFileBlobWithData, &rawValue, &container), S_OK);
    EXPECT_TRUE(com::BstrBytes(container.bstrVal) == parallel);
    const std::string next = SignOver(once, "next");
    EXPECT_EQ(RecordedResults(files_.get(), DatumsOf(*this, next)), std::vector<DWORD>{0});
    container = ContainerVariant(next);
    EXPECT_EQ(Call(dispid::deleteLastSignatureQVTFileBlobWithData, &rawValue, &container), S_OK);
    EXPECT_TRUE(com::BstrBytes(container.bstrVal) == once);
}

// The verification outcome of a container over kValue through the control.
LONG VerifyOutcome(PreparedSigningTest& test, const std::string& container) {
    com::Bstr blob = com::Bstr::FromBytes(container.data(), container.size());
    BSTR rawBlob = blob.get();
    com::Bstr value = com::Bstr::FromBytes(kValue.data(), kValue.size());
    BSTR rawValue = value.get();
    com::Variant description;
    EXPECT_EQ(test.Call(dispid::setSilentMode, TRUE), S_OK);
    return test.Call(dispid::verifyQVTFileBlob, &rawBlob, &rawValue, "Lease", &description);
}

TEST_F(LastSignatureTest, ASignOverRecordsTheResultsOfItsOwnContainerWhateverCameBefore) {
    constexpr DWORD kAltered = 0x8004b824;
    constexpr LONG kInvalid = 0x00046805;
    // `bad` holds one signature over other bytes; `good` one over the value.
    const std::string bad = SignOnce(NewContainer(files_.get()), kOtherValue);
    const std::string good = SignOnce(NewContainer(files_.get()));
    const std::string fresh = SignOver(bad, "fresh");
    EXPECT_EQ(RecordedResults(files_.get(), DatumsOf(*this, fresh)), std::vector<DWORD>{kAltered});
    EXPECT_EQ(VerifyOutcome(*this, fresh), kInvalid);

    // A prepare step of another container whose sign step never comes leaves nothing behind.
    Preset();
    com::Bstr goodBlob = com::Bstr::FromBytes(good.data(), good.size());
    BSTR rawGood = goodBlob.get();
    com::Bstr data = com::Bstr::FromBytes(kValue.data(), kValue.size());
    BSTR rawData = data.get();
    com::Variant description;
    ASSERT_EQ(
        Call(dispid::prepareForSigningOverQVTFileBlob, &rawGood, &rawData, "Lease", &description),
        S_OK);
    const std::string after = SignOver(bad, "after");
    EXPECT_EQ(RecordedResults(files_.get(), DatumsOf(*this, after)), std::vector<DWORD>{kAltered});
    EXPECT_EQ(VerifyOutcome(*this, after), kInvalid);

    // A sign step over a datum with other signatures than the prepared one is refused, and
    // the container is left as it was.
    const std::string parallel = SignOnce(good);
    Preset();
    ASSERT_EQ(
        Call(dispid::prepareForSigningOverQVTFileBlob, &rawGood, &rawData, "Lease", &description),
        S_OK);
    com::Variant container = ContainerVariant(parallel);
    EXPECT_EQ(Call(dispid::signOverAfterPreparationQVTFileBlob, &container, &rawData, &description,
                   0, "mismatch"),
              E_FAIL);
    EXPECT_TRUE(com::BstrBytes(container.bstrVal) == parallel);
}

// What a verification reads from one container stays with that container: the last-signature
// calls on another container and the next signature of a third one add none of it.
TEST_F(LastSignatureTest, AVerifiedContainersAttributesGoNowhereElse) {
    // A, signed with a document attribute, and verified.
    Preset();
    com::Bstr attribute = com::Bstr::FromBytes("A-attr", 6);
    BSTR rawAttribute = attribute.get();
    ASSERT_EQ(Call(dispid::setApplicationAttr, "1.2.3.4", &rawAttribute, 0), S_OK);
    const std::string a = SignOnce(NewContainer(files_.get()));
    DatumsOf(*this, a);
    std::list<AppAttribute> carried;
    ASSERT_EQ(engine::LoadAppAttrs(files_.get(), file_, QVT_APP_AUTH_ATTRS, &carried), S_OK);
    ASSERT_EQ(carried.size(), 1u);
    // B, signed without attributes (a signature ends with the control's state reset).
    const std::string b = SignOnce(NewContainer(files_.get()));
    {
        com::Bstr blob = com::Bstr::FromBytes(a.data(), a.size());
        BSTR rawBlob = blob.get();
        com::Bstr value = com::Bstr::FromBytes(kValue.data(), kValue.size());
        BSTR rawValue = value.get();
        com::Variant description;
        EXPECT_EQ(Call(dispid::setSilentMode, TRUE), S_OK);
        Call(dispid::verifyQVTFileBlob, &rawBlob, &rawValue, "Lease", &description);
    }
    // The getter reads what the verification found.
    com::Variant read;
    ASSERT_EQ(control_.InvokeMethod(dispid::getApplicationAttr, &read, 0, "1.2.3.4"), S_OK);
    EXPECT_EQ(read.vt, VT_ARRAY | VT_BSTR);

    // B read and counted.
    std::string signature;
    EXPECT_EQ(GetLast(b, &signature), S_OK);
    EXPECT_FALSE(signature.empty());
    LONG count = -1;
    EXPECT_EQ(Count(Write("b.qvt", b), &count), S_OK);
    EXPECT_EQ(count, 1);

    // C, signed without a reset: no document attribute.
    Preset();
    com::Variant c = ContainerVariant(NewContainer(files_.get()));
    com::Bstr data = com::Bstr::FromBytes(kValue.data(), kValue.size());
    BSTR rawData = data.get();
    com::Variant description;
    ASSERT_EQ(Call(dispid::signQVTFileBlob, &c, &rawData, "Lease", &description, 0), S_OK);
    DatumsOf(*this, com::BstrBytes(c.bstrVal));
    std::list<AppAttribute> signedIn;
    engine::LoadAppAttrs(files_.get(), file_, QVT_APP_AUTH_ATTRS, &signedIn);
    EXPECT_TRUE(signedIn.empty());
}

}  // namespace
}  // namespace qvt::zulbnr::test
