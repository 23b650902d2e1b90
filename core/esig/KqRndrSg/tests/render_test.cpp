// The rendering control embedded in a window of the dialog layer: where an image lands and
// what is cut, the codes and descriptions of each outcome, repainting and clearing, the file
// members, and what a page's script may not do.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "RenderFixture.h"
#include "com/bstr.h"
#include "com/variant.h"
#include "mscapi/Base64.h"
#include "page_dialog_ids.h"
#include "ui/afxdlgs.h"
#include "ui/afxwin.h"
#include "ui/axhost.h"

namespace qvt::kqrndrsg::test {
namespace {

// Drives the control through driver_ and judges it by the pixels it leaves on test windows and by
// ErrorCode and ErrorDescription. A refused render still returns S_OK from the call, so the
// outcome has to be read from those two members afterwards. The expected coordinates follow from
// one layout: a white box of 250 x 100 centred in the window, with the image centred in it or cut
// to its top-left part. The control keeps state between calls, namely the held image, the back
// colour and the last outcome, so the order of steps within a test matters. The last two tests
// switch on the safety option and check which files and windows stay reachable.
constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kBlue = 0x0000FF;
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kMagenta = 0xFF00FF;
// A COLORREF has red in the low byte, while the pixel constants above have it in the high one.
// Green reads the same in both, but blue is 0xFF0000 as RGB(0, 0, 255) and 0x0000FF as a pixel.
constexpr int kGreenBack = RGB(0, 255, 0);

// A pixel, counted from the top-left corner of the window, and the colour it must have.
struct Probe {
    int x;
    int y;
    uint32_t rgb;
};

// Masks off the top byte, so that only the three colour components are compared.
int Count(const ui::ImageCopy& surface, uint32_t rgb) {
    int n = 0;
    for (uint32_t p : surface.pixels) n += (p & 0xFFFFFF) == rgb ? 1 : 0;
    return n;
}

// Red inside the top-left 250 x 100 part, blue outside it: any blue on screen is a part that
// should have been cut.
std::vector<BYTE> CutMarkedImage(int width, int height) {
    // Both bounds are exclusive: (249, 99) is the last red pixel, so a cut one pixel too late
    // already shows blue.
    return BitmapImage(width, height,
                       [](int x, int y) { return x < 250 && y < 100 ? kRed : kBlue; });
}

// Stroke data of 300 x 120 drawn 1:1: a line along y = 20 across the whole width, and one
// down x = 280, which lies beyond the part that is shown.
std::vector<BYTE> WideStrokes() {
    // The third number is 0 where a line starts and 1 where it is drawn on to the point, so these
    // four points make two separate lines.
    return StrokeImage({0, 0, 300, 120}, 4, 300, 120,
                       {{0, 20, 0}, {299, 20, 1}, {280, 0, 0}, {280, 119, 1}});
}

// Each case renders into a fresh window and probes the pixels on both sides of the expected edges.
// In a 500 x 200 window the box starts at ((500 - 250) / 2, (200 - 100) / 2) = (125, 50) and ends
// at (374, 149).
TEST_F(RenderTest, PlacesTheTopLeftPartInsideTheWhiteBox) {
    struct Case {
        const char* name;
        int windowWidth;
        int windowHeight;
        std::vector<BYTE> data;
        std::vector<Probe> probes;
        // False where the window is smaller than the box, as 200 x 80 is, because no pixel is then
        // left around it.
        bool backColourSeen;
    };
    // In a 300 x 120 window the box runs from (25, 10) to (274, 109). An image of 100 x 40 is
    // moved in by a further (75, 30) and so covers (100, 40) to (199, 79). For the strokes, the
    // line at y = 20 appears at 50 + 20 = 70, and the one at x = 280 would appear at 125 + 280 =
    // 405, where green proves the cut.
    const Case cases[] = {
        {"400x300 in 500x200",
         500,
         200,
         CutMarkedImage(400, 300),
         {{125, 50, kRed},
          {374, 149, kRed},
          {250, 100, kRed},
          {124, 50, kGreen},
          {125, 49, kGreen},
          {375, 149, kGreen},
          {125, 150, kGreen}},
         true},
        {"400x300 in 200x80",
         200,
         80,
         CutMarkedImage(400, 300),
         {{0, 0, kRed}, {199, 79, kRed}},
         false},
        {"100x40 in 300x120",
         300,
         120,
         BitmapImage(100, 40, [](int, int) { return kRed; }),
         {{100, 40, kRed},
          {199, 79, kRed},
          {99, 40, kWhite},
          {200, 79, kWhite},
          {100, 39, kWhite},
          {100, 80, kWhite},
          {25, 10, kWhite},
          {274, 109, kWhite},
          {24, 10, kGreen},
          {25, 9, kGreen},
          {275, 110, kGreen}},
         true},
        {"strokes 300x120 in 500x200",
         500,
         200,
         WideStrokes(),
         {{225, 70, kBlack},
          {374, 70, kBlack},
          {225, 110, kWhite},
          {125, 50, kWhite},
          {405, 110, kGreen},
          {375, 70, kGreen}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestWindow window(c.windowWidth, c.windowHeight);
        Embed(window);
        ASSERT_EQ(driver_.InvokeMethod(dispid::SetBackColor, nullptr, kGreenBack), S_OK);
        // Handle 0 makes Render draw on the control's own window.
        Render(0, "", c.data);
        EXPECT_EQ(ErrorCode(), 0);
        const ui::ImageCopy surface = window.Surface();
        // The probes are meaningless on a surface of another size, so the test stops here if the
        // width differs.
        ASSERT_EQ(surface.width, c.windowWidth);
        for (const Probe& p : c.probes) {
            EXPECT_EQ(surface.At(p.x, p.y) & 0xFFFFFF, p.rgb) << p.x << "," << p.y;
        }
        EXPECT_EQ(Count(surface, kBlue), 0);
        EXPECT_EQ(Count(surface, kGreen) > 0, c.backColourSeen);
        // The driver gives up its reference before the host closes the control, and both are then
        // used again for the next case.
        driver_.ReleaseDispatch();
        host_.Close();
    }
}

// Sends good and bad signatures through one embedded control and checks three things for each: the
// code, the description and whether the picture appeared.
TEST_F(RenderTest, EachOutcomeLeavesItsCodeAndDescription) {
    const auto bitmapFile = folder_.Path() / "signature.bmp";
    const std::vector<BYTE> image = BitmapImage(20, 10, [](int, int) { return kRed; });
    qvt::test::WriteFile(bitmapFile, image.data(), image.size());
    const std::string base64 = mscapi::Base64EncodeToString(image.data(), image.size());
    const std::string garbage = "not a signature at all";
    // Twenty bytes hold the 14-byte file header and only 6 of the 40 bytes of the info header, so
    // the data starts like a bitmap but cannot be read as one.
    const std::vector<BYTE> cutBitmap(image.begin(), image.begin() + 20);
    // Names more points than it carries, and the resize fixes the length at 40 bytes.
    std::vector<BYTE> shortStrokes = StrokeImage({0, 0, 10, 10}, 2, 50, 20, {{1, 1, 0}}, 5);
    shortStrokes.resize(40);
    // 30000 x 30000 is 900 million pixels, about 3.6 GB at 32 bits each. There are no points to
    // object to, so the size alone must cause the refusal.
    const std::vector<BYTE> hugeStrokes = StrokeImage({0, 0, 10, 10}, 2, 30000, 30000, {});

    // The form in which the signature reaches the control: raw bytes in a BSTR, characters in a
    // BSTR, an integer, or a pointer to a BSTR.
    enum class Kind { Bytes, Text, Number, ByReference };
    struct Case {
        const char* name;
        Kind kind;
        std::string file;
        std::vector<BYTE> data;
        int contentType;
        LONG code;
        const char* description;
    };
    auto bytes = [](const std::string& s) { return std::vector<BYTE>(s.begin(), s.end()); };
    // The data in the two file cases is chosen to show which source was used. Garbage beside a
    // good file must succeed, and a good image beside a missing file must fail, so there is no
    // falling back to the data. The cut base64 has 7 characters, one full group of 4 and 3 of the
    // next.
    const Case cases[] = {
        {"a number for the signature",
         Kind::Number,
         "",
         {},
         1,
         KQRNDRSG_E_INVALID_PARAMETER,
         "Invalid Parameter"},
        {"empty base64",
         Kind::Text,
         "",
         {},
         kContentBase64,
         KQRNDRSG_E_NO_DATA,
         "A preview of the bitmap could not be displayed"},
        {"base64 ending inside a group", Kind::Text, "", bytes(base64.substr(0, 7)), kContentBase64,
         KQRNDRSG_E_NO_DATA, "A preview of the bitmap could not be displayed"},
        {"the file wins over the data", Kind::Bytes, bitmapFile.string(), bytes(garbage), 1, 0,
         "SUCCESS"},
        {"a missing file", Kind::Bytes, (folder_.Path() / "missing.bmp").string(), image, 1,
         KQRNDRSG_E_FILE_NOT_FOUND, "File not found"},
        {"a bitmap cut after 20 bytes", Kind::Bytes, "", cutBitmap, 1, KQRNDRSG_E_INVALID_DATA,
         "INVALID_DATA"},
        {"stroke data shorter than its points", Kind::Bytes, "", shortStrokes, 1,
         KQRNDRSG_E_INVALID_DATA, "INVALID_DATA"},
        {"stroke data asking for a huge bitmap", Kind::Bytes, "", hugeStrokes, 1,
         KQRNDRSG_E_INVALID_DATA, "INVALID_DATA"},
        {"data that is not an image", Kind::Bytes, "", bytes(garbage), 1, KQRNDRSG_E_INVALID_DATA,
         "INVALID_DATA"},
        {"raw bitmap bytes", Kind::Bytes, "", image, 1, 0, "SUCCESS"},
        {"base64 text", Kind::Text, "", bytes(base64), kContentBase64, 0, "SUCCESS"},
        {"a string by reference", Kind::ByReference, "", image, 1, 0, "SUCCESS"},
    };
    TestWindow window(300, 120);
    Embed(window);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failure before it: each case sets the code and the description afresh.
        RenderText(0, "", "", kContentBase64);
        const com::Bstr file = com::Bstr::FromUtf8(c.file);
        // Raw bytes keep their exact count in the BSTR and may contain zeros, whereas base64 has
        // to arrive as characters.
        com::Bstr data = c.kind == Kind::Text
                             ? com::Bstr::FromUtf8(std::string(c.data.begin(), c.data.end()))
                             : com::Bstr::FromBytes(c.data.data(), c.data.size());
        // The by-reference case passes the address of this variable, so it must live until the
        // call returns. `data` remains the owner of the string.
        BSTR referenced = data.get();
        VARIANT signature = StringArg(data);
        if (c.kind == Kind::Number) {
            signature.vt = VT_I4;
            signature.lVal = 42;
        } else if (c.kind == Kind::ByReference) {
            signature.vt = VT_BYREF | VT_BSTR;
            signature.pbstrVal = &referenced;
        }
        com::Variant result;
        ASSERT_EQ(driver_.InvokeMethod(dispid::RenderElectronicSign, &result, 0, StringArg(file),
                                       signature, c.contentType),
                  S_OK);
        // The return value is 0 for failures too and says nothing about the outcome.
        EXPECT_EQ(result.lVal, 0);
        EXPECT_EQ(static_cast<uint32_t>(ErrorCode()), static_cast<uint32_t>(c.code));
        EXPECT_EQ(ErrorDescription(), c.description);
        // The 20 x 10 image is centred at (140, 55) to (159, 64), so (150, 60) lies inside it.
        // Failing cases follow successful ones in the same window, which also proves that no older
        // picture stays visible.
        EXPECT_EQ(window.At(150, 60) == kRed, c.code == 0);
    }
    // The description is read only.
    EXPECT_EQ(static_cast<uint32_t>(driver_.SetProperty(dispid::ErrorDescription, "changed")),
              0x800A017Fu);
}

// Walks one control through its states: nothing held, an image held, a new back colour, and
// cleared. The second window separates drawing on a given handle from drawing on the control's own
// window.
TEST_F(RenderTest, RefreshAndClearDrawOnlyAHeldImageInTheBackColourSetLast) {
    TestWindow own(300, 120);
    TestWindow other(300, 120);
    Embed(own);
    const std::vector<BYTE> image = BitmapImage(100, 40, [](int, int) { return kRed; });

    // Nothing held yet: nothing is drawn.
    other.Fill(kMagenta);
    com::Variant result;
    ASSERT_EQ(driver_.InvokeMethod(dispid::RefreshDisplay, &result, HandleArg(other.Get())), S_OK);
    EXPECT_EQ(result.lVal, 0);
    // Magenta is never given to the control, so all 36000 pixels still having it means that
    // nothing was drawn.
    EXPECT_EQ(Count(other.Surface(), kMagenta), 300 * 120);

    ASSERT_EQ(driver_.InvokeMethod(dispid::SetBackColor, nullptr, kGreenBack), S_OK);
    Render(0, "", image);
    ASSERT_EQ(ErrorCode(), 0);
    EXPECT_EQ(own.At(0, 0), kGreen);
    ASSERT_EQ(driver_.InvokeMethod(dispid::RefreshDisplay, &result, HandleArg(other.Get())), S_OK);
    EXPECT_EQ(other.At(0, 0), kGreen);
    EXPECT_EQ(other.At(150, 60), kRed);
    // Inside the box, which starts at (25, 10), but left of the image, which starts at x = 100.
    EXPECT_EQ(other.At(30, 20), kWhite);

    // A new back colour waits for the next fill.
    ASSERT_EQ(driver_.InvokeMethod(dispid::SetBackColor, nullptr, static_cast<int>(RGB(0, 0, 255))),
              S_OK);
    // Setting the colour does not repaint, so the control's own window still shows the earlier
    // green.
    EXPECT_EQ(own.At(0, 0), kGreen);
    ASSERT_EQ(driver_.InvokeMethod(dispid::RefreshDisplay, &result, HandleArg(other.Get())), S_OK);
    EXPECT_EQ(other.At(0, 0), kBlue);
    // Handle 0 draws nothing.
    other.Fill(kMagenta);
    ASSERT_EQ(driver_.InvokeMethod(dispid::RefreshDisplay, &result, 0), S_OK);
    EXPECT_EQ(result.lVal, 0);
    EXPECT_EQ(Count(other.Surface(), kMagenta), 300 * 120);

    // Clearing fills with the back colour and drops the image.
    ASSERT_EQ(driver_.InvokeMethod(dispid::ClearDisplay, nullptr, HandleArg(other.Get())), S_OK);
    EXPECT_EQ(Count(other.Surface(), kBlue), 300 * 120);
    other.Fill(kMagenta);
    ASSERT_EQ(driver_.InvokeMethod(dispid::RefreshDisplay, &result, HandleArg(other.Get())), S_OK);
    EXPECT_EQ(Count(other.Surface(), kMagenta), 300 * 120);
    // For ClearDisplay, handle 0 means the control's own window, unlike RefreshDisplay, where it
    // draws nothing. The fill happens although the image was already dropped by the call before.
    ASSERT_EQ(driver_.InvokeMethod(dispid::ClearDisplay, nullptr, 0), S_OK);
    EXPECT_EQ(Count(own.Surface(), kBlue), 300 * 120);
}

// On a window named by the caller only the box and the image are painted. The surroundings keep
// their magenta, where the control's own window would be filled with the back colour.
TEST_F(RenderTest, DrawsIntoACallersWindowWithoutClearingIt) {
    TestWindow own(50, 50);
    TestWindow other(300, 120);
    Embed(own);
    other.Fill(kMagenta);
    Render(HandleArg(other.Get()), "", BitmapImage(100, 40, [](int, int) { return kRed; }));
    ASSERT_EQ(ErrorCode(), 0);
    EXPECT_EQ(other.At(150, 60), kRed);
    EXPECT_EQ(other.At(30, 20), kWhite);
    EXPECT_EQ(other.At(0, 0), kMagenta);
    // A number that names no window is refused.
    Render(0x7fff0000, "", BitmapImage(10, 10, [](int, int) { return kRed; }));
    EXPECT_EQ(static_cast<uint32_t>(ErrorCode()),
              static_cast<uint32_t>(KQRNDRSG_E_INVALID_PARAMETER));
}

TEST_F(RenderTest, ReadsFilesAsBase64AndAsksForSignatureFiles) {
    TestWindow window(50, 50);
    Embed(window);
    const auto file = folder_.Path() / "header.bmp";
    // 54 bytes encode to 54 / 3 * 4 = 72 characters, exactly one full line, and CR LF makes 74.
    // The bytes do not start with "BM", so the member must return the content without checking
    // that it is an image.
    std::vector<BYTE> bytes(54);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i * 7);
    qvt::test::WriteFile(file, bytes.data(), bytes.size());

    const std::string text = CallText(dispid::ReadBinaryFile, file.string().c_str());
    ASSERT_EQ(text.size(), 74u);
    EXPECT_EQ(text.substr(72), "\r\n");
    std::vector<BYTE> decoded;
    ASSERT_EQ(mscapi::Base64DecodeToBuffer(text, decoded), 54u);
    EXPECT_EQ(decoded, bytes);
    EXPECT_EQ(ErrorDescription(), "SUCCESS");

    EXPECT_EQ(CallText(dispid::ReadBinaryFile, (folder_.Path() / "none").string().c_str()), "");
    EXPECT_EQ(ErrorDescription(), "Error reading file");

    // The answer is prepared first, because GetFileName returns only after its dialog has been
    // answered.
    script().AnswerFileDialog(file.string());
    EXPECT_EQ(CallText(dispid::GetFileName), file.string());
    EXPECT_EQ(ErrorDescription(), "SUCCESS");
    ASSERT_EQ(ui::ShownFileDialogs().size(), 1u);
    const ui::ShownFileDialog& shown = ui::ShownFileDialogs().front();
    EXPECT_TRUE(shown.open);
    // rfind with position 0 tests for a prefix, so further filters may follow this one.
    EXPECT_EQ(shown.filter.rfind("Image Files (*.bmp, *.esg)|*.bmp;*.esg|", 0), 0u) << shown.filter;
    EXPECT_EQ(shown.flags & (OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST),
              OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST);
    script().CancelFileDialog();
    EXPECT_EQ(CallText(dispid::GetFileName), "");
}

// Shows the control's behaviour before and after the safety option is set. Afterwards an arbitrary
// path and a foreign window are refused, while the control's own window and a file picked in the
// dialog still work.
TEST_F(RenderTest, APagesScriptReadsAndDrawsOnlyWhatTheUserAndItsAreaAllow) {
    TestWindow own(300, 120);
    TestWindow other(300, 120);
    Embed(own);
    const std::vector<BYTE> image = BitmapImage(100, 40, [](int, int) { return kRed; });
    const auto chosen = folder_.Path() / "chosen.bmp";
    const auto secret = folder_.Path() / "secret.bmp";
    qvt::test::WriteFile(chosen, image.data(), image.size());
    // A valid bitmap with the same content as the other file, so a refusal must come from the path
    // and not from the data.
    qvt::test::WriteFile(secret, image.data(), image.size());

    // The host has not asked for safety: nothing is enabled.
    com::ComPtr<IObjectSafety> safety;
    ASSERT_EQ(com::ComPtr<IUnknown>(host_.Object()).QueryInterface(IID_IObjectSafety, safety),
              S_OK);
    DWORD supported = 0, enabled = 0;
    ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    // 3 is INTERFACESAFE_FOR_UNTRUSTED_CALLER (1) together with INTERFACESAFE_FOR_UNTRUSTED_DATA
    // (2).
    EXPECT_EQ(supported, 3u);
    EXPECT_EQ(enabled, 0u);
    TrustAsPage();

    EXPECT_EQ(CallText(dispid::ReadBinaryFile, secret.string().c_str()), "");
    // The same text as for a missing file, so the description does not reveal whether the path
    // exists.
    EXPECT_EQ(ErrorDescription(), "Error reading file");
    Render(0, secret.string(), {});
    EXPECT_EQ(static_cast<uint32_t>(ErrorCode()),
              static_cast<uint32_t>(KQRNDRSG_E_INVALID_PARAMETER));
    EXPECT_EQ(ErrorDescription(), "Invalid Parameter");

    other.Fill(kMagenta);
    Render(HandleArg(other.Get()), "", image);
    EXPECT_EQ(static_cast<uint32_t>(ErrorCode()),
              static_cast<uint32_t>(KQRNDRSG_E_INVALID_PARAMETER));
    Render(0, "", image);  // a held image, which a foreign window must not get either
    ASSERT_EQ(ErrorCode(), 0);
    com::Variant result;
    ASSERT_EQ(driver_.InvokeMethod(dispid::RefreshDisplay, &result, HandleArg(other.Get())), S_OK);
    ASSERT_EQ(driver_.InvokeMethod(dispid::ClearDisplay, nullptr, HandleArg(other.Get())), S_OK);
    // One check covers all three attempts, Render, RefreshDisplay and ClearDisplay. The last two
    // return S_OK even though they draw nothing.
    EXPECT_EQ(Count(other.Surface(), kMagenta), 300 * 120);

    // The file the user chose is open to the page.
    script().AnswerFileDialog(chosen.string());
    ASSERT_EQ(CallText(dispid::GetFileName), chosen.string());
    EXPECT_EQ(CallText(dispid::ReadBinaryFile, chosen.string().c_str()),
              mscapi::Base64EncodeToString(image.data(), image.size()));
    // Wipes the red of the earlier render, which would otherwise satisfy the pixel check below.
    own.Fill(kMagenta);
    Render(0, chosen.string(), {});
    EXPECT_EQ(ErrorCode(), 0);
    EXPECT_EQ(own.At(150, 60), kRed);
}

// Hosted in a dialog for a page, the control may still be told the handle of the window that
// hosts it, but of no other.
TEST_F(RenderTest, APagesScriptMayNameTheWindowThatHostsTheControl) {
    const std::vector<BYTE> image = BitmapImage(100, 40, [](int, int) { return kRed; });
    script()
        .On(IDD_PAGE)
        .Do([&](HWND dialog) {
            HWND hosting = GetDlgItem(dialog, IDC_RENDERER);
            com::ComPtr<IDispatch> control;
            ASSERT_EQ(com::ComPtr<IUnknown>(GetHostedControl(hosting))
                          .QueryInterface(IID_IDispatch, control),
                      S_OK);
            com::ComPtr<IObjectSafety> safety;
            ASSERT_EQ(control.QueryInterface(IID_IObjectSafety, safety), S_OK);
            // The first value selects the options to change and the second gives their new state,
            // so this switches on the one option.
            ASSERT_EQ(
                safety->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_CALLER,
                                                  INTERFACESAFE_FOR_UNTRUSTED_CALLER),
                S_OK);
            // With false the driver does not take over the reference, which stays with `control`.
            driver_.AttachDispatch(control.get(), false);
            Render(HandleArg(hosting), "", image);
            EXPECT_EQ(ErrorCode(), 0);
            Render(HandleArg(GetDlgItem(dialog, IDC_OTHER)), "", image);
            EXPECT_EQ(static_cast<uint32_t>(ErrorCode()),
                      static_cast<uint32_t>(KQRNDRSG_E_INVALID_PARAMETER));
            // `control` lets go of its reference when this function ends, so the driver must drop
            // its pointer before that.
            driver_.ReleaseDispatch();
        })
        .Inspect([](const ui::WindowSnapshot& dialog) {
            const ui::ImageCopy& surface = dialog.Control(IDC_RENDERER).surface;
            ASSERT_FALSE(surface.Empty());
            // The image is centred, so the middle pixel is red whatever size the dialog gives the
            // control.
            EXPECT_EQ(surface.At(surface.width / 2, surface.height / 2) & 0xFFFFFF, kRed);
            EXPECT_TRUE(dialog.Control(IDC_OTHER).surface.Empty());
        })
        .Click(IDOK);
    // The script has to be complete before DoModal, which returns only after the click on IDOK
    // closes the dialog.
    CDialog dialog(IDD_PAGE);
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

}  // namespace
}  // namespace qvt::kqrndrsg::test
