// The signature block: its text lines, its size against the box, the image centred or
// clipped and combined with the text by AND, and the block written as a .bmp file.
#include <gtest/gtest.h>

#include <filesystem>

#include "Pictures.h"
#include "engine/TimeTexts.h"
#include "testing/Files.h"

namespace qvt::gdiutil {
namespace {

using test::At;
using test::Bitmap;

constexpr RECT kBox = kSignatureBlockBox;
// SYSTEMTIME has the day of the week between month and day, so the third value is not the day of
// the month.
constexpr SYSTEMTIME kGmt{2026, 3, 0, 14, 9, 30, 5, 0};

TEST(SignatureBlockTextTest, LinesFollowTheDetailsGiven) {
    // The expected time comes from the conversion function itself, so the case holds in whatever
    // time zone the test runs.
    const std::string localTime = engine::GetLocalTimeStringFromGMTSystemTime(&kGmt);
    ASSERT_FALSE(localTime.empty());
    // Null and empty details count alike: a missing time, location or reason drops its whole line,
    // while the subject line stays even without a name. If both a time text and a GMT time are
    // given, the GMT time is used.
    struct Case {
        const char* name;
        LPCSTR subject;
        LPCSTR timeText;
        LPCSTR location;
        LPCSTR reason;
        const SYSTEMTIME* gmt;
        std::string text;
    } cases[] = {
        {"subject only", "Ann Signer", nullptr, nullptr, nullptr, nullptr, "Signed by: Ann Signer"},
        {"no subject", nullptr, "", "", "", nullptr, "Signed by: "},
        {"time text", "A", "Monday, March 02 2026,10:00:00", nullptr, nullptr, nullptr,
         "Signed by: A\nSigning time: Monday, March 02 2026,10:00:00"},
        {"GMT time wins", "A", "the text", nullptr, nullptr, &kGmt,
         "Signed by: A\nSigning time: " + localTime},
        {"empty location and reason", "A", "t", "", "", nullptr, "Signed by: A\nSigning time: t"},
        {"all", "A", "t", "Berlin", "Approved", nullptr,
         "Signed by: A\nSigning time: t\nLocation: Berlin\nReason to sign: Approved"},
        {"reason without location", "A", nullptr, nullptr, "Approved", nullptr,
         "Signed by: A\nReason to sign: Approved"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SignatureBlockText(c.subject, c.timeText, c.location, c.reason, c.gmt), c.text)
            << c.name;
    }
}

// The pixels are empty when hr is a failure, so callers assert hr before they index them.
struct Block {
    HRESULT hr;
    ui::DecodedBitmap pixels;
};

Block Compose(HBITMAP image, RECT box, LPCSTR subject, LPCSTR timeText, LPCSTR location,
              LPCSTR reason) {
    Bitmap composite;
    const HRESULT hr = GetCompositeDDBFromSigDDB(image, box, subject, timeText, location, reason,
                                                 composite.Out(), nullptr);
    // Returns before Pixels, which expects a readable bitmap and would report failures of its own
    // on top of this one.
    if (FAILED(hr)) return {hr, {}};
    return {hr, test::Pixels(composite.Get())};
}

// A white image with black marks at its top-left and bottom-right pixels.
HBITMAP MarkedImage(int width, int height) {
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, test::kWhitePixel);
    pixels.front() = test::kBlackPixel;
    pixels.back() = test::kBlackPixel;
    return test::MakeBitmap(width, height, pixels);
}

// Each line adds the same height; the block is the text and a margin of 10 pixels a side.
TEST(CompositionTest, BlockHeightFollowsTheLines) {
    const Block one = Compose(nullptr, kBox, "Ann Signer", nullptr, "", "");
    const Block two = Compose(nullptr, kBox, "Ann Signer", "t", "", "");
    const Block four = Compose(nullptr, kBox, "Ann Signer", "t", "Berlin", "Approved");
    ASSERT_EQ(one.hr, S_OK);
    ASSERT_EQ(two.hr, S_OK);
    ASSERT_EQ(four.hr, S_OK);
    // The line height is measured as the difference of two blocks, so the test does not depend on
    // the font's metrics.
    const int line = two.pixels.height - one.pixels.height;
    EXPECT_GT(line, 0);
    // The margin is added once per block, not per line, so kTextMargin covers top and bottom
    // together. If a line were 16 high, the blocks would be 16, 32 and 64 plus kTextMargin.
    EXPECT_EQ(one.pixels.height, line + kTextMargin);
    EXPECT_EQ(four.pixels.height, 4 * line + kTextMargin);
    EXPECT_LT(one.pixels.width, 340);
    // The margin stays white; the text leaves black in the middle.
    for (int x = 0; x < one.pixels.width; ++x) ASSERT_EQ(At(one.pixels, x, 0), test::kWhitePixel);
    bool dark = false;
    // Any pixel that is not pure white counts, so smoothed glyph edges are accepted as text too.
    for (const uint32_t pixel : one.pixels.pixels) dark |= pixel != test::kWhitePixel;
    EXPECT_TRUE(dark);
}

TEST(CompositionTest, SizeStaysWithinTheBox) {
    // The box {100, 50, 400, 80} measures 300 x 30; code that took right and bottom for the size
    // would let the block grow to 400 x 80.
    struct Case {
        const char* name;
        RECT box;
        int imageWidth;  // 0: no image
        int imageHeight;
        int width;  // -1: the text's width, below the box's
        int height;
    } cases[] = {
        {"text taller than the box takes its height", {0, 0, 340, 30}, 0, 0, -1, 30},
        {"image larger than the box is clipped to it", {0, 0, 340, 110}, 500, 200, 340, 110},
        {"image wider than the text widens the block", {0, 0, 340, 110}, 300, 8, 300, -1},
        {"a box not at the origin counts by its size", {100, 50, 400, 80}, 0, 0, -1, 30},
    };
    for (const Case& c : cases) {
        HBITMAP image = c.imageWidth != 0 ? MarkedImage(c.imageWidth, c.imageHeight) : nullptr;
        const Block block = Compose(image, c.box, "Ann Signer", "Monday, March 02 2026,10:00:00",
                                    "Berlin", "Approved");
        ASSERT_EQ(block.hr, S_OK) << c.name;
        if (c.width >= 0) {
            EXPECT_EQ(block.pixels.width, c.width) << c.name;
        } else {
            // The text's width depends on the font, so it is only bounded: below 340 or 300, the
            // width of the case's box.
            EXPECT_LT(block.pixels.width, c.box.right - c.box.left) << c.name;
        }
        // A height of -1 leaves it unchecked: the image 8 pixels high does not decide it, the text
        // does.
        if (c.height >= 0) {
            EXPECT_EQ(block.pixels.height, c.height) << c.name;
        }
        // This selects the 500-pixel image in the 340-pixel box. The second condition is needed
        // because the text cases have image width 0 and width -1, and 0 > -1 holds.
        if (c.imageWidth > c.width && c.width > 0) {
            // The clipped image starts at the block's top left.
            EXPECT_EQ(At(block.pixels, 0, 0), test::kBlackPixel) << c.name;
        }
    }
}

TEST(CompositionTest, SmallerImageIsCentred) {
    // The block without an image gives the text's own size, from which an image slightly smaller
    // than the block is made.
    const Block plain = Compose(nullptr, kBox, "Ann Signer", "t", "Berlin", "Approved");
    ASSERT_EQ(plain.hr, S_OK);
    const int width = plain.pixels.width;
    const int height = plain.pixels.height;
    // The differences of 11 and 7 halve to offsets of 5 and 3, leaving 6 columns to the right of
    // the image and 4 rows below it.
    const int imageWidth = width - 11;  // odd differences: the centre rounds down
    const int imageHeight = height - 7;
    const Block block = Compose(MarkedImage(imageWidth, imageHeight), kBox, "Ann Signer", "t",
                                "Berlin", "Approved");
    ASSERT_EQ(block.hr, S_OK);
    // An image smaller than the text must not change the block's size.
    ASSERT_EQ(block.pixels.width, width);
    ASSERT_EQ(block.pixels.height, height);
    EXPECT_EQ(At(block.pixels, 5, 3), test::kBlackPixel);
    EXPECT_EQ(At(block.pixels, 5 + imageWidth - 1, 3 + imageHeight - 1), test::kBlackPixel);
    // The corner lies outside the image, and the area around the image must not turn black when
    // the two are combined.
    EXPECT_EQ(At(block.pixels, 0, 0), test::kWhitePixel);
}

// SRCAND: the image's white lets the text through unchanged, its black stays black over
// the text.
TEST(CompositionTest, ImageIsCombinedWithTheTextByAnd) {
    const Block plain = Compose(nullptr, kBox, "Ann Signer", "t", "Berlin", "Approved");
    ASSERT_EQ(plain.hr, S_OK);
    const int width = plain.pixels.width;
    const int height = plain.pixels.height;
    // The image has exactly the block's size, so neither centring nor clipping affects the
    // comparison.
    std::vector<uint32_t> white(static_cast<size_t>(width) * height, test::kWhitePixel);
    const Block throughWhite = Compose(test::MakeBitmap(width, height, white), kBox, "Ann Signer",
                                       "t", "Berlin", "Approved");
    ASSERT_EQ(throughWhite.hr, S_OK);
    EXPECT_EQ(throughWhite.pixels.pixels, plain.pixels.pixels);

    std::vector<uint32_t> black(static_cast<size_t>(width) * height, test::kBlackPixel);
    const Block underBlack = Compose(test::MakeBitmap(width, height, black), kBox, "Ann Signer",
                                     "t", "Berlin", "Approved");
    ASSERT_EQ(underBlack.hr, S_OK);
    // Black ANDed with the text or its background gives black. ASSERT stops at the first wrong
    // pixel instead of reporting thousands.
    for (const uint32_t pixel : underBlack.pixels.pixels) ASSERT_EQ(pixel, test::kBlackPixel);
}

TEST(CompositionTest, BlockFilesAreTemporaryBitmapsPillowReads) {
    qvt::test::TempDir folder("gdiutil-block");
    const std::filesystem::path image = folder.Path() / "image.bmp";
    {
        // The source is a 24-bit file, so the 8-bit depth checked below cannot simply be carried
        // over from it.
        std::vector<uint32_t> pixels(60 * 20, test::kBlackPixel);
        const std::vector<uint8_t> file = ui::EncodeBmpFile(60, 20, pixels.data(), 24);
        qvt::test::WriteFile(image, std::vector<BYTE>(file.begin(), file.end()));
    }
    struct Case {
        const char* name;
        // A std::string rather than a pointer, because the paths come from temporaries that are
        // gone once the array is initialised.
        std::string imagePath;
    } cases[] = {{"with an image file", image.string()},
                 {"without an image", ""},
                 {"with an image file that is not there", (folder.Path() / "none.bmp").string()}};
    // An image path that leads nowhere is no error: the block is still written, as it is for an
    // empty path.
    for (const Case& c : cases) {
        std::string name;
        ASSERT_EQ(GetCompositeBitmapInFile(c.imagePath.c_str(), kBox, "Ann Signer", "t", "", "",
                                           &name, nullptr),
                  S_OK)
            << c.name;
        const std::filesystem::path file(name);
        EXPECT_TRUE(file.filename().string().starts_with("Zul")) << c.name;
        ui::DecodedBitmap decoded;
        ASSERT_EQ(ui::DecodeBmpFile(qvt::test::ReadFile(file), decoded), ui::BmpStatus::Ok);
        EXPECT_EQ(decoded.bitCount, 8) << c.name;
        EXPECT_EQ(test::PillowReads(file),
                  std::to_string(decoded.width) + " " + std::to_string(decoded.height) + " P 256")
            << c.name;
        // The function leaves its file for the caller to delete.
        std::filesystem::remove(file);
    }

    zulbnr::StrokeRecord strokes;
    strokes.right = kCanvasWidth;
    strokes.bottom = kCanvasHeight;
    strokes.outputWidth = 250;
    strokes.outputHeight = 100;
    strokes.penWidth = 2;
    // Pen flag 0 starts the stroke at (20, 20), and the second point draws one line to (340, 190).
    strokes.points = {{20, 20, 0}, {340, 190, 1}};
    std::string name;
    ASSERT_EQ(GetCompositeDDBFromSigData(strokes, "Ann Signer", "t", "", "", &name, &kGmt), S_OK);
    ui::DecodedBitmap decoded;
    ASSERT_EQ(ui::DecodeBmpFile(qvt::test::ReadFile(name), decoded), ui::BmpStatus::Ok);
    // The drawing is 250 x 100. A longer text line can widen the block, but two text lines are
    // lower than 100 pixels, so the height is the drawing's.
    EXPECT_GE(decoded.width, 250);
    EXPECT_EQ(decoded.height, 100);
    EXPECT_EQ(test::PillowReads(name), std::to_string(decoded.width) + " 100 P 256");
    // Kept for the file count below, which needs the folder where the function puts its files.
    const std::filesystem::path temporary = std::filesystem::path(name).parent_path();
    std::filesystem::remove(name);

    // A record that cannot be drawn composes nothing and leaves no file behind.
    const auto files = [&] {
        return std::distance(std::filesystem::directory_iterator(temporary),
                             std::filesystem::directory_iterator());
    };
    // Counted after the successful block's file was removed, so the number changes only if the
    // refused call leaves something.
    const auto before = files();
    strokes.outputWidth = 0;
    // Cleared so that the name from the successful call cannot pass for one set by the refused
    // call.
    name.clear();
    EXPECT_EQ(GetCompositeDDBFromSigData(strokes, "Ann Signer", "t", "", "", &name, &kGmt),
              kBadStrokeRecord);
    EXPECT_TRUE(name.empty());
    EXPECT_EQ(files(), before);
}

}  // namespace
}  // namespace qvt::gdiutil
