// The start of a file that did not decode as a container, read to tell an encrypted container
// cut short (a damaged container) from a file of another kind: every cut of an encrypted
// container reads as damaged, wherever it falls, and a cut signed container, a certificate
// or text as what they are.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "testing/Bytes.h"
#include "workbench/DecryptionFailure.h"

namespace {

using qvt::workbench::StartsAsEncryptedContainer;

std::string FromHex(std::string_view hex) {
    const qvt::test::Bytes bytes = qvt::test::Hex(hex);
    return {bytes.begin(), bytes.end()};
}

// The first bytes of two containers the suite made: an encrypted one of 503 bytes (its file
// name "h.txt", its datum's value [2] encrypted data of pkcs7-data with AES-256-CBC) and a
// signed one of 1408 bytes (its datum's value [1] the data "Signed\n").
const std::string kEncrypted = FromHex(
    "308201f30a0102a0071305682e747874a38201e3308201df308201db0a0102a24e304c06092a864886f70d"
    "010701301d060960864801650304012a04104ef836");
const std::string kSigned = FromHex(
    "3082057c0a0102a0071305732e747874a382026830820264308202600a0102a10904075369676e65640a30"
    "82024e3082024a3082024630820242060b2b060104");

// Every cut of the encrypted container, from its first byte to past its content type,
// including those before its datum's value shows it is encrypted (2, 6, 10, 16, 24 bytes):
// what is there is a container's start.
TEST(ContainerHead, EveryCutOfAnEncryptedContainerIsDamaged) {
    for (size_t kept = 1; kept <= kEncrypted.size(); ++kept) {
        SCOPED_TRACE(kept);
        EXPECT_TRUE(StartsAsEncryptedContainer(kEncrypted.substr(0, kept), kept));
    }
    EXPECT_TRUE(StartsAsEncryptedContainer("", 0));  // nothing left
    // Only the head of a longer file read: the kind shows, whatever follows.
    EXPECT_TRUE(StartsAsEncryptedContainer(kEncrypted, 300));
}

TEST(ContainerHead, AWholeFileOrAnotherKindIsNotADamagedEncryptedContainer) {
    const struct {
        const char* what;
        std::string head;
        uint64_t size;
    } kCases[] = {
        {"the whole encrypted container", kEncrypted, 503},
        // Cut after its value shows signed data: not an encrypted container.
        {"a signed container cut after its data", kSigned, kSigned.size()},
        {"a signed container's head", kSigned, 1408},
        {"a certificate cut short", FromHex("308203a1308202890203"), 10},
        {"text", "Hello, this is not a container.\n", 32},
        {"a short text starting with 0", "0\n", 2},
        {"a container whose first field is out of order", FromHex("308201f30a0102a100a000"), 11},
        {"another version", FromHex("308201f30a0103"), 7},
        {"an indefinite length", FromHex("30800a0102"), 5},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(StartsAsEncryptedContainer(c.head, c.size));
    }
}

// A cut that falls before the datum's value shows its kind cannot tell signed from encrypted:
// a container's start that is there is a damaged container, not a file of another kind.
TEST(ContainerHead, ACutBeforeTheValueIsADamagedContainer) {
    EXPECT_TRUE(StartsAsEncryptedContainer(kSigned.substr(0, 31), 31));
    // A policy [2] before the data, cut inside it.
    const std::string withPolicy = FromHex("308201f30a0102a0071305682e747874a2820100300a");
    EXPECT_TRUE(StartsAsEncryptedContainer(withPolicy, withPolicy.size()));
}

}  // namespace
