// What the GDIUtil tests share: bitmaps made and read back as pixels, and Pillow's reading
// of a .bmp file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "gdiutil/GDIUtil.h"
#include "testing/Files.h"
#include "testing/Tool.h"
#include "ui/bmp.h"

namespace qvt::gdiutil::test {

inline constexpr uint32_t kWhitePixel = 0xFFFFFFFF;
inline constexpr uint32_t kBlackPixel = 0xFF000000;

// A bitmap owned by the test.
class Bitmap {
public:
    explicit Bitmap(HBITMAP handle = nullptr) : handle_(handle) {}
    ~Bitmap() {
        if (handle_ != nullptr) DeleteObject(handle_);
    }
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
    HBITMAP Get() const { return handle_; }
    HBITMAP* Out() { return &handle_; }
    // Hands the bitmap to a function that takes it over.
    HBITMAP Release() { return std::exchange(handle_, nullptr); }

private:
    HBITMAP handle_;
};

// The bitmap's pixels (0xFFRRGGBB, rows top first), read through a 32-bit DIB.
inline ui::DecodedBitmap Pixels(HBITMAP bitmap) {
    std::vector<BYTE> dib;
    ui::DecodedBitmap decoded;
    EXPECT_EQ(DDBToDIB(bitmap, BI_RGB, 32, &dib), S_OK);
    EXPECT_EQ(ui::DecodePackedDib(dib, decoded), ui::BmpStatus::Ok);
    return decoded;
}

inline uint32_t At(const ui::DecodedBitmap& bitmap, int x, int y) {
    return bitmap.pixels[static_cast<size_t>(y) * bitmap.width + x];
}

// A bitmap of the given size from top-first 0xFFRRGGBB pixels.
inline HBITMAP MakeBitmap(int width, int height, const std::vector<uint32_t>& pixels) {
    const std::vector<uint8_t> dib = ui::EncodePackedDib(width, height, pixels.data(), 32);
    HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    const auto* info = reinterpret_cast<const BITMAPINFO*>(dib.data());
    HBITMAP bitmap = CreateDIBitmap(screen, &info->bmiHeader, CBM_INIT,
                                    dib.data() + sizeof(BITMAPINFOHEADER), info, DIB_RGB_COLORS);
    DeleteDC(screen);
    return bitmap;
}

// Pillow's "<width> <height> <mode> <palette colours>" of a .bmp file.
inline std::string PillowReads(const std::filesystem::path& file) {
    const qvt::test::ToolResult read = qvt::test::RunTool(
        {"/usr/bin/python3", qvt::test::DataPath("read_bmp.py").string(), file.string()});
    EXPECT_EQ(read.exitCode, 0) << read.errors;
    std::string line = read.output;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

}  // namespace qvt::gdiutil::test
