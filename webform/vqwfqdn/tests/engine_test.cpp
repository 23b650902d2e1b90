// The download engine itself: the base64 document types against the `base64` program, the
// decoder's rules on files, the URL checks that need no network, the server's status header
// and the canonical form of URLs.
#include <gtest/gtest.h>

#include <iterator>
#include <random>

#include "Base64ToFile.h"
#include "vqwfqdn/DownloadEngine.h"
#include "WfqFixture.h"
#include "testing/Tool.h"
#include "vqwfqdn/WfqResults.h"
#include "win/paths.h"
#include "win/reg_key.h"

namespace qvt::vqwfqdn::test {
namespace {

using qvt::test::ReadFile;
using qvt::test::ReadText;
using qvt::test::RunTool;
using qvt::test::WriteFile;

class EngineTest : public WfqTest {
protected:
    // Bytes of every value, as an image or PDF holds them.
    static std::string Binary(size_t size) {
        std::mt19937 random(7);
        std::string bytes(size, '\0');
        for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
        return bytes;
    }
    // The `base64` program's encoding, wrapped at `columns`, with CR LF line ends.
    std::string Encode(const std::string& bytes, int columns) {
        const std::filesystem::path file = root_.Path() / "plain.bin";
        WriteFile(file, bytes);
        const auto encoded = RunTool({"base64", "-w", std::to_string(columns), file.string()});
        EXPECT_EQ(encoded.exitCode, 0);
        std::string text;
        for (const char c : encoded.output) {
            if (c == '\n') text += '\r';
            text += c;
        }
        return text;
    }
    std::string Decoded(const std::string& text) {
        const std::filesystem::path file = root_.Path() / "encoded.txt";
        WriteFile(file, text);
        return RunTool({"base64", "-d", "-i", file.string()}).output;
    }
    HRESULT Download(const std::string& url, std::string* file, LONG type) {
        return gDownLoadResource(DownloadProfile{}, url, file, type, 0, nullptr);
    }
};

TEST_F(EngineTest, Base64TypesAreStoredDecoded) {
    const std::string bytes = Binary(3001);
    const std::string wrapped64 = Encode(bytes, 64);
    const std::string wrapped76 = Encode(bytes, 76);
    const std::filesystem::path folder = win::MapPath("C:\\Forms");
    std::filesystem::create_directories(folder);
    struct Case {
        LONG type;
        std::string body;
        std::string expected;
    } cases[] = {
        {doctype::kPageImage, wrapped64, bytes},
        {doctype::kPdfPage, wrapped76, bytes},
        {doctype::kPdfReceipt, "TWFu\r\n-----END RECEIPT-----\r\nTWFu", "Man"},
        {doctype::kPdfReceipt, "TWE=", "Ma"},
        {doctype::kPlain, "TWE=", "TWE="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // The wrapped encodings decode as the base64 program decodes them.
        if (c.type == doctype::kPageImage || c.type == doctype::kPdfPage) {
            EXPECT_EQ(Decoded(c.body), c.expected);
        }
        const auto server = Serve({Reply(200, c.body)});
        std::string file = "C:/Forms/Form.pdf";
        ASSERT_EQ(Download(server->Url("/doc?n=1"), &file, c.type), S_OK);
        EXPECT_EQ(file, c.type == doctype::kPlain ? "C:/Forms/Form.pdf" : "C:\\Forms\\Form.pdf");
        const qvt::test::Bytes stored = ReadFile(folder / "Form.pdf");
        EXPECT_EQ(std::string(stored.begin(), stored.end()), c.expected);
        // No work file is left beside it.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                                std::filesystem::directory_iterator()),
                  1);
    }
}

TEST_F(EngineTest, AnUndecodableBodyLeavesTheFileAsItWas) {
    const std::filesystem::path file = root_.Path() / "page.png";
    WriteFile(file, "the old image");
    for (const char* body : {"TW!u", "TWF"}) {
        SCOPED_TRACE(body);
        const auto server = Serve({Reply(200, body)});
        std::string name = file.string();
        EXPECT_EQ(Download(server->Url("/"), &name, doctype::kPageImage), result::kBase64);
        EXPECT_EQ(ReadText(file), "the old image");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_.Path()),
                                std::filesystem::directory_iterator()),
                  1);
    }
}

