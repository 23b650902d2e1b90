/*
 * Sets up what a kit test starts from and takes it down again: SetUp initialises the kit before it
 * makes the context, and TearDown deletes the context before it finishes the kit. Cert and Store
 * turn the PKI's DER into kit handles, and Give passes a store on to the context. Helpers that
 * return a value check with EXPECT, since gtest's ASSERT macros need a void function.
 */
#include "KitTest.h"

#include <openssl/x509.h>

#include <memory>

namespace qvt::vtk::test {

namespace {

void Collect(void* user, int type, const char* text, size_t length) {
    // The text is taken by its length, so nothing here relies on a closing zero byte.
    static_cast<LogLines*>(user)->lines.emplace_back(type, std::string(text, length));
}

}  // namespace

bool LogLines::Has(int type, const std::string& part) const {
    for (const auto& [lineType, text] : lines) {
        if (lineType == type && text.find(part) != std::string::npos) return true;
    }
    return false;
}

std::string LogLines::After(const std::string& prefix) const {
    for (const auto& line : lines) {
        // The match may lie anywhere in the line: with the prefix "id=" the line "got id=7" gives
        // "7".
        const size_t at = line.second.find(prefix);
        if (at != std::string::npos) return line.second.substr(at + prefix.size());
    }
    return {};
}

void KitTest::SetUp() {
    ASSERT_EQ(Vtk_Init(), VTK_OK);
    ASSERT_EQ(Vtk_CtxtNew(&ctx_), VTK_OK);
}

void KitTest::TearDown() {
    EXPECT_EQ(Vtk_CtxtDelete(ctx_), VTK_OK);
    EXPECT_EQ(Vtk_Finish(), VTK_OK);
}

VTK_CERT KitTest::Cert(const std::string& name) {
    VTK_CERT certificate = 0;
    EXPECT_EQ(Vtk_CertNew(ctx_, &certificate), VTK_OK);
    const Bytes der = pki_.Der(name);
    EXPECT_EQ(Vtk_CertInit(ctx_, certificate, der.data(), der.size()), VTK_OK);
    return certificate;
}

VTK_CERTSTORE KitTest::Store(std::initializer_list<const char*> names) {
    VTK_CERTSTORE store = 0;
    EXPECT_EQ(Vtk_CertStoreNew(ctx_, &store), VTK_OK);
    for (const char* name : names) {
        const Bytes der = pki_.Der(name);
        EXPECT_EQ(Vtk_CertStoreAddCertRaw(ctx_, store, der.data(), der.size()), VTK_OK);
    }
    return store;
}

void KitTest::Give(int kind, std::initializer_list<const char*> names) {
    const VTK_CERTSTORE store = Store(names);
    EXPECT_EQ(Vtk_CtxtAddCerts(ctx_, kind, store), VTK_OK);
    EXPECT_EQ(Vtk_CertStoreDelete(ctx_, store), VTK_OK);
}

std::string KitTest::Subject(VTK_CERT certificate) {
    VTK_BUFFER* der = nullptr;
    EXPECT_EQ(Vtk_CertExport(ctx_, certificate, VTK_FORMAT_DER, &der), VTK_OK);
    if (der == nullptr) return {};
    // d2i_X509 moves the pointer it is given, so it gets a copy and der->data stays as it was.
    const unsigned char* cursor = der->data;
    std::unique_ptr<X509, decltype(&X509_free)> decoded(
        d2i_X509(nullptr, &cursor, static_cast<long>(der->length)), X509_free);
    Vtk_BufferDelete(der);
    char text[256] = {};
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    X509_NAME_print_ex(bio.get(), X509_get_subject_name(decoded.get()), 0, XN_FLAG_ONELINE);
    // At most 255 characters come back; a count of zero or below becomes an empty string.
    const int length = BIO_read(bio.get(), text, sizeof text - 1);
    return std::string(text, length > 0 ? static_cast<size_t>(length) : 0);
}

void KitTest::OpenLog() {
    VTK_LOG_SETTINGS settings{3, 3, 0, 0, &log_, nullptr, nullptr, Collect};
    ASSERT_EQ(Vtk_OpenLog(ctx_, &settings), VTK_OK);
}

}  // namespace qvt::vtk::test
