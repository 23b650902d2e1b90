// A signature image that the encryption control encrypted for the user: the engine decrypts
// it with the user's key through the decryption facade and reads the image inside.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "EnvelopeFixture.h"
#include "ImageContainers.h"
#include "com/dispatch_driver.h"
#include "engine/SigningKeys.h"
#include "qvtff/QVTFF.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "zedivaz/Zedivaz.h"

namespace qvt::engine {
namespace {

namespace fs = std::filesystem;
using com::Variant;

// Runs the whole path of an encrypted signature image: the container object builds a one-datum
// file, the encryption control encrypts it for a recipient's certificate, and the engine's image
// reader opens it. The fixture holds both COM objects and the facade that the reader decrypts
// through. One test gives the user the recipient's key and expects the original bytes; the other
// does not, and expects a failure that leaves the caller's bytes alone.
class EncryptedImageTest : public workbench::test::EnvelopeTest {
protected:
    void SetUp() override {
        EnvelopeTest::SetUp();
        // Each server is registered before its object is created, because CoCreateInstance finds
        // the class through that registration.
        ASSERT_EQ(qvt::test::RegisterServer(QVTFF_SERVER), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_QVTFileMgmt, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IQVTFileMgmt, files_.OutVoid()),
                  S_OK);
        ASSERT_EQ(qvt::test::RegisterServer(ZEDIVAZ_MODULE), S_OK);
        ASSERT_EQ(CoCreateInstance(zedivaz::CLSID_Zedivaz, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IDispatch, control_.OutVoid()),
                  S_OK);
        driver_.AttachDispatch(control_.get(), false);
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the driver lets go of the control before the control itself is
        // released, and the base fixture goes last.
        driver_.ReleaseDispatch();
        control_.Reset();
        files_.Reset();
        EnvelopeTest::TearDown();
    }

    template <class... A>
    LONG Call(DISPID id, A&&... args) {
        // Two results are kept apart: whether the invocation itself worked, which is checked here,
        // and the status the method returned, which goes back to the caller to check. The error
        // description is added as the last argument, so callers leave it out.
        Variant result;
        Variant description;
        EXPECT_EQ(driver_.InvokeMethod(id, &result, std::forward<A>(args)..., &description), S_OK)
            << id;
        return result.lVal;
    }

    // A signature-image file of one datum of the type holding the bytes, encrypted by the
    // encryption control for the recipient.
    fs::path EncryptedImage(const std::string& type, const std::string& bytes,
                            const workbench::test::Recipient& recipient) {
        const fs::path path = File("image.esg");
        qvt::test::WriteFile(
            path, test::OneDatumContainer(files_.get(), type,
                                          std::vector<BYTE>(bytes.begin(), bytes.end())));

        const fs::path certificate = File("recipient.cer");
        qvt::test::WriteFile(certificate, recipient.certDer);
        // The provider's name and type have to match, and it must be one that offers AES for the
        // algorithm set next.
        EXPECT_EQ(Call(zedivaz::dispid::setEncrProvider, MS_ENH_RSA_AES_PROV,
                       static_cast<int>(PROV_RSA_AES)),
                  S_OK);
        EXPECT_EQ(Call(zedivaz::dispid::setEncrAlgorithm, "", "aes128"), S_OK);
        EXPECT_EQ(Call(zedivaz::dispid::addRecipient, certificate.string(), Variant(0)), S_OK);
        // Comes last, since it works with the provider, algorithm and recipient set above. The
        // tests hand this same path to the engine, so the encrypted form has to end up there.
        EXPECT_EQ(Call(zedivaz::dispid::encryptQVTFile, path.string(), ""), S_OK);
        return path;
    }

    com::ComPtr<IQVTFileMgmt> files_;
    com::ComPtr<IDispatch> control_;
    com::DispatchDriver driver_;
    facades::CUnionWbUtil util_;
};

TEST_F(EncryptedImageTest, TheUsersKeyOpensTheImageAndTheOuterTypeApplies) {
    // The explicit length of 6 keeps the zero bytes; without it the string would end after three
    // characters.
    const std::string bitmap = std::string("BM\x20\0\0\0", 6) + "encrypted pixels";
    const fs::path image = EncryptedImage(".bmp", bitmap, workbench::test::RecipientA());
    // Encrypting took only the certificate; it is the reading that needs the recipient's private
    // key.
    Hold(workbench::test::RecipientA());
    std::vector<BYTE> read;
    DWORD kind = 0;
    ASSERT_EQ(ReadSignatureImageFile(files_.get(), util_, nullptr, image.string().c_str(), &read,
                                     nullptr, &kind, true),
              S_OK);
    EXPECT_EQ(kind, kImageKindBitmap);
    EXPECT_EQ(std::string(read.begin(), read.end()), bitmap);
}

TEST_F(EncryptedImageTest, WithoutTheKeyTheImageStaysUnreadAndTheUserIsTold) {
    const fs::path image = EncryptedImage(".bmp", "BM..", workbench::test::RecipientB());
    // Both outputs start with markers: on failure the kind is reset to none, while the bytes must
    // stay as they were.
    std::vector<BYTE> read = {1};
    DWORD kind = 7;
    EXPECT_TRUE(FAILED(ReadSignatureImageFile(files_.get(), util_, nullptr, image.string().c_str(),
                                              &read, nullptr, &kind, true)));
    EXPECT_EQ(kind, kImageKindNone);
    EXPECT_EQ(read, std::vector<BYTE>{1});
}

}  // namespace
}  // namespace qvt::engine
