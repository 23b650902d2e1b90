// The signature-image cache in the test's own system root: entries named by the openssl
// command's SHA-1 of the certificate, holding the attribute values, replaced on re-caching.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "gdiutil/SignatureImageCache.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "testing/Tool.h"
#include "win/paths.h"

namespace qvt::gdiutil {
namespace {

using Bytes = std::vector<BYTE>;

// The terminating null is not copied, so the result compares equal to a file that holds just the
// text.
Bytes B(std::string_view text) { return Bytes(text.begin(), text.end()); }

class SignatureImageCacheTest : public ::testing::Test {
protected:
    // The members are constructed before SetUp runs, so root_ is already in place when the profile
    // folder is looked up. A failed assertion here makes GoogleTest skip the test body.
    void SetUp() override {
        qvt::test::RegisterSigningProvider(QVT_CAPI_LIBRARY, VQSIGN_SERVER);
        std::string folder;
        ASSERT_TRUE(GetProfileDirectoryFromToken(&folder));
        profile_ = win::MapPath(folder);
        ASSERT_FALSE(profile_.empty());
    }

    // A self-signed certificate made by openssl, its DER bytes and the upper-case hex of
    // openssl's SHA-1 of them.
    void MakeCertificate(const std::string& name, Bytes* der, std::string* hex) {
        // The results go out through pointers because ASSERT macros return without a value and so
        // need a void function.
        const std::filesystem::path file = files_.Path() / (name + ".der");
        // A new key is generated per call, so two certificates differ in their digests. With
        // -nodes the key is stored unencrypted and openssl asks for no passphrase.
        const qvt::test::ToolResult made = qvt::test::Openssl(
            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", (files_.Path() / (name + ".key")).string(), "-subj", "/CN=" + name, "-days",
             "1", "-outform", "DER", "-out", file.string()});
        ASSERT_EQ(made.exitCode, 0) << made.errors;
        *der = qvt::test::ReadFile(file);
        // With -r the digest comes first on the line, before the file name, so the first 40
        // characters are the hex of the 20-byte SHA-1.
        const qvt::test::ToolResult digest =
            qvt::test::Openssl({"dgst", "-sha1", "-r", file.string()});
        ASSERT_EQ(digest.exitCode, 0) << digest.errors;
        *hex = digest.output.substr(0, 40);
        // The lambda takes an unsigned char because toupper is undefined for negative values other
        // than EOF.
        std::transform(hex->begin(), hex->end(), hex->begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    }

    std::filesystem::path Cache() const { return profile_ / "QVT Credentials" / "CSSig"; }

    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        // A cache that was not created yet counts as empty; directory_iterator would throw on the
        // missing folder.
        if (!std::filesystem::exists(Cache())) return names;
        for (const auto& entry : std::filesystem::directory_iterator(Cache())) {
            names.push_back(entry.path().filename().string());
        }
        // Directory order is unspecified, so the names are sorted to be comparable with an
        // expected list.
        std::sort(names.begin(), names.end());
        return names;
    }

    qvt::test::ComSystemRoot root_;
    qvt::test::TempDir files_{"gdiutil-cache"};
    std::filesystem::path profile_;
};

TEST_F(SignatureImageCacheTest, EntriesAreNamedByTheCertificateDigest) {
    Bytes first;
    std::string firstHex;
    MakeCertificate("first", &first, &firstHex);
    Bytes second;
    std::string secondHex;
    MakeCertificate("second", &second, &secondHex);
    // Checked before the first call, so that the folders seen afterwards are known to come from
    // the caching.
    ASSERT_FALSE(std::filesystem::exists(profile_ / "QVT Credentials"));

    // A first entry makes both folder levels; no bitmap, no .bmp file.
    EXPECT_EQ(CacheSignatureImage(B("strokes one"), {}, first), S_FALSE);
    EXPECT_EQ(Entries(), std::vector<std::string>{firstHex + ".sig"});
    EXPECT_EQ(qvt::test::ReadFile(Cache() / (firstHex + ".sig")), B("strokes one"));
    const auto mode = std::filesystem::status(Cache()).permissions();
    // The mask tests the group's read, write and search bits; the owner's and others' bits are not
    // looked at.
    EXPECT_EQ(mode & std::filesystem::perms::group_all, std::filesystem::perms::none);

    // Another certificate has its own entry; re-caching replaces both parts.
    EXPECT_EQ(CacheSignatureImage(B("strokes two"), B("BM two"), second), S_FALSE);
    EXPECT_EQ(CacheSignatureImage(B("strokes one, again"), B("BM one"), first), S_FALSE);
    std::vector<std::string> both{firstHex + ".bmp", firstHex + ".sig", secondHex + ".bmp",
                                  secondHex + ".sig"};
    // Which digest sorts first changes with the generated keys, so the expected list is sorted as
    // well.
    std::sort(both.begin(), both.end());
    EXPECT_EQ(Entries(), both);
    EXPECT_EQ(qvt::test::ReadFile(Cache() / (firstHex + ".sig")), B("strokes one, again"));
    EXPECT_EQ(qvt::test::ReadFile(Cache() / (firstHex + ".bmp")), B("BM one"));
    EXPECT_EQ(qvt::test::ReadFile(Cache() / (secondHex + ".bmp")), B("BM two"));

    // An entry cached again without a bitmap keeps no bitmap of before.
    EXPECT_EQ(CacheSignatureImage(B("strokes three"), {}, first), S_FALSE);
    EXPECT_FALSE(std::filesystem::exists(Cache() / (firstHex + ".bmp")));
    EXPECT_EQ(qvt::test::ReadFile(Cache() / (firstHex + ".sig")), B("strokes three"));
}

TEST_F(SignatureImageCacheTest, ValuesAboveTheLimitAreNotWritten) {
    Bytes certificate;
    std::string hex;
    MakeCertificate("large", &certificate, &hex);
    // 2 << 20 is 2097152 bytes, which must stay above kMaxCachedValue for this test to mean
    // anything.
    const Bytes large(2 << 20, 0x5A);
    EXPECT_EQ(CacheSignatureImage(large, {}, certificate), S_OK);
    EXPECT_EQ(CacheSignatureImage(B("strokes"), large, certificate), S_OK);
    // The second call's strokes were small enough, but the oversized bitmap kept them out too: an
    // entry is written whole or not at all.
    EXPECT_TRUE(Entries().empty());
    // A value of exactly the limit is still accepted, for both parts.
    const Bytes limit(kMaxCachedValue, 0x5A);
    EXPECT_EQ(CacheSignatureImage(limit, limit, certificate), S_FALSE);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(Entries(), (std::vector<std::string>{hex + ".bmp", hex + ".sig"}));
}

TEST_F(SignatureImageCacheTest, CacheFolderIsInTheProfile) {
    std::string folder;
    ASSERT_TRUE(GetUserProfileFolder(&folder));
    EXPECT_TRUE(folder.ends_with("\\QVT Credentials\\CSSig\\")) << folder;
    // Nothing was cached in this test, so asking for the folder's name is what created it.
    EXPECT_TRUE(std::filesystem::is_directory(Cache()));
    // Asked again, the folders are reused.
    std::string again;
    ASSERT_TRUE(GetUserProfileFolder(&again));
    EXPECT_EQ(again, folder);
}

}  // namespace
}  // namespace qvt::gdiutil
