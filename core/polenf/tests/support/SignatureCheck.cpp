// What tests of signing check a signature with (SignatureCheck.h).
#include "SignatureCheck.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/Files.h"

namespace qvt::polenf::testing {

// Copies the value into a string and gives the buffer back through QVTFree, so the caller owns
// nothing from the file object. The call may change type, but only this function's own copy of it.
// A failed call is reported by EXPECT_EQ, which does not stop the function.
std::string ReadObjectValue(IQVTFileMgmt* files, QVT_HANDLE object, DWORD type) {
    BYTE* data = nullptr;
    DWORD size = 0;
    EXPECT_EQ(files->GetQVTObjectValues(object, &type, &data, &size), S_OK);
    std::string bytes(reinterpret_cast<char*>(data), size);
    files->QVTFree(data);
    return bytes;
}

StoredAttribute ReadStoredAttribute(IQVTFileMgmt* files, QVT_HANDLE attribute) {
    // Goes in as the kind of value wanted; whatever the call leaves in it becomes the type of the
    // result.
    DWORD type = QVTAUTH_ATTR_VALUES;
    BYTE* data = nullptr;
    DWORD count = 0;
    EXPECT_EQ(files->GetQVTObjectValues(attribute, &type, &data, &count), S_OK);
    StoredAttribute read{type, {}};
    // For this kind of value the buffer is an array of blobs and count is the number of blobs, not
    // of bytes.
    const auto* blobs = reinterpret_cast<const QVT_BLOB*>(data);
    if (count > 0) read.der.assign(reinterpret_cast<char*>(blobs[0].pbData), blobs[0].cbData);
    // Only the first blob is kept, but each one has its own buffer to free, and that must happen
    // before the array holding the pointers goes.
    for (DWORD i = 0; i < count; ++i) files->QVTFree(blobs[i].pbData);
    files->QVTFree(data);
    return read;
}

// Walks from the datum to its first operation list and that list's first signature record, then
// decodes the record bytes into an object that yields the CMS signature and the attributes.
StoredSignature ReadStoredSignature(IQVTFileMgmt* files, QVT_HANDLE datum) {
    StoredSignature stored;
    QVT_HANDLE list = 0, op = 0, object = 0;
    EXPECT_EQ(files->EnumerateQVTObjects(datum, QVTDATUM_OPLISTS, 0, &list, 0), S_OK);
    EXPECT_EQ(files->EnumerateQVTObjects(list, QVTOPLIST_OP_SIGNATURE_RECORD, 0, &op, 0), S_OK);
    stored.record = ReadObjectValue(files, op, QVTOP_VALUE);
    EXPECT_EQ(files->DecodeQVTObject(QVTOBJ_SIGNATURE, nullptr,
                                     reinterpret_cast<BYTE*>(stored.record.data()),
                                     static_cast<DWORD>(stored.record.size()), &object),
              S_OK);
    stored.cms = ReadObjectValue(files, object, QVTSIGNATURE_DIGSIG);
    QVT_HANDLE attribute = 0;
    // Each pass hands the previous handle back in to get the next one, starting from 0; a failed
    // call or a 0 handle ends the list.
    while (SUCCEEDED(files->EnumerateQVTObjects(object, QVTSIGNATURE_AUTH_ATTRS, attribute,
                                                &attribute, 1)) &&
           attribute != 0) {
        stored.attributes.push_back(ReadStoredAttribute(files, attribute));
    }
    for (const QVT_HANDLE h : {op, list, object}) files->ReleaseQVTObject(h);
    return stored;
}

// Has the core rebuild the bytes that the signature covers from the stored record and the content,
// and returns them; the other two outputs are only freed.
std::string RebuiltSignedValue(CQVTFFOpns& operations, const StoredSignature& stored,
                               const ZUL_DATA_BLOB* content, QVT_HANDLE file, QVT_HANDLE datum) {
    ZUL_DATA_BLOB tbs{}, value{}, digest{};
    EXPECT_EQ(
        operations.PrepareDataToVerify(static_cast<DWORD>(stored.record.size()),
                                       reinterpret_cast<const BYTE*>(stored.record.data()), nullptr,
                                       content, nullptr, &tbs, &value, &digest, file, datum),
        S_OK);
    std::string bytes(reinterpret_cast<char*>(tbs.pbData), tbs.cbData);
    operations.FileMgmt()->QVTFree(tbs.pbData);
    operations.FileMgmt()->QVTFree(value.pbData);
    // The digest is released with free, unlike the two buffers above, which go back through
    // QVTFree.
    std::free(digest.pbData);
    return bytes;
}

qvt::test::ToolResult OpensslVerifyDetached(const std::filesystem::path& folder,
                                            const std::string& cms, const std::string& content,
                                            const std::optional<std::filesystem::path>& certPem) {
    const std::filesystem::path sig = folder / "signature.p7s";
    const std::filesystem::path data = folder / "signed.bin";
    qvt::test::WriteFile(sig, cms);
    qvt::test::WriteFile(data, content);
    // With -noverify openssl still checks the signature over the content but not the signer's
    // certificate chain; -binary keeps it from converting line endings.
    std::vector<std::string> arguments = {"cms",        "-verify",  "-binary",
                                          "-inform",    "DER",      "-in",
                                          sig.string(), "-content", data.string(),
                                          "-noverify",  "-out",     (folder / "out.bin").string()};
    // Supplies a further certificate in which openssl can look for the signer's, for instance when
    // the CMS carries none.
    if (certPem) arguments.insert(arguments.end(), {"-certfile", certPem->string()});
    return qvt::test::Openssl(arguments);
}

}  // namespace qvt::polenf::testing
