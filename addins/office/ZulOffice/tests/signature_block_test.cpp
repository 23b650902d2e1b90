// The signature block of the sign-over: its text by the settings, its layout by position and
// mode read back from the pixels, its border, its 8-bit BMP file as Pillow reads it, and the
// stroke data files it draws.
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Pictures.h"
#include "SignatureBlock.h"
#include "gdiutil/DibFiles.h"
#include "testing/Files.h"
#include "testing/SystemRoot.h"
#include "testing/Tool.h"
#include "win/reg_key.h"

namespace qvt::zuloffice {
namespace {

namespace fs = std::filesystem;
using gdiutil::test::At;
using gdiutil::test::Bitmap;
using gdiutil::test::kBlackPixel;
using gdiutil::test::kWhitePixel;
using gdiutil::test::MakeBitmap;
using gdiutil::test::Pixels;

// Checks the signature block from its settings to its pixels and its file. The layout tests build
// a block, take the measured text size from the returned BlockLayout, let Expected work out where
// the parts belong, and then look for them by colour: blue for the image, black for the border,
// other non-white pixels for text. That works because the image is one solid colour and the border
// is off or the text is off where it would confuse the count. The stroke files are built byte by
// byte, so that single header fields can be made wrong.
constexpr uint32_t kImagePixel = 0xFF0000FF;  // the signature image: solid blue

SignerTexts Texts() { return {"Ann Lee, Acme", "16.12.2026 10:00", "Berlin", "Approved"}; }

HBITMAP Image(int width, int height) {
    return MakeBitmap(width, height,
                      std::vector<uint32_t>(static_cast<size_t>(width) * height, kImagePixel));
}

// Gathers the smallest rectangle around the added points. The sides start inverted, so the first
// point sets all four; Empty can test right alone because pixel columns are never negative.
struct Box {
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;  // inclusive
    bool Empty() const { return right < 0; }
    void Add(int x, int y) {
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
    }
};

// Where the block's parts stand by its settings: the block's size and the parts' origins for
// the image's and the text's sizes.
struct Placement {
    int width, height, imageX, imageY, textX, textY;
};
// Computes the layout independently of the block's own code. Bit 1 of mode stands for an image and
// bit 2 for text, so 3 means both; a part that is absent is passed with size 0.
Placement Expected(const std::string& position, int mode, int bw, int bh, int tw, int th) {
    const bool stacked =
        strcasecmp(position.c_str(), "top") == 0 || strcasecmp(position.c_str(), "bottom") == 0;
    Placement p{};
    // The content gets 16 pixels on each side, up to a limit of 340 by 110. An image of 100 by 40
    // alone gives 132 by 72; one 320 wide would need 352 and is held at 340.
    p.width = std::min(340, (stacked ? std::max(bw, tw) : bw + tw) + 32);
    p.height = std::min(110, (stacked ? bh + th : std::max(bh, th)) + 32);
    // A part keeps its margin of 16 only if both margins fit. For the 320 wide image 340 is less
    // than 352, so it starts at 0.
    const auto margin = [](int side, int content) { return side < content + 32 ? 0 : 16; };
    p.imageX = margin(p.width, bw);
    p.imageY = margin(p.height, bh);
    p.textX = margin(p.width, tw);
    p.textY = margin(p.height, th);
    // With a single part the margins are already the answer. With two, the code below replaces the
    // coordinates along the axis on which the parts share the space; the other axis keeps its
    // margins.
    if (mode != 3) return p;
    // Each flag is used only for the positions that add the parts up along its axis. There it is
    // true exactly when the limit cut the block below the space the parts and margins need.
    const bool tooHigh = p.height < th + 32 + bh;
    const bool tooWide = p.width < bw + tw + 32;
    // The position names the side the image takes, so "bottom" puts the text first and the image
    // right under it, at th + 16. If the height was cut, the text moves to the top edge and the
    // image to the bottom edge, and the two may overlap.
    if (strcasecmp(position.c_str(), "bottom") == 0) {
        p.textY = tooHigh ? 0 : 16;
        p.imageY = tooHigh ? p.height - bh : th + 16;
    } else if (strcasecmp(position.c_str(), "top") == 0) {
        p.imageY = tooHigh ? 0 : 16;
        p.textY = tooHigh ? p.height - th : bh + 16;
    } else if (strcasecmp(position.c_str(), "left") == 0) {
        p.imageX = tooWide ? 0 : 16;
        p.textX = tooWide ? p.width - tw : bw + 16;
    } else {
        // Any other position counts as right: the text comes first and the image follows. In a cut
        // block the image ends at the right edge, so one 320 wide starts at 340 - 320 = 20.
        p.textX = tooWide ? 0 : 16;
        p.imageX = tooWide ? p.width - bw : tw + 16;
    }
    return p;
}

class SignatureBlockTest : public test::SystemRootTest {};

// The image flag matters when the text is switched off: with an image the text is empty, without
// one the signer's name remains, unlabelled even though labels are on. An empty location or reason
// drops its whole line, label included.
TEST_F(SignatureBlockTest, TheTextFollowsTheSettings) {
    const SignerTexts all = Texts();
    SignerTexts bare = all;
    bare.location.clear();
    bare.reason.clear();
    struct Case {
        const char* name;
        DWORD text, labels, time, location, reason;
        const SignerTexts* texts;
        bool image;
        const char* expected;
    } cases[] = {
        {"everything", 1, 1, 1, 1, 1, &all, true,
         "Signed by: Ann Lee, Acme\nSigning time:16.12.2026 10:00\nLocation: Berlin\n"
         "Reason to sign: Approved"},
        {"no labels", 1, 0, 1, 1, 1, &all, true,
         "Ann Lee, Acme\n16.12.2026 10:00\nBerlin\nApproved"},
        {"no location or reason", 1, 1, 1, 1, 1, &bare, true,
         "Signed by: Ann Lee, Acme\nSigning time:16.12.2026 10:00"},
        {"time and reason hidden", 1, 1, 0, 1, 0, &all, false,
         "Signed by: Ann Lee, Acme\nLocation: Berlin"},
        {"no text, an image", 0, 1, 1, 1, 1, &all, true, ""},
        {"no text, no image", 0, 1, 1, 1, 1, &all, false, "Ann Lee, Acme"},
    };
    for (const Case& c : cases) {
        SignBlockSettings settings;
        settings.showSignText = c.text;
        settings.showLabels = c.labels;
        settings.showTime = c.time;
        settings.showLocation = c.location;
        settings.showReason = c.reason;
        EXPECT_EQ(SignatureBlockText(settings, *c.texts, c.image), c.expected) << c.name;
    }
}

TEST_F(SignatureBlockTest, TheSettingsAreReadWithTheirDefaults) {
    // This first read comes before the key is created, so it shows the defaults.
    SignBlockSettings read = ReadSignBlockSettings();
    EXPECT_EQ(read.position, "top");
    EXPECT_EQ(read.showBorder, 1u);
    win::RegKey key;
    ASSERT_EQ(
        key.Create(HKEY_CURRENT_USER,
                   "Software\\Quenda Technologies\\quenda QVT\\SignBlockPosition", KEY_ALL_ACCESS),
        ERROR_SUCCESS);
    ASSERT_EQ(key.WriteString("strPosition", "OVERLAP"), ERROR_SUCCESS);
    ASSERT_EQ(key.WriteDword("dwShowLabels", 0), ERROR_SUCCESS);
    read = ReadSignBlockSettings();
    EXPECT_TRUE(IsOverlap(read));
    EXPECT_EQ(read.showLabels, 0u);
    // This value was never written; a key that holds some settings still yields the defaults for
    // the others.
    EXPECT_EQ(read.showReason, 1u);
    // A position longer than its ten bytes is not read.
    ASSERT_EQ(key.WriteString("strPosition", "bottom-left"), ERROR_SUCCESS);
    // "bottom-left" has 11 characters, one too many even without its terminator. The result is the
    // default "top", not the "OVERLAP" stored earlier.
    EXPECT_EQ(ReadSignBlockSettings().position, "top");
}

TEST_F(SignatureBlockTest, ThePartsStandWhereThePositionAndModePlaceThem) {
    // The first image fits with its margins; the second passes the width limit and so reaches the
    // branches for a cut block.
    const struct { int width, height; } images[] = {{100, 40}, {320, 40}};
    // The mixed case is deliberate, since the position must be matched whatever its case.
    for (const char* position : {"top", "BOTTOM", "Left", "right"}) {
        for (int mode = 1; mode <= 3; ++mode) {
            for (const auto& size : images) {
                const std::string name = std::string(position) + " mode " + std::to_string(mode) +
                                         " image " + std::to_string(size.width);
                SignBlockSettings settings;
                settings.position = position;
                // The border would otherwise be counted as text below, where every pixel neither
                // white nor the image's blue is taken for ink.
                settings.showBorder = 0;
                // The mode is not set directly but follows from the inputs: no text gives 1, a
                // null image gives 2, and both parts give 3. The returned layout must report the
                // same number.
                settings.showSignText = mode == 1 ? 0 : 1;
                HBITMAP image = mode == 2 ? nullptr : Image(size.width, size.height);
                Bitmap block;
                BlockLayout layout;
                ASSERT_EQ(BuildSignatureBlock(image, settings, Texts(), block.Out(), &layout), S_OK)
                    << name;
                ASSERT_EQ(layout.mode, mode) << name;
                const int bw = mode == 2 ? 0 : size.width;
                const int bh = mode == 2 ? 0 : size.height;
                EXPECT_EQ(layout.imageWidth, bw) << name;
                if (mode == 1) {
                    EXPECT_EQ(layout.textWidth, 0) << name;
                } else {
                    EXPECT_GT(layout.textWidth, 0) << name;
                    EXPECT_LE(layout.textWidth, 340) << name;
                }
                // The text's size depends on the font, so it is taken from the layout instead of
                // being fixed here; the ink found below then has to agree with it.
                const Placement p =
                    Expected(position, mode, bw, bh, layout.textWidth, layout.textHeight);
                ASSERT_EQ(layout.width, p.width) << name;
                ASSERT_EQ(layout.height, p.height) << name;

                const ui::DecodedBitmap pixels = Pixels(block.Get());
                ASSERT_EQ(pixels.width, p.width) << name;
                ASSERT_EQ(pixels.height, p.height) << name;
                Box imagePixels;
                Box textPixels;
                for (int y = 0; y < pixels.height; ++y) {
                    for (int x = 0; x < pixels.width; ++x) {
                        const uint32_t pixel = At(pixels, x, y);
                        if (pixel == kImagePixel)
                            imagePixels.Add(x, y);
                        else if (pixel != kWhitePixel)
                            textPixels.Add(x, y);
                    }
                }
                if (mode & 1) {
                    ASSERT_FALSE(imagePixels.Empty()) << name;
                    EXPECT_EQ(imagePixels.left, p.imageX) << name;
                    EXPECT_EQ(imagePixels.top, p.imageY) << name;
                    // The box's sides are inclusive, hence the 1 taken off: an image 100 wide at
                    // 16 ends at column 115. The minimum allows for a part cut off at the block's
                    // edge.
                    EXPECT_EQ(imagePixels.right, std::min(p.imageX + bw, p.width) - 1) << name;
                    EXPECT_EQ(imagePixels.bottom, std::min(p.imageY + bh, p.height) - 1) << name;
                } else {
                    EXPECT_TRUE(imagePixels.Empty()) << name;
                }
                if (mode & 2) {
                    // The ink starts at the text's origin (within a glyph's bearing) and stays
                    // within its measured size.
                    ASSERT_FALSE(textPixels.Empty()) << name;
                    EXPECT_GE(textPixels.left, p.textX) << name;
                    EXPECT_LE(textPixels.left, p.textX + 3) << name;
                    EXPECT_GE(textPixels.top, p.textY) << name;
                    EXPECT_LE(textPixels.top, p.textY + 6) << name;
                    EXPECT_LT(textPixels.right, p.textX + layout.textWidth) << name;
                    EXPECT_LT(textPixels.bottom, p.textY + layout.textHeight) << name;
                } else {
                    EXPECT_TRUE(textPixels.Empty()) << name;
                }
            }
        }
    }
}

TEST_F(SignatureBlockTest, FewerLinesMakeALowerBlock) {
    const auto height = [](const SignerTexts& texts) {
        SignBlockSettings settings;
        Bitmap block;
        BlockLayout layout;
        EXPECT_EQ(BuildSignatureBlock(nullptr, settings, texts, block.Out(), &layout), S_OK);
        // The text's height is returned, not the block's, because the block's is limited to 110
        // and would hide the proportion.
        return layout.textHeight;
    };
    SignerTexts two = Texts();
    two.location.clear();
    two.reason.clear();
    const int four = height(Texts());
    // Two lines must measure exactly half of four, so lines have one height and nothing is added
    // around or between them.
    EXPECT_EQ(height(two) * 2, four);
}

TEST_F(SignatureBlockTest, TheBorderLiesOnItsTwoLines) {
    SignBlockSettings settings;
    settings.showSignText = 0;
    Bitmap block;
    BlockLayout layout;
    // An image only, so that every black pixel is the border's.
    ASSERT_EQ(BuildSignatureBlock(Image(100, 40), settings, Texts(), block.Out(), &layout), S_OK);
    const int cx = layout.width;
    const int cy = layout.height;
    ASSERT_EQ(cx, 132);
    ASSERT_EQ(cy, 72);
    // For 132 by 72 the frame runs from (0,1) to (130,70), and the shadow takes the last row, 71,
    // and the last column, 131, both from 1 on. The top row and the bottom left corner belong to
    // neither, so black there fails.
    const auto onBorder = [&](int x, int y) {
        const bool frame = ((x == 0 || x == cx - 2) && y >= 1 && y <= cy - 2) ||
                           ((y == 1 || y == cy - 2) && x >= 0 && x <= cx - 2);
        const bool shadow = (y == cy - 1 && x >= 1) || (x == cx - 1 && y >= 1);
        return frame || shadow;
    };
    const ui::DecodedBitmap pixels = Pixels(block.Get());
    int black = 0;
    for (int y = 0; y < cy; ++y) {
        for (int x = 0; x < cx; ++x) {
            if (At(pixels, x, y) != kBlackPixel) continue;
            ++black;
            EXPECT_TRUE(onBorder(x, y)) << x << "," << y;
        }
    }
    // Both lines drawn: the frame's corners and the shadow's far corner.
    EXPECT_EQ(At(pixels, 0, 1), kBlackPixel);
    EXPECT_EQ(At(pixels, cx - 2, cy - 2), kBlackPixel);
    EXPECT_EQ(At(pixels, cx - 1, cy - 1), kBlackPixel);
    // The frame has 398 pixels and the shadow 201, 599 together. The bound is 2 * (132 + 72) =
    // 408, which neither line reaches alone.
    EXPECT_GT(black, 2 * (cx + cy));
}

TEST_F(SignatureBlockTest, TheFileIsAn8BitBitmapThatPillowOpens) {
    const struct {
        int imageWidth, imageHeight;
        DWORD text;
    } cases[] = {{100, 40, 0}, {101, 13, 0}, {320, 40, 1}};
    for (const auto& c : cases) {
        SignBlockSettings settings;
        settings.showSignText = c.text;
        Bitmap block;
        BlockLayout layout;
        ASSERT_EQ(BuildSignatureBlock(Image(c.imageWidth, c.imageHeight), settings, Texts(),
                                      block.Out(), &layout),
                  S_OK);
        std::string file;
        ASSERT_EQ(gdiutil::WriteTemporaryBMPFile(block.Get(), &file), S_OK);
        const std::string bytes = test::ReadText(file);
        // The fields below are read at fixed offsets, so the file must first be long enough for
        // its two headers, 14 and 40 bytes.
        ASSERT_GE(bytes.size(), 54u);
        // Fields such as the one at offset 2 are not aligned to four bytes, so the value is copied
        // out instead of being read through a pointer.
        const auto u32 = [&](size_t at) {
            uint32_t value = 0;
            std::memcpy(&value, bytes.data() + at, 4);
            return value;
        };
        const uint32_t width = static_cast<uint32_t>(layout.width);
        const uint32_t height = static_cast<uint32_t>(layout.height);
        EXPECT_EQ(bytes.substr(0, 2), "BM");
        // The headers and 256 palette entries of four bytes make 1078, the offset at which the
        // pixels start. Rows are rounded up to four bytes: a width of 133 takes 136, so the block
        // of 133 by 45 gives 1078 + 136 * 45 = 7198.
        EXPECT_EQ(u32(2), 14 + 40 + 1024 + (width * 8 + 31) / 32 * 4 * height) << width;
        EXPECT_EQ(u32(2), bytes.size());
        EXPECT_EQ(u32(10), 1078u);
        EXPECT_EQ(u32(18), width);
        EXPECT_EQ(u32(22), height);
        EXPECT_EQ(bytes[28], 8);
        const test::ToolResult read = test::RunTool({"/usr/bin/python3", READ_BMP_SCRIPT, file});
        EXPECT_EQ(read.exitCode, 0) << read.errors;
        // P is Pillow's name for a palette image, so an independent reader confirms the size and
        // the format.
        EXPECT_EQ(read.output, std::to_string(width) + " " + std::to_string(height) + " P 256\n");
        fs::remove(file);
    }
}

// A stroke data file: the header, the points (x, y, pen flag) and four bytes of no meaning.
std::vector<BYTE> StrokeFile(int16_t count, int16_t width, int16_t height,
                             const std::vector<int16_t>& points) {
    // The header is 28 bytes, the last field being the count at 26. Each point adds 8 and the tail
    // 4, so a file with two points has 48 bytes.
    std::vector<BYTE> bytes(28);
    const auto put32 = [&](size_t at, int32_t value) { std::memcpy(&bytes[at], &value, 4); };
    const auto put16 = [&](size_t at, int16_t value) { std::memcpy(&bytes[at], &value, 2); };
    put32(0, 0);
    put32(4, 0);
    // The canvas is 366 by 212, twice the 183 by 106 most cases ask for as output.
    put32(8, 366);
    put32(12, 212);
    put32(16, 0);  // black
    put16(20, 1);
    put16(22, width);
    put16(24, height);
    // The count is written as given and not taken from the points, which lets the refused cases
    // claim more points than there are, or a negative number.
    put16(26, count);
    // Points come in threes, and an incomplete last group is left out. The coordinates take two
    // bytes each, while the pen flag is widened to four.
    for (size_t at = 0; at + 3 <= points.size(); at += 3) {
        const size_t offset = bytes.size();
        bytes.resize(offset + 8);
        std::memcpy(&bytes[offset], &points[at], 2);
        std::memcpy(&bytes[offset + 2], &points[at + 1], 2);
        const int32_t pen = points[at + 2];
        std::memcpy(&bytes[offset + 4], &pen, 4);
    }
    bytes.resize(bytes.size() + 4);
    return bytes;
}

TEST_F(SignatureBlockTest, StrokeFilesAreDrawnOrRefused) {
    // No points: a white picture of the output size.
    {
        Bitmap drawn;
        ASSERT_EQ(DrawStrokeFile(StrokeFile(0, 183, 106, {}), drawn.Out()), S_OK);
        const ui::DecodedBitmap pixels = Pixels(drawn.Get());
        ASSERT_EQ(pixels.width, 183);
        ASSERT_EQ(pixels.height, 106);
        EXPECT_TRUE(std::all_of(pixels.pixels.begin(), pixels.pixels.end(),
                                [](uint32_t pixel) { return pixel == kWhitePixel; }));
    }
    // One horizontal segment across the middle of the canvas, drawn at half size: ink only on
    // the middle rows.
    {
        Bitmap drawn;
        // The line from (20,106) to (340,106) lands at half size on row 53, from column 10 to 170.
        // The checks below allow a pixel or two for the pen's width and rounding.
        ASSERT_EQ(DrawStrokeFile(StrokeFile(2, 183, 106, {20, 106, 0, 340, 106, 1}), drawn.Out()),
                  S_OK);
        const ui::DecodedBitmap pixels = Pixels(drawn.Get());
        Box ink;
        for (int y = 0; y < pixels.height; ++y) {
            for (int x = 0; x < pixels.width; ++x) {
                if (At(pixels, x, y) != kWhitePixel) ink.Add(x, y);
            }
        }
        ASSERT_FALSE(ink.Empty());
        EXPECT_GE(ink.top, 51);
        EXPECT_LE(ink.bottom, 54);
        EXPECT_LE(ink.left, 11);
        EXPECT_GE(ink.right, 169);
    }
    std::vector<BYTE> truncated = StrokeFile(2, 183, 106, {20, 106, 0, 340, 106, 1});
    truncated.resize(truncated.size() - 3);  // the points fit, the four trailing bytes do not
    std::vector<BYTE> headerOnly = StrokeFile(0, 183, 106, {});
    // Twenty bytes end before the width, height and count, so those fields cannot be read at all.
    headerOnly.resize(20);
    // Each entry has one defect in a file otherwise like the accepted ones. The sizes 341 and 111
    // are one past the block's limits of 340 and 110.
    const struct {
        const char* name;
        std::vector<BYTE> bytes;
    } refused[] = {
        {"a negative count", StrokeFile(-1, 183, 106, {})},
        {"more points than bytes", StrokeFile(3, 183, 106, {20, 106, 0, 340, 106, 1})},
        {"no trailing bytes", truncated},
        {"a cut header", headerOnly},
        {"no width", StrokeFile(0, 0, 106, {})},
        {"negative height", StrokeFile(0, 183, -4, {})},
        {"wider than the block", StrokeFile(0, 341, 106, {})},
        {"higher than the block", StrokeFile(0, 183, 111, {})},
    };
    for (const auto& c : refused) {
        Bitmap drawn;
        EXPECT_EQ(DrawStrokeFile(c.bytes, drawn.Out()), E_FAIL) << c.name;
        // A refusal must also hand out no bitmap, so a caller has nothing to use or release.
        EXPECT_EQ(drawn.Get(), nullptr) << c.name;
    }
}

}  // namespace
}  // namespace qvt::zuloffice
