// What the credential tests share: a fresh system root with the token providers registered
// and the software token listed, a signing identity (an EC key and its certificate) made by
// the openssl command, and small wrappers over the exports that own what they hand out.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "testing/Files.h"
#include "testing/Servers.h"
#include "testing/Tool.h"
#include "vqeid/vqeid.h"

namespace vqeid::test {

using Bytes = std::vector<unsigned char>;

inline constexpr char16_t kPassword[] = u"Secret-1";
inline constexpr char kPasswordText[] = "Secret-1";

// A key (PKCS #8 PrivateKeyInfo, DER) and a self-signed certificate (DER), and their PEM
// files.
struct Identity {
    Bytes key;
    Bytes certificate;
    std::filesystem::path keyPem;
    std::filesystem::path certificatePem;
};

// An element to add: type, texts and bytes.
struct Item {
    uint32_t type;
    Bytes bytes;
    bool encrypted = false;
    std::string name = "";
    std::string localKeyId = "";
};

class CredentialTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path Folder() const { return files_.Path(); }
    // A new identity named `name` (its subject's common name), made once per name.
    const Identity& MakeIdentity(const std::string& name = "User");
    // openssl with the arguments, run in the test's folder; fails the test when it fails.
    qvt::test::ToolResult Openssl(std::vector<std::string> arguments, bool mustSucceed = true);

    // A credential of these elements written with the password into a blob, with a MAC
    // unless `mac` is false.
    Bytes WriteCredential(const std::vector<Item>& items, const char16_t* password = kPassword,
                          bool mac = true);

    std::optional<qvt::test::ComSystemRoot> root_;
    qvt::test::TempDir files_{"vqeid"};

private:
    std::list<std::pair<std::string, Identity>> identities_;  // references stay valid
};

// The object behind a handle, freed with it.
class Credential {
public:
    Credential() = default;
    explicit Credential(H_EID_OBJECT handle) : handle_(handle) {}
    ~Credential() { VQEID_FreeEIDObject(handle_); }
    Credential(const Credential&) = delete;
    Credential& operator=(const Credential&) = delete;

    H_EID_OBJECT* Out() { return &handle_; }
    H_EID_OBJECT get() const { return handle_; }

    EID_RESULT Add(const Item& item);
    EID_RESULT Delete(uint32_t type);
    // The element's bytes, or the code of the failed read.
    EID_RESULT Read(uint32_t type, Bytes* bytes, bool* encrypted = nullptr);
    // Writes into a new blob.
    EID_RESULT Write(Bytes* bytes);

private:
    H_EID_OBJECT handle_ = 0;
};

// Opens from bytes, with or without the MAC check.
EID_RESULT Open(const Bytes& bytes, const char16_t* password, bool verify, Credential* credential);

}  // namespace vqeid::test
