// Containers for the tests that sign them through the control (ContainerSigning.h).
#include "ContainerSigning.h"

#include <openssl/cms.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace qvt::zulbnr::test {

// Builds from the inside out: the datum is appended to the data object, which then becomes the
// file object's data, and only the finished file object is encoded.
std::string NewContainer(IQVTFileMgmt* files) {
    QVT_HANDLE file = 0, data = 0, datum = 0;
    EXPECT_EQ(files->CreateQVTObject(QVTOBJ_FILE, 2, &file), S_OK);
    EXPECT_EQ(files->CreateQVTObject(QVTOBJ_DATA, 2, &data), S_OK);
    EXPECT_EQ(files->CreateQVTObject(QVTOBJ_DATUM, 2, &datum), S_OK);
    EXPECT_EQ(files->AddAfterQVTObject(data, QVTDATA_DATUM, 0, &datum, 1), S_OK);
    // The value handed over is the handle itself, not the object's content, so the size is that of
    // a handle; DatumsOf reads it back the same way.
    EXPECT_EQ(
        files->SetQVTObjectValues(file, QVTFILE_DATA, reinterpret_cast<BYTE*>(&data), sizeof data),
        S_OK);
    BYTE* encoded = nullptr;
    DWORD size = 0;
    EXPECT_EQ(files->EncodeQVTObject(QVTOBJ_FILE, file, nullptr, &encoded, &size), S_OK);
    // Copied into the string first, because the encoder's buffer is given back on the next line.
    std::string bytes(reinterpret_cast<char*>(encoded), size);
    files->QVTFree(encoded);
    for (const QVT_HANDLE h : {datum, data, file}) files->ReleaseQVTObject(h);
    return bytes;
}

// Leaves the decoded file in host.file_, which VerifyLast later uses to rebuild the signed value,
// so call this before VerifyDatum.
std::vector<QVT_HANDLE> DatumsOf(SigningHost& host, const std::string& container) {
    IQVTFileMgmt* files = host.files_.get();
    EXPECT_EQ(files->DecodeQVTObject(QVTOBJ_FILE, nullptr,
                                     reinterpret_cast<BYTE*>(const_cast<char*>(container.data())),
                                     static_cast<DWORD>(container.size()), &host.file_),
              S_OK);
    host.handles_.push_back(host.file_);
    BYTE* cell = nullptr;
    DWORD size = 0;
    DWORD type = QVTFILE_DATA;
    std::vector<QVT_HANDLE> datums;
    // A container whose data cannot be read yields an empty list, not a test failure here.
    if (FAILED(files->GetQVTObjectValues(host.file_, &type, &cell, &size))) return datums;
    QVT_HANDLE data = 0;
    std::memcpy(&data, cell, sizeof data);
    files->QVTFree(cell);
    host.handles_.push_back(data);
    QVT_HANDLE datum = 0;
    // Each datum found is the starting point for the next, beginning at 0. The same variable is
    // input and output, so its handle must be stored before the next round overwrites it.
    while (SUCCEEDED(files->EnumerateQVTObjects(data, QVTDATA_DATUM, datum, &datum, 0)) &&
           datum != 0) {
        datums.push_back(datum);
        host.handles_.push_back(datum);
    }
    return datums;
}

size_t OpListsOf(SigningHost& host, QVT_HANDLE datum) {
    size_t count = 0;
    QVT_HANDLE list = 0;
    while (SUCCEEDED(host.files_->EnumerateQVTObjects(datum, QVTDATUM_OPLISTS, list, &list, 0)) &&
           list != 0) {
        ++count;
        // Kept for TearDownHost to release, since the next call still needs this handle as its
        // position.
        host.handles_.push_back(list);
    }
    return count;
}

size_t CarriedCertificates(const std::string& cms) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(cms.data());
    // Decoding advances the pointer it is given, which is why a local copy is passed.
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> info(
        d2i_CMS_ContentInfo(nullptr, &bytes, static_cast<long>(cms.size())), CMS_ContentInfo_free);
    if (info == nullptr) return SIZE_MAX;
    // Returns a stack of its own references, or null when there are no certificates, so the stack
    // and its entries are freed below.
    STACK_OF(X509)* certs = CMS_get1_certs(info.get());
    const size_t count = certs != nullptr ? static_cast<size_t>(sk_X509_num(certs)) : 0;
    sk_X509_pop_free(certs, X509_free);
    return count;
}

// Puts the datum, value and stored signature where Sign would leave them, then lets VerifyLast
// judge them; the results of an earlier Sign are replaced.
int VerifyDatum(SigningHost& host, QVT_HANDLE datum, const std::string& value,
                const std::string& certificate) {
    host.datum_ = datum;
    host.content_ = value;
    host.last_ = polenf::testing::ReadStoredSignature(host.files_.get(), datum);
    EXPECT_EQ(CarriedCertificates(host.last_->cms), 0u);
    return host.VerifyLast(certificate);
}

}  // namespace qvt::zulbnr::test
