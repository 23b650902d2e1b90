// Packed DIBs of device bitmaps and the .bmp files written from them: the file header's
// fields, the fixed 8-bit colour table, bottom-up rows, and Pillow's reading of each file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Pictures.h"
#include "testing/Bytes.h"

namespace qvt::gdiutil {
namespace {

using test::Bitmap;

// The top byte is cast before its shift because a byte of 0x80 or more moved up by 24 would not
// fit a signed int. Nothing checks the range, so at + 3 must lie inside the vector; the test
// asserts the file's size before it reads fields.
uint32_t Le32(const std::vector<BYTE>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t Le16(const std::vector<BYTE>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// Pixels whose top row differs from the bottom one, so that the row order shows.
std::vector<uint32_t> Stripes(int width, int height) {
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, test::kWhitePixel);
    for (int x = 0; x < width; ++x) {
        pixels[static_cast<size_t>(x)] = test::kBlackPixel;  // the top row
        // With two rows, row 1 is the bottom row and has to stay white for the row-order check;
        // with one row it does not exist. From three rows on, it adds a red row that a
        // black-and-white check would miss.
        if (height > 2) pixels[static_cast<size_t>(width + x)] = 0xFFFF0000;
    }
    return pixels;
}

class BmpWriterTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the refusal test can require this folder
    // to be empty.
    qvt::test::TempDir folder_{"gdiutil-bmp"};
};

TEST_F(BmpWriterTest, EightBitFilesHaveTheFixedLayout) {
    struct Case {
        int width;
        int height;
        // 14 + 40 + 1024 = 1078 bytes precede the rows, and a row is padded to a multiple of 4.
        // For 250 x 100 that is 1078 + 252 * 100 = 26278; for 3 x 5 it is 1078 + 4 * 5 = 1098.
        uint32_t fileSize;
    } cases[] = {
        {250, 100, 26278},  // the plain handwriting bitmap
        {340, 110, 38478},  // the signature block
        {1, 1, 1082},       // one pixel, its row padded to 4 bytes
        {3, 5, 1098},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const std::vector<uint32_t> pixels = Stripes(c.width, c.height);
        const Bitmap bitmap(test::MakeBitmap(c.width, c.height, pixels));
        ASSERT_NE(bitmap.Get(), nullptr);
        std::vector<BYTE> dib;
        ASSERT_EQ(DDBToDIB(bitmap.Get(), BI_RGB, 8, &dib), S_OK);
        // The name is shared by the cases, so a write has to replace the file before it: the
        // 1082-byte case follows one of 38478 bytes, and a leftover tail would fail the size
        // check.
        const std::filesystem::path file = folder_.Path() / "block.bmp";
        ASSERT_EQ(WriteDIBToBMPFile(file.c_str(), dib.data(), static_cast<DWORD>(dib.size())),
                  S_OK);

        const std::vector<BYTE> bytes = qvt::test::ReadFile(file);
        ASSERT_EQ(bytes.size(), c.fileSize);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 2), "BM");
        EXPECT_EQ(Le32(bytes, 2), c.fileSize);
        EXPECT_EQ(Le32(bytes, 6), 0u);  // both reserved words
        EXPECT_EQ(Le32(bytes, 10), 1078u);
        EXPECT_EQ(Le32(bytes, 14), 40u);
        EXPECT_EQ(static_cast<LONG>(Le32(bytes, 18)), c.width);
        EXPECT_EQ(static_cast<LONG>(Le32(bytes, 22)), c.height);  // positive: bottom-up
        EXPECT_EQ(Le16(bytes, 26), 1u);
        EXPECT_EQ(Le16(bytes, 28), 8u);
        EXPECT_EQ(Le32(bytes, 30), BI_RGB);
        // The table starts after the 14-byte file header and the 40-byte info header, and has 256
        // entries of 4 bytes.
        EXPECT_EQ(std::memcmp(bytes.data() + 54, ui::FixedColorTable().data(), 1024), 0);
        // The last row of the file is the top row of the picture: black.
        const size_t stride = (static_cast<size_t>(c.width) + 3) / 4 * 4;
        EXPECT_EQ(bytes[1078 + stride * (c.height - 1)], ui::FixedColorIndex(0x000000));
        // The first stored row is the bottom one. In a picture one row high it is also the top
        // row, hence black.
        EXPECT_EQ(bytes[1078], ui::FixedColorIndex(c.height > 1 ? 0xFFFFFF : 0x000000));

