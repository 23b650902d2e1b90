// The one-read writer of the token signing provider's attached signatures (KQSign's
// AttachedOutput): whatever the stand-in it began with, and however much content it was
// given, the file it finishes is the signature spliced whole from the real encoding and the
// content file, as a ContentInfo and bare.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "AttachedOutput.h"
#include "TestCredentials.h"
#include "asnkit/asnkit.h"
#include "signeddata/AttachedContent.h"
#include "testing/Files.h"
#include "token/SignedDataCodec.h"

namespace kqtest {
namespace {

using Bytes = std::vector<BYTE>;

constexpr size_t kMiB = size_t{1} << 20;

// Content of `size` bytes that differ from byte to byte.
Bytes Content(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>(i * 7 + i / 251);
    return bytes;
}

// A ContentInfo of signed data without content, by the certificate's subject, with a
// signature value of `signatureSize` bytes.
Bytes Detached(const Bytes& certificate, size_t signatureSize) {
    const Bytes signature(signatureSize, 0x5A);
    const qvt::token::SignerInput signer{certificate, "1.3.14.3.2.26", {}, signature};
    qvt::token::SignedDataInput input;
    input.contentType = "1.2.840.113549.1.7.1";
    input.hashOid = "1.3.14.3.2.26";
    input.includeCertificate = true;
    input.signer = &signer;
    qvt::token::AsnEncoding encoding;
    EXPECT_EQ(qvt::token::EncodeSignedData(input, &encoding), AU_SUCCESS);
    return Bytes(encoding.Bytes().begin(), encoding.Bytes().end());
}

struct OutputCase {
    const char* name;
    size_t standInSignature;  // the size of the stand-in's signature; the real one's is 256
    size_t given;             // how much of the content is written during the read
    bool bare;
};

class AttachedOutputTest : public ::testing::TestWithParam<OutputCase> {
protected:
    qvt::test::TempDir folder_{"attached-output"};
};

TEST_P(AttachedOutputTest, FinishesTheWholeSignature) {
    const OutputCase& c = GetParam();
    const auto credential =
        softtoken::test::MakeTestCredential(folder_.Path(), "secret", "attached");
    const Bytes content = Content(2 * kMiB + 5);
    const std::string contentFile = (folder_.Path() / "content.bin").string();
    const std::string target = (folder_.Path() / "signature.p7s").string();
    qvt::test::WriteFile(contentFile, content);
    const Bytes real = Detached(credential.certificateDer, 256);

    Bytes expected;
    ASSERT_EQ(qvt::signeddata::WriteAttached(
                  real, c.bare, contentFile.c_str(), content.size(), kMiB,
                  [&](std::span<const BYTE> piece) {
                      expected.insert(expected.end(), piece.begin(), piece.end());
                      return static_cast<DWORD>(ERROR_SUCCESS);
                  }),
              static_cast<DWORD>(ERROR_SUCCESS));

    kqsign::AttachedOutput output;
    output.Begin(target, Detached(credential.certificateDer, c.standInSignature), c.bare,
                 content.size());
    Bytes piece;
    for (size_t done = 0; done < c.given; done += kMiB) {
        const auto from = content.begin() + static_cast<std::ptrdiff_t>(done);
        piece.assign(from, from + static_cast<std::ptrdiff_t>(std::min(kMiB, c.given - done)));
        output.Pass(piece);
    }
    ASSERT_EQ(output.Finish(target, real, c.bare, contentFile.c_str()),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(qvt::test::ReadFile(target) == expected);
}

INSTANTIATE_TEST_SUITE_P(StandIns, AttachedOutputTest,
                         ::testing::Values(OutputCase{"TheRealSize", 256, 2 * kMiB + 5, false},
                                           OutputCase{"TheRealSizeBare", 256, 2 * kMiB + 5, true},
                                           OutputCase{"Shorter", 255, 2 * kMiB + 5, false},
                                           OutputCase{"LongerBare", 300, 2 * kMiB + 5, true},
                                           OutputCase{"ContentCutShort", 256, kMiB, false},
                                           OutputCase{"NoContentGiven", 256, 0, false}),
                         [](const ::testing::TestParamInfo<OutputCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kqtest
