// CDib: the images it refuses, the file image it writes, lightening, the RLE8 and deep-image
// conversions, and the GDI utilities built on it. Files written are opened by Pillow too.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Pixels.h"
#include "esig/Dib.h"
#include "esig/ESigCodes.h"
#include "esig/GDIUtil.h"
#include "testing/Files.h"
#include "testing/Tool.h"
#include "ui/bmp.h"
#include "ui/gdi_owners.h"

namespace qvt::esig {
namespace {

using Bytes = std::vector<BYTE>;

// A bitmap-file image: the file header, a 40-byte header, `colors` table entries and `bits`.
Bytes Image(LONG width, LONG height, WORD bitCount, DWORD colors, size_t bits, DWORD clrUsed = 0) {
    // The colors argument reserves table space, while clrUsed only fills the header field, so a
    // test can set them apart. Three entries put the bits at 14 + 40 + 12 = 66.
    const DWORD offset = 14 + 40 + colors * 4;
    Bytes image(offset + bits, 0);
    const BITMAPFILEHEADER file{0x4D42, static_cast<DWORD>(image.size()), 0, 0, offset};
    const BITMAPINFOHEADER header{40, width, height, 1, bitCount, BI_RGB, 0, 0, 0, clrUsed, 0};
    std::memcpy(image.data(), &file, 14);
    // Copied bytewise, since offset 14 is not aligned for the header's 32-bit fields.
    std::memcpy(image.data() + 14, &header, 40);
    return image;
}

// An 8-bit 4 x 2 image whose table holds black, (100, 100, 100) and white.
Bytes Grey8Bit() {
    Bytes image = Image(4, 2, 8, 3, 8, 3);
    // Entries are stored blue, green, red, reserved. They start at 54, right after the two
    // headers.
    const BYTE table[] = {0, 0, 0, 0, 100, 100, 100, 0, 255, 255, 255, 0};
    std::memcpy(image.data() + 54, table, sizeof table);
    // Each byte is a table index, and with a positive height the bottom row comes first. Rows of 4
    // bytes need no padding.
    const BYTE bits[] = {0, 1, 2, 1, 2, 2, 0, 0};
    std::memcpy(image.data() + 66, bits, sizeof bits);
    return image;
}

// Has an independent reader open the image and returns what the script prints: width, height and
// mode, where P means a palette image.
std::string PillowSees(const Bytes& image) {
    const qvt::test::TempDir dir("esig-dib");
    const auto path = dir.Path() / "image.bmp";
    qvt::test::WriteFile(path, image);
    const auto result = qvt::test::RunTool(
        {"/usr/bin/python3", qvt::test::DataPath("bmp_info.py").string(), path.string()});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    return result.output;
}

TEST(Dib, ReadBlobRefusesImagesThatDoNotHoldTogether) {
    Bytes offsetTooSmall = Image(2, 2, 24, 0, 16);
    // Byte 10 is the low byte of bfOffBits, and the higher bytes are already zero. 40 points into
    // the headers, which end at 54, and the 200 used below lies past the 70-byte image.
    offsetTooSmall[10] = 40;
    Bytes offsetPastData = Image(2, 2, 24, 0, 16);
    offsetPastData[10] = 200;
    Bytes notBm = Image(2, 2, 24, 0, 16);
    notBm[0] = 'X';
    // A 24-bit row of 2 pixels is 6 bytes padded to 8, so two rows need 16. The "short bits" case
    // has 15 and fails, while the same image with 16 is accepted.
    const struct {
        const char* name;
        Bytes image;
        HRESULT expected;
    } cases[] = {
        {"20 bytes of BM", Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         ESIG_E_NOT_BITMAP},
        {"no BM", notBm, ESIG_E_NOT_BITMAP},
        {"bfOffBits 40", offsetTooSmall, ESIG_E_NOT_BITMAP},
        {"bfOffBits past the data", offsetPastData, ESIG_E_NOT_BITMAP},
        {"300 colours", Image(2, 2, 8, 300, 8, 300), ESIG_E_NOT_BITMAP},
        {"negative height", Image(2, -2, 24, 0, 16), ESIG_E_NOT_BITMAP},
        {"width 0", Image(0, 2, 24, 0, 16), ESIG_E_NOT_BITMAP},
        {"height 8193", Image(1, 8193, 8, 0, 8193 * 4), ESIG_E_NOT_BITMAP},
        {"short bits", Image(2, 2, 24, 0, 15), ESIG_E_NOT_BITMAP},
        {"24 bits", Image(2, 2, 24, 0, 16), S_OK},
        {"8 bits", Grey8Bit(), S_OK},
    };
    for (const auto& c : cases) {
        CDib dib;
        EXPECT_EQ(dib.ReadBlob(c.image), c.expected) << c.name;
        if (FAILED(c.expected)) {
            // After a refusal the object must report no image, not the sizes from the rejected
            // header.
            EXPECT_EQ(dib.GetDimensions().cx, 0) << c.name;
        }
    }
}

// The packed DIB is 40 header bytes plus 8 bytes of pixels. With the 14-byte file header that
// makes 62, and the bits start at 54 because a 32-bit image here has no colour table.
TEST(Dib, WriteDIBToBinBlobPutsTheFileHeaderBeforeThePackedDib) {
    Bytes dib(48, 0);
    const BITMAPINFOHEADER header{40, 2, 1, 1, 32, BI_RGB, 8, 0, 0, 0, 0};
    std::memcpy(dib.data(), &header, 40);
    for (int i = 0; i < 8; ++i) dib[40 + i] = static_cast<BYTE>(0x10 + i);
    const CDib writer;
    Bytes image;
    ASSERT_EQ(writer.WriteDIBToBinBlob(dib, &image), S_OK);
    ASSERT_EQ(image.size(), 62u);
    BITMAPFILEHEADER file;
    std::memcpy(&file, image.data(), 14);
    // WORD and DWORD make copies, because EXPECT_EQ takes references and fields of this packed
    // header can lie off their natural alignment.
    EXPECT_EQ(WORD{file.bfType}, 0x4D42);
    EXPECT_EQ(DWORD{file.bfSize}, 62u);
    EXPECT_EQ(DWORD{file.bfOffBits}, 54u);
    EXPECT_EQ(image[54], 0x10);
    EXPECT_EQ(PillowSees(image), "2 1 RGB\n");
    EXPECT_EQ(writer.WriteDIBToBinBlob({}, &image), ESIG_E_NO_BITMAP);
}

TEST(Dib, MakePaletteMovesComponentsTowardWhiteFromTheColoursAsRead) {
    CDib dib;
    ASSERT_EQ(dib.ReadBlob(Grey8Bit()), S_OK);
    const struct {
        float factor;
        BYTE black;
        BYTE grey;
    } cases[] = {{0.75f, 192, 217}, {0.99f, 253, 254}, {0.0f, 0, 100}};
    for (const auto& c : cases) {
        dib.SetLightness(c.factor);
        // Restores the colours before each new factor. The last case depends on it: factor 0
        // expects 0 and 100 again, after the earlier cases have lightened the table.
        dib.RestorePalette();
        ASSERT_EQ(dib.MakePalette(), S_OK);
        ASSERT_EQ(dib.ColorTable().size(), 3u);
        EXPECT_EQ(dib.ColorTable()[0].rgbRed, c.black) << c.factor;
        EXPECT_EQ(dib.ColorTable()[1].rgbGreen, c.grey) << c.factor;
        EXPECT_EQ(dib.ColorTable()[2].rgbBlue, 255) << c.factor;
        PALETTEENTRY entry{};
        // The GDI palette must carry the same lightened colours as the table.
        ASSERT_EQ(GetPaletteEntries(dib.Palette(), 0, 1, &entry), 1u);
        EXPECT_EQ(entry.peRed, c.black) << c.factor;
    }
}

// A 6 x 3 bitmap of runs of palette colours.
HBITMAP Runs() {
    HBITMAP bitmap = test::SolidBitmap(6, 3, 0xFFFFFF);
    HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HGDIOBJ previous = SelectObject(dc, bitmap);
    // Gives the encoder different rows: row 0 is all white, row 1 has three red and three white
    // pixels, and row 2 ends in a single black one.
    for (int x = 0; x < 3; ++x) SetPixel(dc, x, 1, RGB(255, 0, 0));
    SetPixel(dc, 5, 2, RGB(0, 0, 0));
    // Taken out of the DC before returning, because GetDIBits needs a bitmap that is not selected
    // anywhere.
    SelectObject(dc, previous);
    DeleteDC(dc);
    DeleteDC(screen);
    return bitmap;
}

// Goes full circle: device bitmap, RLE8 DIB, file image, CDib, device bitmap. Exact equality can
// be demanded because white, red and black survive the reduction to 8 bits unchanged.
TEST(Dib, RleImagesOfDeviceBitmapsComeBackPixelForPixel) {
    const ui::BitmapOwner original(Runs());
    const CDib converter;
    Bytes dib;
    ASSERT_EQ(converter.CreateFromBitmap(original.Get(), BI_RLE8, 8, nullptr, &dib), S_OK);
    BITMAPINFOHEADER header;
    std::memcpy(&header, dib.data(), 40);
    EXPECT_EQ(header.biCompression, BI_RLE8);
    Bytes image;
    ASSERT_EQ(converter.WriteDIBToBinBlob(dib, &image), S_OK);
    EXPECT_EQ(PillowSees(image), "6 3 P\n");

    CDib read;
    ASSERT_EQ(read.ReadBlob(image), S_OK);
    const ui::DcOwner screen(CreateDC("DISPLAY", nullptr, nullptr, nullptr));
    HBITMAP made = nullptr;
    ASSERT_EQ(read.BitmapFromDib(screen.Get(), &made), S_OK);
    const ui::BitmapOwner back(made);
    EXPECT_EQ(test::PixelsOf(back.Get()).rgb, test::PixelsOf(original.Get()).rgb);
}

// A 24-bit file does not stay 24-bit in memory: Read leaves an 8-bit RLE8 image with a full table
// of 256 colours.
TEST(Dib, ADeepFileIsReadAsAn8BitImageWithTheFixedPalette) {
    const std::vector<uint32_t> pixels = {0xFF0000, 0xFFFFFF, 0x336699,
                                          0x000000, 0x00FF00, 0x808080};
    const Bytes file = ui::EncodeBmpFile(3, 2, pixels.data(), 24);
    const qvt::test::TempDir dir("esig-dib");
    const auto path = dir.Path() / "deep.bmp";
    qvt::test::WriteFile(path, file);
    CDib dib;
    ASSERT_EQ(dib.Read(path.string()), S_OK);
    ASSERT_NE(dib.Header(), nullptr);
    EXPECT_EQ(dib.Header()->biBitCount, 8);
    EXPECT_EQ(dib.Header()->biCompression, BI_RLE8);
    ASSERT_EQ(dib.ColorTable().size(), 256u);
    const auto& fixed = FixedPaletteEntries();
    const PALETTEENTRY statics[] = {{0, 0, 0, 0},       {128, 0, 0, 0},   {164, 200, 240, 0},
                                    {255, 251, 240, 0}, {0, 255, 255, 0}, {255, 255, 255, 0}};
    // These table positions pair with statics in order, so index 9 must be (164, 200, 240). Red
    // and blue are checked in the image's table and green in the shared palette, so both have to
    // match.
    const int at[] = {0, 1, 9, 246, 254, 255};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(dib.ColorTable()[at[i]].rgbRed, statics[i].peRed) << at[i];
        EXPECT_EQ(dib.ColorTable()[at[i]].rgbBlue, statics[i].peBlue) << at[i];
        EXPECT_EQ(fixed[at[i]].peGreen, statics[i].peGreen) << at[i];
    }
    const ui::DcOwner screen(CreateDC("DISPLAY", nullptr, nullptr, nullptr));
    HBITMAP made = nullptr;
    ASSERT_EQ(dib.BitmapFromDib(screen.Get(), &made), S_OK);
    const ui::BitmapOwner back(made);
    EXPECT_EQ(test::PixelsOf(back.Get()).rgb, pixels) << "colours of the palette stay exact";

