// QvtComRes through its ordinals: the module handle its pictures load from, the drawing of a
// bitmap at its own size and stretched, and palette calls that change nothing.
#include <gtest/gtest.h>

#include "comres/QvtComRes.h"
#include "ui/gdi.h"
#include "ui/user.h"
#include "win/module.h"

namespace {

// Loads the built library afresh for each test and calls its exports by ordinal, so the numbering
// is tested along with the behaviour. Drawing goes to a Canvas, an in-memory picture filled with
// one known colour; single pixels read back then tell where the bitmap landed and where the canvas
// was left alone.
constexpr COLORREF kGold = RGB(0xD8, 0xA8, 0x2A);
constexpr COLORREF kWhite = RGB(0xFF, 0xFF, 0xFF);
constexpr COLORREF kGrey = RGB(0x80, 0x80, 0x80);

class ComResTest : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = LoadLibrary(QVTCOMRES_LIBRARY);
        ASSERT_NE(module_, nullptr);
    }
    void TearDown() override {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    // The caller supplies the function type and nothing compares it with the export, so a wrong
    // signature still compiles. An ordinal the library lacks gives null.
    template <class F>
    F Ordinal(WORD ordinal) {
        return reinterpret_cast<F>(GetProcAddress(module_, MAKEINTRESOURCEA(ordinal)));
    }

    HMODULE module_ = nullptr;
};

// A grey 100 x 80 canvas in a memory context.
class Canvas {
public:
    Canvas() : dc_(CreateCompatibleDC(nullptr)), bitmap_(nullptr) {
        HDC screen = GetDC(nullptr);
        // The bitmap is made from the screen's context because a new memory context holds a 1 x 1
        // monochrome bitmap; one compatible with dc_ would be monochrome too and lose the colours
        // the tests compare.
        bitmap_ = CreateCompatibleBitmap(screen, 100, 80);
        ReleaseDC(nullptr, screen);
        previous_ = SelectObject(dc_, bitmap_);
        HBRUSH grey = CreateSolidBrush(kGrey);
        const RECT all{0, 0, 100, 80};
        FillRect(dc_, &all, grey);
        DeleteObject(grey);
    }
    ~Canvas() {
        SelectObject(dc_, previous_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    HDC Dc() const { return dc_; }

private:
    HDC dc_;
    HBITMAP bitmap_;
    HGDIOBJ previous_ = nullptr;
};

TEST_F(ComResTest, OrdinalFourGivesTheModuleThePicturesLoadFrom) {
    auto getModule = Ordinal<HMODULE (*)()>(4);
    ASSERT_NE(getModule, nullptr);
    HMODULE library = getModule();
    EXPECT_EQ(library, module_);

    HBITMAP header = LoadBitmap(library, MAKEINTRESOURCEA(IDB_QVT_HEADER));
    ASSERT_NE(header, nullptr);
    BITMAP size{};
    GetObject(header, sizeof(size), &size);
    EXPECT_EQ(size.bmWidth, 120);
    EXPECT_EQ(size.bmHeight, 40);
    DeleteObject(header);
    EXPECT_NE(LoadIcon(library, MAKEINTRESOURCEA(IDI_QVT_CAPTION)), nullptr);
    EXPECT_NE(LoadBitmap(library, MAKEINTRESOURCEA(IDB_QVT_EMBLEM_LIGHT)), nullptr);
}

TEST_F(ComResTest, DrawsABitmapCentredOrStretched) {
    using Draw = BOOL (*)(HINSTANCE, HDC, const RECT*, UINT, UINT);
    const RECT rect{0, 0, 100, 80};
    {
        Canvas canvas;
        ASSERT_TRUE(Ordinal<Draw>(1)(nullptr, canvas.Dc(), &rect, IDB_QVT_EMBLEM, 1));
        // The 44 x 44 emblem sits in the middle (gold centre, white ground), the rest stays.
        EXPECT_EQ(GetPixel(canvas.Dc(), 50, 40), kGold);
        // The emblem starts at ((100 - 44) / 2, (80 - 44) / 2) = (28, 18), so this pixel is one
        // step inside its corner, while (5, 5) lies outside.
        EXPECT_EQ(GetPixel(canvas.Dc(), 29, 19), kWhite);
        EXPECT_EQ(GetPixel(canvas.Dc(), 5, 5), kGrey);
    }
    {
        Canvas canvas;
        ASSERT_TRUE(Ordinal<Draw>(2)(nullptr, canvas.Dc(), &rect, IDB_QVT_EMBLEM, 1));
        EXPECT_EQ(GetPixel(canvas.Dc(), 50, 40), kGold);
        // Stretched over the whole canvas, the emblem's ground reaches the corner that a centred
        // drawing leaves grey.
        EXPECT_EQ(GetPixel(canvas.Dc(), 1, 1), kWhite);
    }
    Canvas canvas;
    // Loading a bitmap with this id fails, and the export returns FALSE before it draws.
    EXPECT_FALSE(Ordinal<Draw>(1)(nullptr, canvas.Dc(), &rect, 999, 1));
}

TEST_F(ComResTest, PaletteCallsChangeNothing) {
    // The starting values differ from the expected ones, so the checks prove that the calls write
    // their results and do not just leave the memory as it was.
    UINT counters[2] = {7, 7};
    BOOL changed = TRUE;
    Canvas canvas;
    EXPECT_TRUE(Ordinal<BOOL (*)(HINSTANCE, HDC, UINT, UINT, BOOL, UINT*)>(5)(
        nullptr, canvas.Dc(), IDB_QVT_HEADER, 1, TRUE, counters));
    EXPECT_EQ(counters[0], 0u);
    EXPECT_EQ(counters[1], 0u);
    EXPECT_TRUE(Ordinal<BOOL (*)(HINSTANCE, HDC, UINT, UINT, BOOL, BOOL*)>(6)(
        nullptr, canvas.Dc(), IDB_QVT_EMBLEM, 1, FALSE, &changed));
    EXPECT_FALSE(changed);
    Ordinal<void (*)(HINSTANCE, HDC, UINT, UINT)>(7)(nullptr, canvas.Dc(), IDB_QVT_HEADER, 0);
    Ordinal<void (*)(HINSTANCE)>(3)(nullptr);
    // The ordinal table ends at 8, so 9 must find nothing.
    EXPECT_EQ(GetProcAddress(module_, MAKEINTRESOURCEA(9)), nullptr);
}

}  // namespace
