// qvt-pdf signing with zuladbsn from the install directory, against doubles of the policy
// selection server and the signing control (a container of a chosen size, the data it was
// given to sign kept for the test): the signature dictionary and its reserved room as qpdf
// and coreutils read them, the room's boundary, the binding modes, and the appearance as
// poppler draws it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "PlugInTest.h"
#include "esig/StrokeData.h"
#include "testing/Bytes.h"
#include "win/paths.h"
#include "win/reg_key.h"
#include "win/registry.h"

namespace {

using namespace zuladbsn_test;
using qvt::test::ReadText;
using qvt::test::ScopedEnv;
using qvt::test::ToolResult;

class SigningTest : public PlugInTest, public ::testing::WithParamInterface<bool> {};

// The dictionary, the byte ranges around the Contents object, the digest the control was
// given, and the container followed by blanks in the reserved room.
TEST_P(SigningTest, WritesTheContainerIntoTheReservedRoom) {
    const fs::path document = Document(GetParam());
    const fs::path original = root_.Path() / "original.pdf";
    fs::copy_file(document, original);

    EXPECT_EQ(Sign(document).output, "Signature1: signed\n");
    Run({"cmp", "-n", std::to_string(fs::file_size(original)), original.string(),
         document.string()});
    Run({"qpdf", "--check", document.string()});

    const std::string dict = SignatureDictionary(document);
    EXPECT_EQ(Value(dict, "FT"), "/Sig") << dict;
    EXPECT_EQ(Value(dict, "Name"), "(Double Signer)");
    EXPECT_EQ(Value(dict, "SigPos"), "(top)");
    EXPECT_EQ(Value(dict, "Reason"), "(Approval)");
    EXPECT_EQ(Value(dict, "Location"), "(Lisbon)");
    EXPECT_EQ(Value(dict, "L"), "127");
    EXPECT_TRUE(std::regex_match(Value(dict, "M"), std::regex(R"(\(D:\d{14}(Z|[+-]\d\d'\d\d')\))")))
        << Value(dict, "M");
    EXPECT_EQ(Value(dict, "Filter"), "/Quenda.QVT");
    EXPECT_EQ(Value(dict, "SubFilter"), "/6");

    // ByteRange: everything but the Contents object, which runs from "N 0 obj" to "endobj".
    const int contents = Reference(dict, "Contents");
    const std::string bytes = ReadText(document);
    std::smatch match;
    const std::string ranges = Value(dict, "ByteRange");
    ASSERT_TRUE(std::regex_match(ranges, match, std::regex(R"(\[ 0 (\d+) (\d+) (\d+) \])")))
        << ranges;
    const size_t o = std::stoul(match[1]), end = std::stoul(match[2]), rest = std::stoul(match[3]);
    EXPECT_EQ(
        bytes.compare(o, std::to_string(contents).size() + 6, std::to_string(contents) + " 0 obj"),
        0);
    EXPECT_EQ(bytes.substr(end - 6, 6), "endobj");
    EXPECT_EQ(end + rest, bytes.size());

    // The control signed the SHA-256 of those ranges, as sha256sum computes it, and the
    // dictionary names that digest.
    EXPECT_EQ(Value(dict, "DigestMethod"), "/SHA256");
    const fs::path cut = root_.Path() / "ranges.bin";
    qvt::test::WriteFile(cut, bytes.substr(0, o) + bytes.substr(end));
    const std::string sha256 = Run({"sha256sum", cut.string()}).output.substr(0, 64);
    const std::string given = ReadText(signed_);
    std::string hex =
        qvt::test::ToHex(reinterpret_cast<const uint8_t*>(given.data()), given.size());
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    std::transform(hex.begin(), hex.end(), hex.begin(), ::tolower);
    EXPECT_EQ(hex, sha256);

    const std::string room = Run({"qpdf", "--show-object=" + std::to_string(contents),
                                  "--filtered-stream-data", document.string()})
                                 .output;
    ASSERT_EQ(room.size(), 6144u * 2);
    EXPECT_EQ(room.substr(0, 600), std::string(600, '\xA5'));
    EXPECT_EQ(room.find_first_not_of(' ', 600), std::string::npos);
    EXPECT_EQ(TemporaryZulFiles(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SigningTest, ::testing::Values(false, true),
                         [](const auto& info) {
                             return info.param ? "ObjectStreams" : "CrossReferenceTable";
                         });

// The user's signature block settings give SigPos and L; the viewer's version gives
// SubFilter.
TEST_F(PlugInTest, DisplaySettingsAndViewerVersion) {
    struct Setting {
        const char* name;
        DWORD value;  // for strPosition: unused
    };
    const struct {
        const char* what;
        const char* position;  // null: absent
        std::vector<Setting> flags;
        const char* viewer;
        const char* sigPos;
        const char* l;
        const char* subFilter;
    } cases[] = {
        {"no settings", nullptr, {}, "6", "(top)", "127", "/6"},
        {"time and labels off",
         "Right",
         {{"dwShowTime", 0}, {"dwShowLabels", 0x100}},
         "5",
         "(Right)",
         "124",
         "/5"},
        {"all off",
         "Bottom",
         {{"dwShowSignBmp", 0},
          {"dwShowSignText", 0},
          {"dwShowSubject", 0},
          {"dwShowLocation", 0},
          {"dwShowReason", 0},
          {"dwShowTime", 0},
          {"dwShowLabels", 0}},
         "4",
         "(Bottom)",
         "0",
         "/4"},
        {"a long position",
         "LowerLeftCorner",
         {{"dwShowSignBmp", 1}},
         "6",
         "(LowerLeft)",
         "127",
         "/6"},
        {"an empty position", "", {{"dwShowReason", 0}}, "6", "(top)", "123", "/6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::RegDeleteTree(HKEY_CURRENT_USER, kBlockKey);
        if (c.position != nullptr) {
            qvt::win::RegKey block;
            ASSERT_EQ(block.Create(HKEY_CURRENT_USER, kBlockKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
            ASSERT_EQ(block.WriteString("strPosition", c.position), ERROR_SUCCESS);
            for (const Setting& flag : c.flags) {
                ASSERT_EQ(block.WriteDword(flag.name, flag.value), ERROR_SUCCESS);
            }
        }
        const fs::path document = Document(false);
        Sign(document, {"--viewer-version", c.viewer});
        const std::string dict = SignatureDictionary(document);
        EXPECT_EQ(Value(dict, "SigPos"), c.sigPos) << dict;
        EXPECT_EQ(Value(dict, "L"), c.l);
        EXPECT_EQ(Value(dict, "SubFilter"), c.subFilter);
    }
}

// The hexadecimal text must leave room for a blank and the end of the data: a container of
// n bytes fits a room of 2n + 3; one byte more fails, is logged and leaves the document as
// it was.
TEST_F(PlugInTest, RoomBoundary) {
    // 6144 x 2 blanks, encoded as two digits each, and the end-of-data marker.
    const long room = 6144 * 2 * 2 + 1;
    {
        ScopedEnv bytes("ZULADBSN_DOUBLE_BYTES", std::to_string((room - 3) / 2));
        const fs::path document = Document(false);
        Sign(document);
        const std::string dict = SignatureDictionary(document);
        const std::string data =
            Run({"qpdf", "--show-object=" + std::to_string(Reference(dict, "Contents")),
                 "--filtered-stream-data", document.string()})
                .output;
        EXPECT_EQ(data, std::string((room - 3) / 2, '\xA5') + " ");
    }
    {
        ScopedEnv bytes("ZULADBSN_DOUBLE_BYTES", std::to_string((room - 3) / 2 + 1));
        const fs::path document = Document(false);
        const std::string before = ReadText(document);
        Sign(document, {}, 2);
        EXPECT_EQ(ReadText(document), before);
        EXPECT_NE(ReadText(log_).find("actual contents " + std::to_string((room - 3) / 2 + 1) +
                                      " are bigger than hole " + std::to_string(room)),
                  std::string::npos)
            << ReadText(log_);
        EXPECT_EQ(TemporaryZulFiles(), std::vector<std::string>{});
    }
}

// A signer with a captured signature: poppler draws the strokes in the pen's colour inside
// the image's part of the widget and nowhere else; the signature-data file is gone once the
// document is closed.
TEST_F(PlugInTest, DrawnSignatureStaysInsideItsRectangle) {
    qvt::esig::st_ESIGN_DATA strokes;
    strokes.rcSign = RECT{10, 10, 300, 120};
    strokes.crPenColor = 0x000000FF;  // red
    strokes.nPenWidth = 6;
    strokes.nWidth = 300;
    strokes.nHeight = 120;
    strokes.points = {{10, 10, 0},  {300, 120, 1}, {10, 120, 0},
                      {300, 10, 1}, {150, 10, 0},  {150, 120, 1}};
    std::vector<BYTE> flat;
    ASSERT_EQ(qvt::esig::FlattenStrokeData(strokes, &flat), S_OK);
    const fs::path strokeFile = root_.Path() / "ZULstrokes.lin";
    qvt::test::WriteFile(strokeFile, std::string(flat.begin(), flat.end()));
    ScopedEnv sigData("ZULADBSN_DOUBLE_SIGDATA", strokeFile.string());

    const fs::path document = Document(false);
    Sign(document);
    EXPECT_FALSE(fs::exists(strokeFile));
    const fs::path image = root_.Path() / "page";
    Run({"pdftoppm", "-r", "72", "-f", "1", "-l", "1", document.string(), image.string()});
    const std::string ppm = ReadText(root_.Path() / "page-1.ppm");
    std::istringstream header(ppm);
    std::string magic;
    int width = 0, height = 0, depth = 0;
    header >> magic >> width >> height >> depth;
    ASSERT_TRUE(header && magic == "P6");
    // One blank after the maximum value, then the pixels.
    const size_t start = static_cast<size_t>(header.tellg()) + 1;
    ASSERT_EQ(ppm.size(), start + static_cast<size_t>(width) * height * 3);
    // Four text lines and an image: the image has the upper half of the widget [72 72 272
    // 122], [72 97 272 122] on the page (y up from the bottom, 841.89 points high).
    int inside = 0, outside = 0;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const size_t at = start + (static_cast<size_t>(row) * width + column) * 3;
            const auto r = static_cast<unsigned char>(ppm[at]);
            const auto g = static_cast<unsigned char>(ppm[at + 1]);
            const auto b = static_cast<unsigned char>(ppm[at + 2]);
            if (r < 160 || g > 110 || b > 110) continue;  // not the pen's colour
            const double x = column + 0.5, y = 841.89 - (row + 0.5);
            if (x >= 72 && x <= 272 && y >= 97 && y <= 122) {
                ++inside;
            } else if (x < 71 || x > 273 || y < 71 || y > 123) {
                ++outside;
            }
        }
    }
    EXPECT_GT(inside, 50);
    EXPECT_EQ(outside, 0);
}

// A cancelled profile choice shows its code's text and ends the signing as cancelled (11);
// the document stays as it was.
TEST_F(PlugInTest, CancelledProfileChoice) {
    ScopedEnv cancel("ZULADBSN_DOUBLE_CANCEL", "1");
    const fs::path document = Document(false);
    const std::string before = ReadText(document);
    const ToolResult result = Sign(document, {}, 11);
    EXPECT_NE(result.output.find("qvt-pdf: ZUL_VQPDFSEC "), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("was cancelled"), std::string::npos) << result.output;
    EXPECT_EQ(ReadText(document), before);
    EXPECT_EQ(TemporaryZulFiles(), std::vector<std::string>{});
}

// Which components can be created decides the binding: full, verification-only (which
// cannot sign), or none, and what is shown.
TEST_F(PlugInTest, BindingModes) {
    const struct {
        const char* what;
        std::vector<const char*> removed;  // class keys taken away
        int status;
        const char* shown;
    } cases[] = {
        {"everything registered", {}, 0, "Signature1: signed"},
        {"no policy selection server",
         {"CommonAPI.Common.1"},
         2,
         "qvt-pdf: Quenda Reader: Signing cannot be performed with the Quenda Reader "
         "verification utility."},
        {"neither selection component",
         {"CommonAPI.Common.1", "Zulbvwrpsui.Zulbvwrpsui.1"},
         2,
         "qvt-pdf: IcommonVWRapi"},
        {"no verification-only control",
         {"CommonAPI.Common.1", "ZULBVWRNR.ZulBVwrNrCtrl.1"},
         2,
         "qvt-pdf: NRVWRAPI"},
        {"no certificate utility",
         {"CLSID\\{7CBFE5E1-1C1C-11D4-B806-0080AD1E68A4}"},
         2,
         "qvt-pdf: wbutil"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* server : {DOUBLES_MODULE, VQWBUTIL_SERVER}) {
            ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
        }
        for (const char* key : c.removed) {
            ASSERT_EQ(::RegDeleteTree(HKEY_LOCAL_MACHINE,
                                      (std::string("Software\\Classes\\") + key).c_str()),
                      ERROR_SUCCESS)
                << key;
        }
        const fs::path document = Document(false);
        const ToolResult result = Sign(document, {}, c.status);
        EXPECT_NE(result.output.find(c.shown), std::string::npos) << result.output;
    }
}

}  // namespace