// Every download has a size limit and an overall deadline (values beside the proxy setting):
// a body beyond the limit, announced or endless, and a server that drips its body
// end the download with their own codes, and the file is as it was.
TEST_F(EngineTest, BodiesBeyondTheLimitAndDownloadsBeyondTheDeadlineLeaveTheFileAsItWas) {
    win::RegKey settings;
    ASSERT_EQ(settings.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies\\quenda QVT",
                              KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    ASSERT_EQ(settings.WriteDword("Download Size Limit", 1), ERROR_SUCCESS);        // MiB
    ASSERT_EQ(settings.WriteDword("Image Download Size Limit", 2), ERROR_SUCCESS);  // MiB
    ASSERT_EQ(settings.WriteDword("Download Deadline", 1), ERROR_SUCCESS);          // second
    const std::filesystem::path large = root_.Path() / "large.bin";
    WriteFile(large, "");
    std::filesystem::resize_file(large, (uintmax_t{3} << 20) / 2);  // 1.5 MiB
    HttpReply announced;
    announced.bodyFile = large.string();
    // Without a length it might be endless: 8 MiB stand for it (a download that ignored the
    // limit would write them, not fill the disk).
    const std::filesystem::path huge = root_.Path() / "huge.bin";
    WriteFile(huge, "");
    std::filesystem::resize_file(huge, uintmax_t{8} << 20);
    HttpReply endless;
    endless.bodyFile = huge.string();
    endless.withoutLength = true;
    HttpReply dripping = Reply(200, std::string(100, 'x'));
    dripping.pace = std::chrono::milliseconds(100);  // ten seconds for the whole body
    struct Case {
        const char* name;
        HttpReply reply;
        LONG type;
        HRESULT expected;
    } cases[] = {
        {"announced", announced, doctype::kPlain, result::kTooLarge},
        {"endless", endless, doctype::kPlain, result::kTooLarge},
        // Zero bytes are no base64 text, but the image's limit lets them through to the decoder.
        {"an image within its own limit", announced, doctype::kPageImage, result::kBase64},
        {"dripping", dripping, doctype::kPlain, result::kDeadline},
    };
    const std::filesystem::path folder = root_.Path() / "pages";
    std::filesystem::create_directory(folder);
    const std::filesystem::path file = folder / "page.htm";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(file, "the old page");
        const auto server = Serve({c.reply});
        std::string name = file.string();
        EXPECT_EQ(Download(server->Url("/"), &name, c.type), c.expected);
        EXPECT_EQ(ReadText(file), "the old page");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                                std::filesystem::directory_iterator()),
                  1);
    }
    // The client setup has limits of its own.
    DownloadProfile setupProfile;
    setupProfile.clientSetup = true;
    const DownloadLimits setup = LimitsOf(setupProfile, doctype::kPlain);
    EXPECT_EQ(setup.maxBytes, uint64_t{1024} << 20);
    EXPECT_EQ(setup.deadlineMs, 1800u * 1000);
}

TEST_F(EngineTest, Base64ToFileDecodesOrRefuses) {
    struct Case {
        const char* text;
        HRESULT result;
        const char* bytes;  // written when the result is S_OK
    } cases[] = {
        {"TWFu", S_OK, "Man"},
        {"TWE=", S_OK, "Ma"},
        {"TQ==", S_OK, "M"},
        {"TW Fu\r\n\tTWE=", S_OK, "ManMa"},
        {"-----BEGIN-----", S_OK, ""},
        {"TWFu\n-----END-----\nTWFu", S_OK, "Man"},
        {"TWFu\n -----", result::kBase64, nullptr},
        {"TQ==TWFu", S_OK, "M"},
        {"", S_OK, ""},
        {"TWF", result::kFile, nullptr},
        // A group cut off after its padding is as incomplete as one cut off before it.
        {"TW=", result::kFile, nullptr},
        {"TW=\n", result::kFile, nullptr},
        {"TW=A", S_OK, "M"},
        {"TW!u", result::kBase64, nullptr},
        {"=WFu", result::kBase64, nullptr},
        {"T=Fu", result::kBase64, nullptr},
    };
    const std::filesystem::path source = root_.Path() / "in.b64";
    const std::filesystem::path target = root_.Path() / "out.bin";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        WriteFile(source, c.text);
        WriteFile(target, "before");
        EXPECT_EQ(Base64ToFile(source.string(), target.string()), c.result);
        EXPECT_EQ(ReadText(target), c.bytes != nullptr ? c.bytes : "before");
    }
    EXPECT_EQ(Base64ToFile((root_.Path() / "missing").string(), target.string()), result::kFile);
}

TEST_F(EngineTest, UrlsThatCannotBeFetchedFailWithoutNetwork) {
    const std::pair<const char*, HRESULT> cases[] = {
        {"", result::kEmptyUrl},
        {"ftp://127.0.0.1/file", result::kScheme},
        {"not a url", result::kScheme},
        {"http://127.0.0.1:9/nobody", result::kInternet},
    };
    for (const auto& [url, expected] : cases) {
        SCOPED_TRACE(url);
        std::string file = (root_.Path() / "x.htm").string();
        EXPECT_EQ(Download(url, &file, doctype::kPlain), expected);
        EXPECT_FALSE(std::filesystem::exists(root_.Path() / "x.htm"));
    }
}

TEST(StatusHeaderTest, OnlyALineNamedStatusCounts) {
    const std::pair<const char*, const char*> cases[] = {
        {"HTTP/1.1 200 OK\r\nStatus: Error\r\n\r\n", "Error"},
        {"HTTP/1.1 200 OK\r\nStatus:\t NonWFQRcpt  \r\n", "NonWFQRcpt"},
        {"HTTP/1.1 200 OK\r\nX-Status-Info: Error\r\nStatus: Done\r\n", "Done"},
        {"HTTP/1.1 200 OK\r\nstatus: Error\r\n", ""},
        {"HTTP/1.1 200 OK\r\nX-Status-Info: Error\r\n", ""},
        {"HTTP/1.1 200 Status\r\n\r\n", ""},
        {"Status: First\r\nStatus: Second\r\n", "First"},
    };
    for (const auto& [headers, value] : cases)
        EXPECT_EQ(GetStatusHeader(headers), value) << headers;
}

TEST(EncodeUrlTest, EscapesThePathAndLeavesTheQuery) {
    EXPECT_EQ(EncodeUrl("http://server/a b/c.asp?x=a b"), "http://server/a%20b/c.asp?x=a b");
    EXPECT_EQ(EncodeUrl("http://server"), "http://server/");
}

}  // namespace
}  // namespace qvt::vqwfqdn::test