    // 0x80070002 is the HRESULT form of the system's file-not-found error, so a missing file keeps
    // its system code. The three-byte file below is shorter than a file header and gets a code of
    // its own.
    EXPECT_EQ(dib.Read((dir.Path() / "missing.bmp").string()), static_cast<HRESULT>(0x80070002));
    qvt::test::WriteFile(path, Bytes{'B', 'M', 0});
    EXPECT_EQ(dib.Read(path.string()), ESIG_E_FILE_SHORT);
}

TEST(Dib, WriteDIBWritesAFileThatOpens) {
    const ui::BitmapOwner original(Runs());
    const CDib converter;
    Bytes dib;
    ASSERT_EQ(converter.CreateFromBitmap(original.Get(), BI_RGB, 24, nullptr, &dib), S_OK);
    const qvt::test::TempDir dir("esig-dib");
    const auto path = dir.Path() / "written.bmp";
    ASSERT_EQ(converter.WriteDIB(path.string(), dib), S_OK);
    EXPECT_EQ(PillowSees(qvt::test::ReadFile(path)), "6 3 RGB\n");
    // The parent folder does not exist and is not created by the call, so creating the file fails.
    EXPECT_EQ(converter.WriteDIB((dir.Path() / "no/such/folder.bmp").string(), dib),
              ESIG_E_FILE_CREATE);
    EXPECT_EQ(converter.CreateFromBitmap(nullptr, BI_RGB, 24, nullptr, &dib), ESIG_E_NO_BITMAP);
}

// An object that has read nothing must refuse by its return code, and its width of 0 is the same
// sign of emptiness that the refusal test checks.
TEST(Dib, AnEmptyObjectMakesNoBitmap) {
    CDib dib;
    HBITMAP made = nullptr;
    const ui::DcOwner screen(CreateDC("DISPLAY", nullptr, nullptr, nullptr));
    EXPECT_EQ(dib.BitmapFromDib(screen.Get(), &made), ESIG_E_NO_IMAGE);
    EXPECT_EQ(dib.GetDimensions().cx, 0);
}

// The utilities: the preview's composite, its text and the signature-image bytes.
TEST(GdiUtilities, TheCompositeHoldsTheTextCentredOverTheSignature) {
    // The signature is plain white, so any other colour in the composite must come from the text.
    const ui::BitmapOwner signature(test::SolidBitmap(200, 50, 0xFFFFFF));
    HBITMAP made = nullptr;
    ASSERT_EQ(CreateTextBitmap(&made, "PREVIEW"), S_OK);
    const ui::BitmapOwner text(made);
    const test::Pixels textPixels = test::PixelsOf(text.Get());
    EXPECT_EQ(textPixels.width, 110);
    EXPECT_EQ(textPixels.height, 30);
    for (const uint32_t pixel : textPixels.rgb) {
        // Only the background and the text colour may occur, so smoothed glyph edges with shades
        // in between would fail here.
        EXPECT_TRUE(pixel == 0xFFFFFF || pixel == 0xC8C8C8) << std::hex << pixel;
    }
    // Needed because the loop above would also accept a blank bitmap, which CreateTextBitmap
    // returns when it gets no font.
    EXPECT_NE(std::count(textPixels.rgb.begin(), textPixels.rgb.end(), 0xC8C8C8), 0);

    ASSERT_EQ(CreateCompositeBitmap(signature.Get(), text.Get(), &made), S_OK);
    const ui::BitmapOwner composite(made);
    const test::Pixels pixels = test::PixelsOf(composite.Get());
    ASSERT_EQ(pixels.width, 200);
    ASSERT_EQ(pixels.height, 50);
    int grey = 0;
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 200; ++x) {
            if (pixels.At(x, y) == 0xFFFFFF) continue;
            ++grey;
            // Centring puts the text at (200 - 110) / 2 = 45 and (50 - 30) / 2 = 10, so its pixels
            // lie in columns 45 to 154 and rows 10 to 39.
            EXPECT_TRUE(x >= 45 && x < 155 && y >= 10 && y < 40) << x << "," << y;
            EXPECT_EQ(pixels.At(x, y), textPixels.At(x - 45, y - 10)) << x << "," << y;
        }
    }
    // Guards against a composite without text, for which the loop would check nothing.
    EXPECT_GT(grey, 0);
}

