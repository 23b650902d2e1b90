// qvt-certutil's store commands as a user runs them: -addstore puts a DER or PEM
// certificate into a user store, VqWBUtil then lists a root among the trusted certificates,
// -store lists what `openssl x509` shows, and -delstore takes it out again.
#include <filesystem>
#include <string>
#include <vector>

#include "ProviderFixture.h"
#include "testing/Files.h"

namespace workbench::test {
namespace {

namespace fs = std::filesystem;

class CertutilStoreTest : public VqWBUtilTest {
protected:
    static qvt::test::ToolResult Certutil(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{QVT_CERTUTIL};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return qvt::test::RunTool(argv);
    }

    // A self-signed certificate of the subject, as PEM and DER files in the test's root.
    fs::path MakeCertificate(const std::string& name, const std::string& subject) {
        const fs::path pem = root_ / (name + ".pem");
        const auto made =
            qvt::test::Openssl({"req", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout",
                                (root_ / (name + ".key")).string(), "-subj", subject, "-days", "30",
                                "-out", pem.string()});
        EXPECT_EQ(made.exitCode, 0) << made.errors;
        const auto der = qvt::test::Openssl({"x509", "-in", pem.string(), "-outform", "DER", "-out",
                                             (root_ / (name + ".der")).string()});
        EXPECT_EQ(der.exitCode, 0) << der.errors;
        return pem;
    }

    // `openssl x509 -noout <option>` of a PEM file, the text after "=" (without the line end).
    static std::string OpensslField(const fs::path& pem, const char* option) {
        const auto result = qvt::test::Openssl({"x509", "-in", pem.string(), "-noout", option});
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        std::string text = result.output.substr(result.output.find('=') + 1);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }
    static std::string Sha1(const fs::path& pem) { return OpensslField(pem, "-fingerprint"); }

    std::vector<std::string> Trusted() {
        st_VQ_DATA_BLOB_LIST list{};
        EXPECT_EQ(utility_->EnumCertsOfSpecifiedType(VQ_TRUSTED_CERTS, &list), S_OK);
        std::vector<std::string> out;
        for (DWORD i = 0; i < list.dwSizeOfList; ++i) {
            out.emplace_back(reinterpret_cast<const char*>(list.pListOfBlob[i].pbData),
                             list.pListOfBlob[i].cbData);
        }
        EXPECT_EQ(utility_->VqWBUtilFree(eVQ_DATA_BLOB_LIST, reinterpret_cast<LPSTR>(&list)), S_OK);
        return out;
    }
};

// A root added as PEM and one as DER are trusted; -delstore takes one out of the list.
TEST_F(CertutilStoreTest, AddedRootIsTrustedUntilDeleted) {
    const fs::path first = MakeCertificate("first", "/CN=First Root/O=Example");
    const fs::path second = MakeCertificate("second", "/CN=Second Root");
    const std::string firstDer = qvt::test::ReadText(root_ / "first.der");
    const std::string secondDer = qvt::test::ReadText(root_ / "second.der");

    auto added = Certutil({"-addstore", "Root", first.string()});
    ASSERT_EQ(added.exitCode, 0) << added.errors;
    added = Certutil({"-addstore", "root", (root_ / "second.der").string()});
    ASSERT_EQ(added.exitCode, 0) << added.errors;
    EXPECT_EQ(Trusted(), (std::vector<std::string>{firstDer, secondDer}));

    const auto removed = Certutil({"-delstore", "Root", Sha1(first)});
    ASSERT_EQ(removed.exitCode, 0) << removed.errors;
    EXPECT_EQ(Trusted(), std::vector<std::string>{secondDer});
    // Once gone it is not found again.
    EXPECT_EQ(Certutil({"-delstore", "Root", Sha1(first)}).exitCode, 5);
}

// -store shows each certificate's subject, issuer and SHA-1 as openssl does, in the order of
// addition, one block each; an empty store lists nothing.
TEST_F(CertutilStoreTest, StoreListsWhatOpensslShows) {
    const fs::path pems[] = {MakeCertificate("a", "/CN=Alice Example/O=Example/C=DE"),
                             MakeCertificate("b", "/CN=Bob Example")};
    for (const fs::path& pem : pems) {
        const auto added = Certutil({"-addstore", "AddressBook", pem.string()});
        ASSERT_EQ(added.exitCode, 0) << added.errors;
    }
    std::string expected;
    for (const fs::path& pem : pems) {
        if (!expected.empty()) expected += "\n";
        expected += "Subject: " + OpensslField(pem, "-subject") + "\n";
        expected += "Issuer: " + OpensslField(pem, "-issuer") + "\n";
        expected += "SHA1: " + Sha1(pem) + "\n";
    }
    const auto listed = Certutil({"-store", "addressbook"});
    ASSERT_EQ(listed.exitCode, 0) << listed.errors;
    EXPECT_EQ(listed.output, expected);
    const auto empty = Certutil({"-store", "CA"});
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(empty.output, "");
}

// Bad input: a clear message on standard error and the exit code that says which.
TEST_F(CertutilStoreTest, BadInputIsRefused) {
    const fs::path pem = MakeCertificate("c", "/CN=Carol");
    qvt::test::WriteFile(root_ / "garbage.cer", qvt::test::Bytes{'n', 'o', 't'});
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
    } cases[] = {
        {{}, 1},
        {{"-frobnicate"}, 1},
        {{"-addstore", "Trust", pem.string()}, 1},
        {{"-addstore", "Root"}, 1},
        {{"-addstore", "Root", (root_ / "garbage.cer").string()}, 2},
        {{"-addstore", "Root", (root_ / "c.key").string()}, 2},
        {{"-addstore", "Root", (root_ / "missing.cer").string()}, 2},
        {{"-store"}, 1},
        {{"-delstore", "Root", "12:34"}, 1},
        {{"-delstore", "Root", std::string(40, 'A')}, 5},
    };
    for (const auto& c : cases) {
        const auto result = Certutil(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << qvt::test::Describe(c.arguments, result);
        EXPECT_FALSE(result.errors.empty()) << qvt::test::Describe(c.arguments, result);
    }
    EXPECT_TRUE(Trusted().empty());
}

}  // namespace
}  // namespace workbench::test