        ui::DecodedBitmap decoded;
        ASSERT_EQ(ui::DecodeBmpFile(bytes, decoded), ui::BmpStatus::Ok);
        EXPECT_EQ(decoded.pixels, pixels);
        EXPECT_EQ(test::PillowReads(file),
                  std::to_string(c.width) + " " + std::to_string(c.height) + " P 256");
    }
}

TEST_F(BmpWriterTest, RefusedWritesLeaveNoFile) {
    // A one-pixel 8-bit DIB needs 40 + 1024 + 4 = 1068 bytes, so the buffer is long enough and a
    // refusal comes from what the case itself spoils.
    const std::vector<BYTE> dib(1078 + 4, 0);
    std::vector<BYTE> header = dib;
    const BITMAPINFOHEADER info{40, 1, 1, 1, 8, BI_RGB, 4, 0, 0, 0, 0};
    std::memcpy(header.data(), &info, sizeof(info));
    const std::filesystem::path file = folder_.Path() / "refused.bmp";
    BITMAPINFOHEADER hugeTable = info;
    // At 4 bytes an entry the table would take 2^32 bytes, which is 0 in 32-bit arithmetic, so a
    // check on the wrapped product would let it pass.
    hugeTable.biClrUsed = 0x40000000;  // a colour table far beyond the DIB
    std::vector<BYTE> tableBeyond = header;
    std::memcpy(tableBeyond.data(), &hugeTable, sizeof(hugeTable));
    struct Case {
        const char* name;
        const char* path;
        const BYTE* data;
        DWORD size;
        HRESULT expected;
    } cases[] = {
        {"no path", nullptr, header.data(), static_cast<DWORD>(header.size()), E_INVALIDARG},
        {"empty path", "", header.data(), static_cast<DWORD>(header.size()), E_INVALIDARG},
        {"no data", file.c_str(), nullptr, 1082, E_INVALIDARG},
        {"shorter than a header", file.c_str(), header.data(), 39, E_INVALIDARG},
        {"table beyond the data", file.c_str(), tableBeyond.data(),
         static_cast<DWORD>(tableBeyond.size()), E_INVALIDARG},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WriteDIBToBMPFile(c.path, c.data, c.size), c.expected) << c.name;
        EXPECT_FALSE(std::filesystem::exists(file)) << c.name;
    }
    const std::filesystem::path noFolder = folder_.Path() / "missing" / "x.bmp";
    const HRESULT hr =
        WriteDIBToBMPFile(noFolder.c_str(), header.data(), static_cast<DWORD>(header.size()));
    EXPECT_TRUE(FAILED(hr));
    // The upper half is the failure bit with the Win32 facility, 7; the low word, the system's
    // error code, is left open.
    EXPECT_EQ(hr & 0xFFFF0000, 0x80070000);
    // The missing parent folder must not be created on the way to the failure either.
    EXPECT_TRUE(std::filesystem::is_empty(folder_.Path()));
}

TEST(DibColorTableSizeTest, FollowsDepthAndUsedColours) {
    // With no used count the table has 2^bitCount entries of 4 bytes: 8 bits give 256 * 4 = 1024.
    // Depths 24 and 32 have none, and a used count of 16 gives 16 * 4 = 64.
    struct Case {
        WORD bitCount;
        DWORD used;
        DWORD bytes;
    } cases[] = {{1, 0, 8}, {4, 0, 64}, {8, 0, 1024}, {24, 0, 0}, {32, 0, 0}, {8, 16, 64}};
    for (const Case& c : cases) {
        BITMAPINFOHEADER header{};
        header.biSize = 40;
        header.biBitCount = c.bitCount;
        header.biClrUsed = c.used;
        EXPECT_EQ(DIBColorTableSize(header), c.bytes) << c.bitCount << "," << c.used;
    }
}

}  // namespace
}  // namespace qvt::gdiutil