// The depth decides the form: the 8-bit bitmap must come out as RLE8 with a palette, the 32-bit
// one uncompressed at its full depth. Pillow opens both results.
TEST(GdiUtilities, SaveBitmapInDataBlobKeepsDeepBitmapsAndCompressesShallowOnes) {
    const struct {
        const char* name;
        int bitCount;
        DWORD compression;
        WORD savedBits;
        const char* pillow;
    } cases[] = {
        {"8-bit", 8, BI_RLE8, 8, "5 4 P\n"},
        {"32-bit", 32, BI_RGB, 32, "5 4 RGB\n"},
    };
    for (const auto& c : cases) {
        const ui::BitmapOwner bitmap(test::SolidBitmap(5, 4, 0x336699, c.bitCount));
        Bytes image;
        ASSERT_EQ(SaveBitmapInDataBlob(bitmap.Get(), &image), S_OK) << c.name;
        BITMAPINFOHEADER header;
        // Stops the test before the copy below reads 40 header bytes from offset 14, which needs
        // 54 bytes in the image.
        ASSERT_GE(image.size(), 54u) << c.name;
        std::memcpy(&header, image.data() + 14, 40);
        EXPECT_EQ(header.biCompression, c.compression) << c.name;
        EXPECT_EQ(header.biBitCount, c.savedBits) << c.name;
        EXPECT_EQ(PillowSees(image), c.pillow) << c.name;
    }
}

}  // namespace
}  // namespace qvt::esig
