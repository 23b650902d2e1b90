// The capture dialogs and their drawing window, driven as a person would: strokes drawn with
// the mouse or a tablet, the buttons, the watermark, and what the object hands back.
#include <QApplication>
#include <QImage>
#include <QPointingDevice>
#include <QTabletEvent>
#include <QWidget>

#include <filesystem>

#include "ESigFixture.h"
#include "esig/Base64Blob.h"
#include "esig/StrokeData.h"
#include "testing/Tool.h"
#include "ui/answers.h"
#include "ui/recorder.h"
#include "ui/user.h"
#include "ui/windef.h"
#include "win/reg_key.h"

namespace esigtest {
namespace {

namespace fs = std::filesystem;
using qvt::esig::st_ESIGN_DATA;
using qvt::ui::WindowSnapshot;

// Decodes bytes into a record through ReadStrokeData. A function that returns a value can't use an
// ASSERT macro, so a failed read is only recorded as a test failure and the caller goes on with
// whatever the record holds.
st_ESIGN_DATA Record(const Bytes& bytes) {
    st_ESIGN_DATA record;
    EXPECT_EQ(qvt::esig::ReadStrokeData(bytes, &record), S_OK);
    return record;
}

// Copies the raw bytes behind a BSTR. SysStringByteLen takes the count from the string's length
// prefix, so zero bytes inside binary data don't cut it short. Null gives an empty vector, and the
// caller still has to free the BSTR.
Bytes ReadBstrBytes(BSTR bstr) {
    if (bstr == nullptr) return {};
    const auto* p = reinterpret_cast<const uint8_t*>(bstr);
    return Bytes(p, p + SysStringByteLen(bstr));
}

// Lists the texts of the recorded message boxes in the order they were shown, so one comparison
// checks wording, count and order together. Tests that loop over cases call ClearRecords first to
// keep an earlier case's boxes out.
std::vector<std::string> MessageTexts() {
    std::vector<std::string> texts;
    for (const auto& box : qvt::ui::ShownMessageBoxes()) texts.push_back(box.text);
    return texts;
}

// Pillow's "<width> <height> <mode>" of a bitmap file.
std::string PillowReads(const fs::path& file) {
    // A decoder from outside the product reads the file, so a bitmap that only our own code could
    // read would fail here. The tool's error output becomes the failure message, and the answer
    // keeps its trailing newline, which callers must include when they compare.
    const auto result = qvt::test::RunTool({"/usr/bin/python3", BMP_INFO, file.string()});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    return result.output;
}

using CaptureTest = ESigTest;

// Runs the whole clean-canvas path: the type dialog, two strokes, the Base64 text, and back
// through the decoder to the points. The answers are queued before the call because the dialogs
// run inside it. The first click on Capture freezes the drawing and the second accepts it.
TEST_F(CaptureTest, CleanCanvasGivesTheStrokesDrawnAsBase64StrokeData) {
    script().On(kTypeDialog).Click(kTypeNext);
    script()
        .On(kCaptureDialog)
        .Draw(kCanvas, "10,10 20,20 30,15; 40,40 50,45")
        .Click(kCapture)
        .Click(kCapture);
    BSTR text = nullptr;
    ASSERT_EQ(object_->CreateElectronicSignBase64(Bstr::FromUtf8("Sign here").get(), &text), S_OK);
    const std::string encoded = qvt::com::BstrToUtf8(text);
    SysFreeString(text);
    const Outcome outcome = Result();
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.text, "Success");
    const std::vector<BYTE> decoded = qvt::esig::Base64TextToBytes(encoded);
    // A record takes 32 bytes besides its points and 8 bytes for each point. Three points in the
    // first stroke and two in the second give 32 + 40 = 72. This is an ASSERT because the lines
    // below read from the decoded bytes.
    ASSERT_EQ(decoded.size(), 32u + 8u * 5u);
    const st_ESIGN_DATA record = Record(Bytes(decoded.begin(), decoded.end()));
    // Flag 0 starts a stroke and flag 1 continues it, so the second 0, at 40,40, is what keeps the
    // two strokes from being joined by a line.
    EXPECT_EQ(
        PointsOf(record),
        (std::vector<PointRow>{{10, 10, 0}, {20, 20, 1}, {30, 15, 1}, {40, 40, 0}, {50, 45, 1}}));
    // The box of the points, and the size shown: the box widened at Capture by the pen on
    // each side.
    EXPECT_EQ(record.rcSign.left, 10);
    EXPECT_EQ(record.rcSign.top, 10);
    EXPECT_EQ(record.rcSign.right, 50);
    EXPECT_EQ(record.rcSign.bottom, 45);
    // The points span 50 - 10 = 40 across and 45 - 10 = 35 down. The pen of 2 on both sides makes
    // that 44 x 39, while rcSign above stays the bare box of the points.
    EXPECT_EQ(record.nWidth, 44);
    EXPECT_EQ(record.nHeight, 39);
    EXPECT_EQ(record.nPenWidth, 2);
    EXPECT_EQ(record.crPenColor, 0u);
    EXPECT_EQ(Bytes(decoded.end() - 4, decoded.end()), Bytes(4, 0));
}

// Neither input leaves a stroke, so Capture refuses with a message box and the dialog stays open.
// Cancel is then needed to end the call, which hands back no bytes and the cancelled code.
TEST_F(CaptureTest, MouseInputThatMakesNoStrokeIsABlankSignature) {
    const auto click = [](qvt::ui::Script::Steps& steps) { steps.Draw(kCanvas, "100,100"); };
    const auto shiftDrag = [](qvt::ui::Script::Steps& steps) {
        // The same moves without MK_SHIFT would be an ordinary drag. The flag is set on the press
        // and on the moves, so it is the held key, not a lack of movement, that keeps the canvas
        // blank.
        steps.Mouse(kCanvas, WM_LBUTTONDOWN, 10, 10, MK_LBUTTON | MK_SHIFT)
            .Mouse(kCanvas, WM_MOUSEMOVE, 60, 60, MK_LBUTTON | MK_SHIFT)
            .Mouse(kCanvas, WM_MOUSEMOVE, 90, 40, MK_LBUTTON | MK_SHIFT)
            .Mouse(kCanvas, WM_LBUTTONUP, 90, 40, MK_SHIFT);
    };
    const struct {
        const char* name;
        std::function<void(qvt::ui::Script::Steps&)> input;
    } cases[] = {{"a click", click}, {"a drag with Shift held", shiftDrag}};
    for (const auto& c : cases) {
        // The box count below is per case; without this the second case would also see the first
        // one's message box.
        qvt::ui::ClearRecords();
        auto steps = script().On(kCaptureDialog);
        c.input(steps);
        // One click is enough here: a blank canvas is refused at the first Capture, before
        // anything is frozen.
        steps.Click(kCapture);
        script().ExpectMessageBox("Cannot Capture Blank Signature", IDOK);
        script().On(kCaptureDialog).Click(kCancel);
        Outcome outcome;
        EXPECT_TRUE(CaptureStrokes(&outcome).empty()) << c.name;
        EXPECT_EQ(outcome.code, kCancelled) << c.name;
        EXPECT_EQ(outcome.text, "This operation has been cancelled") << c.name;
        ASSERT_EQ(qvt::ui::ShownMessageBoxes().size(), 1u) << c.name;
        // The mask 0xF0 keeps only the icon bits of the message box type, so the check doesn't
        // depend on which buttons the box has.
        EXPECT_EQ(qvt::ui::ShownMessageBoxes()[0].type & 0xF0, MB_ICONSTOP) << c.name;
        EXPECT_EQ(qvt::ui::ShownMessageBoxes()[0].caption, "Stampel - Signature Image Capture");
    }
}

// Feeds raw packets to the tablet library and checks the points that come back, scaled to the
// canvas. A packet adds a point only while the pen is down, on the canvas, and the dialog is
// active; each new contact after a lift starts a stroke with flag 0.
TEST_F(CaptureTest, TabletPacketsBecomeStrokesInCanvasPixels) {
    InstallTablet();
    // The tablet's extent is 10000 x 7500 with y going up; the canvas is read from the dialog.
    const struct {
        const char* name;
        // Packets are x, y and buttons, where 1 is the pen down, and 0 or 65536 (0x10000) is the
        // pen up. In the off-canvas case the contact at 1000,6000 is followed by a lift before a
        // second point arrives, so it leaves nothing, and the stroke begins at 2000,6000.
        std::string packets;
        bool deactivate;
        // Points in the tablet's extent (x, y, flag); empty: a blank signature.
        std::vector<PointRow> points;
    } cases[] = {
        {"a stroke, y flipped",
         "1000,6000,1 3000,4500,1 5000,3000,1",
         false,
         {{1000, 6000, 0}, {3000, 4500, 1}, {5000, 3000, 1}}},
        {"0x10000 is the pen lifted",
         "1000,6000,1 2000,6000,1 2500,5000,65536 3000,3000,1 4000,3000,1",
         false,
         {{1000, 6000, 0}, {2000, 6000, 1}, {3000, 3000, 0}, {4000, 3000, 1}}},
        {"hovering moves nothing",
         "100,100,0 9900,7400,0 2000,5000,1 4000,5000,1 9000,200,0",
         false,
         {{2000, 5000, 0}, {4000, 5000, 1}}},
        {"a point off the canvas only lifts or lowers the pen",
         "1000,6000,1 12000,6000,0 2000,6000,1 3000,6000,1",
         false,
         {{2000, 6000, 0}, {3000, 6000, 1}}},
        {"nothing while the dialog is inactive", "1000,6000,1 3000,4500,1", true, {}},
    };
    for (const auto& c : cases) {
        qvt::ui::ClearRecords();
        RECT canvas{};
        auto steps = script().On(kCaptureDialog);
        // The canvas size is known only while the dialog is open, so it is read here and used
        // after the call to work out the expected points. The lambda holds references to locals,
        // which must outlive CaptureStrokes. With a tablet attached, the second entry, Tablet, is
        // already selected.
        steps.Inspect([&](const WindowSnapshot& s) {
            canvas = s.Control(kCanvas).rect;
            EXPECT_EQ(s.Control(kDevice).entries, (std::vector<std::string>{"Mouse", "Tablet"}));
            EXPECT_EQ(s.Control(kDevice).curSel, 1);
        });
        if (c.deactivate) {
            // Sent before the packets, so the pen arrives at a dialog that believes it has lost
            // activation. The packets themselves are valid ones that would otherwise draw a
            // stroke.
            steps.Do([](HWND dialog) { SendMessage(dialog, WM_ACTIVATE, WA_INACTIVE, 0); });
        }
        steps.Tablet(kCanvas, c.packets).Click(kCapture);
        if (c.points.empty()) {
            script().ExpectMessageBox("Cannot Capture Blank Signature", IDOK);
            script().On(kCaptureDialog).Click(kCancel);
        } else {
            script().On(kCaptureDialog).Click(kCapture);
        }
        Outcome outcome;
        const Bytes bytes = CaptureStrokes(&outcome);
        if (c.points.empty()) {
            EXPECT_TRUE(bytes.empty()) << c.name;
            EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Cannot Capture Blank Signature"});
            continue;
        }
        EXPECT_EQ(outcome.code, 0) << c.name;
        const int width = canvas.right - canvas.left;
        const int height = canvas.bottom - canvas.top;
        std::vector<PointRow> expected;
        // The box starts inside out, with left and top at their largest and right and bottom at 0,
        // so the first point sets all four sides.
        RECT box{width, height, 0, 0};
        for (const PointRow& p : c.points) {
            // Scales by the extent with integer division and turns y over, since the tablet counts
            // up and the canvas counts down. On a canvas of 400 x 300, say, 3000,4500 becomes 3000
            // * 400 / 10000 = 120 across and 300 - 4500 * 300 / 7500 = 120 down. Dividing before
            // multiplying would lose the position.
            const PointRow mapped{p.x * width / 10000, height - p.y * height / 7500, p.flag};
            expected.push_back(mapped);
            box = RECT{std::min<LONG>(box.left, mapped.x), std::min<LONG>(box.top, mapped.y),
                       std::max<LONG>(box.right, mapped.x), std::max<LONG>(box.bottom, mapped.y)};
        }
        const st_ESIGN_DATA record = Record(bytes);
        EXPECT_EQ(PointsOf(record), expected) << c.name;
        EXPECT_EQ(record.rcSign.left, box.left) << c.name;
        EXPECT_EQ(record.rcSign.right, box.right) << c.name;
        EXPECT_EQ(record.rcSign.top, box.top) << c.name;
        EXPECT_EQ(record.rcSign.bottom, box.bottom) << c.name;
    }
}

// A tablet that reports a width of 0 leaves no scale from its extent to the canvas, as the x of a
// packet is divided by that width. Packets with the pen down must then draw nothing, and Capture
// treats the canvas as blank.
TEST_F(CaptureTest, ATabletWithoutAnInputAreaDrawsNothing) {
    InstallTablet();
    qvt::win::RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, "Software\\Quenda Technologies\\Quenda QVT\\Tablet",
                         KEY_WRITE),
              ERROR_SUCCESS);
    ASSERT_EQ(key.WriteDword("ExtentX", 0), ERROR_SUCCESS);
    script().On(kCaptureDialog).Tablet(kCanvas, "0,0,1 0,0,1 0,0,1").Click(kCapture);
    script().ExpectMessageBox("Cannot Capture Blank Signature", IDOK);
    script().On(kCaptureDialog).Click(kCancel);
    Outcome outcome;
    EXPECT_TRUE(CaptureStrokes(&outcome).empty());
    EXPECT_EQ(outcome.code, kCancelled);
}

// The question comes up only when the size shown exceeds the preferred 250 x 100. The two cases
// sit on either side of the width limit: exactly 250 x 100 is saved without asking, and one pixel
// more in width asks.
TEST_F(CaptureTest, SavingAsksBeforeClippingALargeSignature) {
    const struct {
        const char* name;
        // The size compared includes the pen: 60 to 307 is 247, plus 2 on each side is 251, while
        // 60 to 306 gives 250. In the same way 60 to 156 gives 96 + 4 = 100 in height, which still
        // fits.
        std::string strokes;  // widened by the pen (2) on each side at Capture
        bool asks;
    } cases[] = {
        {"251 x 40", "60,60 307,96", true},
        {"250 x 100", "60,60 306,156", false},
    };
    for (const auto& c : cases) {
        qvt::ui::ClearRecords();
        script().On(kCaptureDialog).Draw(kCanvas, c.strokes).Click(kCapture).Click(kCapture);
        if (c.asks) {
            // No keeps the dialog open; Yes saves.
            script().ExpectMessageBox("Image will get Clipped :Still save ? ", IDNO);
            // After No the drawing is still frozen, so a single Capture click tries to save again
            // and the question is put a second time. That is why two boxes are counted below.
            script().On(kCaptureDialog).Click(kCapture);
            script().ExpectMessageBox("Image will get Clipped :Still save ? ", IDYES);
        }
        Outcome outcome;
        const Bytes bytes = CaptureStrokes(&outcome);
        EXPECT_EQ(outcome.code, 0) << c.name;
        EXPECT_FALSE(bytes.empty()) << c.name;
        EXPECT_EQ(qvt::ui::ShownMessageBoxes().size(), c.asks ? 2u : 0u) << c.name;
    }
}

// The texts are worked out from the size shown in pixels at 96 to the inch: 200 / 96 = 2.08 in and
// 52 / 96 = 0.54 in, and times 2.54 that is 5.29 cm and 1.38 cm. The trailing space belongs to the
// text.
TEST_F(CaptureTest, SizeTextsFollowTheUnitAndTheScale) {
    const struct {
        const char* name;
        // Runs against the frozen signature, after the first Capture. At 150 % the size is 300 x
        // 78. At 200 % it would be 400 x 104, which the canvas can't hold, so the texts stay at
        // the last scale that fitted.
        std::function<void(qvt::ui::Script::Steps&)> act;
        const char* width;
        const char* height;
    } cases[] = {
        {"inches at Capture", [](auto&) {}, "width(in) = 2.08 ", "height(in) = 0.54 "},
        {"pixels", [](auto& s) { s.Check(kPixels); }, "width(pixel) = 200 ", "height(pixel) = 52 "},
        {"centimetres", [](auto& s) { s.Check(kCentimetres); }, "width(cm) = 5.29 ",
         "height(cm) = 1.38 "},
        {"150 %", [](auto& s) { s.Check(kPixels).Scroll(kSlider, 150); }, "width(pixel) = 300 ",
         "height(pixel) = 78 "},
        {"a scale past the canvas keeps the size shown",
         [](auto& s) { s.Check(kPixels).Scroll(kSlider, 150).Scroll(kSlider, 200); },
         "width(pixel) = 300 ", "height(pixel) = 78 "},
    };
    for (const auto& c : cases) {
        auto steps = script().On(kCaptureDialog);
        // 200 x 52 shown (the box widened by the pen on each side).
        steps.Draw(kCanvas, "20,60 216,108").Click(kCapture);
        // The steps are only added to the script here; they take effect when CaptureStrokes opens
        // the dialog below. Each case cancels, as only the texts matter and the outcome is not
        // checked.
        c.act(steps);
        steps
            .Inspect([&](const WindowSnapshot& s) {
                EXPECT_EQ(s.Control(kWidthText).text, c.width) << c.name;
                EXPECT_EQ(s.Control(kHeightText).text, c.height) << c.name;
            })
            .Click(kCancel);
        Outcome outcome;
        CaptureStrokes(&outcome);
    }
}

TEST_F(CaptureTest, FrozenSignatureIsFramedWithThePreferredRectangle) {
    // 100 x 52 shown centred: the red 250 x 100 rectangle starts at its top-left corner; only
    // its left edge stays inside the canvas.
    script()
        .On(kCaptureDialog)
        .Draw(kCanvas, "60,60 156,108")
        .Click(kCapture)
        .Inspect([](const WindowSnapshot& s) {
            const qvt::ui::ImageCopy& canvas = s.Control(kCanvas).surface;
            ASSERT_FALSE(canvas.Empty());
            // Half of the size shown: 60 to 156 is 96, plus 4 for the pen is 100, and 60 to 108 is
            // 48, plus 4 is 52. Centring therefore puts the top-left corner 50 left of the middle
            // and 26 above it.
            const int left = canvas.width / 2 - 50;
            const int top = canvas.height / 2 - 26;
            // 90 down from the corner is below the 52-pixel signature but still within the
            // rectangle's 100, so only the rectangle can have coloured this pixel. The mask drops
            // the top byte and leaves 0x00RRGGBB.
            EXPECT_EQ(canvas.At(left, top + 90) & 0xFFFFFF, 0xFF0000u) << "the left edge";
            EXPECT_EQ(canvas.At(left + 200, top) & 0xFFFFFF, 0xFFFFFFu)
                << "the top edge leaves the canvas";
            int black = 0;
            int white = 0;
            // Walks the row just above the signature. A solid line would leave no light pixels and
            // a missing one no black pixels, so both counts must pass 10. Whatever is not pure
            // black is counted as white.
            for (int x = left; x < left + 100; ++x) {
                ((canvas.At(x, top - 1) & 0xFFFFFF) == 0 ? black : white)++;
            }
            EXPECT_GT(black, 10) << "the frame";
            EXPECT_GT(white, 10) << "the frame is dotted";
        })
        .Click(kCancel);
    Outcome outcome;
    CaptureStrokes(&outcome);
}

// The values 0 and 16 lie just outside the range and leave the default pen of 2, while 15 is still
// accepted. The thickness is typed between the two Capture clicks, because the field is disabled
// until the drawing is frozen.
TEST_F(CaptureTest, ThicknessOutsideOneToFifteenLeavesThePen) {
    const struct {
        const char* typed;
        short width;
    } cases[] = {{"0", 2}, {"16", 2}, {"5", 5}, {"15", 15}};
    for (const auto& c : cases) {
        script()
            .On(kCaptureDialog)
            .Draw(kCanvas, "60,60 120,90")
            .Click(kCapture)
            .Type(kThickness, c.typed)
            .Click(kCapture);
        Outcome outcome;
        const st_ESIGN_DATA record = Record(CaptureStrokes(&outcome));
        EXPECT_EQ(record.nPenWidth, c.width) << c.typed;
    }
}

// Leaving by either button is not a failed call: the method returns S_OK and hands back no name,
// and the reason is in the kept outcome. Back has the text "Success" with a code other than 0, so
// a caller must tell the two apart by the code.
TEST_F(CaptureTest, BackAndCancelAreKeptWithTheirTexts) {
    const struct {
        int button;
        LONG code;
        const char* text;
    } cases[] = {{kBack, kBackCode, "Success"},
                 {kCancel, kCancelled, "This operation has been cancelled"}};
    for (const auto& c : cases) {
        script().On(kCaptureDialog).Click(c.button);
        BSTR name = nullptr;
        ASSERT_EQ(
            object_->GetElectronicSign(nullptr, 0.75F, 1, Bstr::FromUtf8("Form").get(), &name),
            S_OK);
        EXPECT_EQ(name, nullptr);
        const Outcome outcome = Result();
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.text, c.text);
    }
}

// With an empty watermark name there is no image to write, so the file name comes back empty
// although the capture succeeded with code 0. An empty name alone therefore doesn't mean that the
// user cancelled.
TEST_F(CaptureTest, CleanCanvasCaptureWritesNoImageFile) {
    script()
        .On(kCaptureDialog)
        .Inspect([](const WindowSnapshot& s) {
            EXPECT_EQ(s.text, "Form") << "with Back the caption stays the form label";
            EXPECT_TRUE(s.Control(kBack).visible);
        })
        .Draw(kCanvas, "60,60 120,90")
        .Click(kCapture)
        .Click(kCapture);
    BSTR name = nullptr;
    ASSERT_EQ(object_->GetElectronicSign(Bstr::FromUtf8("").get(), 0.75F, -1,
                                         Bstr::FromUtf8("Form").get(), &name),
              S_OK);
    EXPECT_EQ(qvt::com::BstrToUtf8(name), "");
    SysFreeString(name);
    EXPECT_EQ(Result().code, 0);
}

// Both watermarks keep their proportions. The wide one is shrunk to 250 across, so its height is
// 60 * 250 / 300 = 50. The smaller one is enlarged to 80 high, so its width is 100 * 80 / 50 =
// 160.
TEST_F(CaptureTest, WatermarksAreDrawnToTheirSide) {
    const struct {
        int width;
        int height;
        int drawnWidth;
        int drawnHeight;
    } cases[] = {{300, 60, 250, 50}, {100, 50, 160, 80}};
    for (const auto& c : cases) {
        const fs::path file = folder_->Path() / "seal.bmp";
        // Black keeps the seal distinct from the white canvas even when it is drawn faded, which
        // InkBox needs to find its edges. Each case overwrites the same file before its dialog
        // opens.
        qvt::test::WriteFile(file, OneColourBitmap(c.width, c.height, 0, 0, 0));
        script()
            .On(kCaptureDialog)
            .Inspect([&](const WindowSnapshot& s) {
                const RECT ink = InkBox(s.Control(kCanvas).surface);
                EXPECT_EQ(ink.right - ink.left, c.drawnWidth) << c.width << " x " << c.height;
                EXPECT_EQ(ink.bottom - ink.top, c.drawnHeight) << c.width << " x " << c.height;
                // The 0.75F passed to the call becomes the slider's starting level in percent.
                // Scrolling to 40 below must then replace the text.
                EXPECT_EQ(s.Control(kSliderText).text, "Watermark level = 75 ");
            })
            .Scroll(kSlider, 40)
            .Inspect([](const WindowSnapshot& s) {
                EXPECT_EQ(s.Control(kSliderText).text, "Watermark level = 40 ");
            })
            .Click(kCancel);
        BSTR name = nullptr;
        ASSERT_EQ(object_->GetElectronicSign(Bstr::FromUtf8(file.string()).get(), 0.75F, 0,
                                             Bstr::FromUtf8("Form").get(), &name),
                  S_OK);
        SysFreeString(name);
        EXPECT_EQ(Result().code, kCancelled);
    }
}

// Captures the same strokes over the same seal twice, once to a file and once to memory, and
// expects identical bytes. Anything that varied between runs, such as a time written into the
// image, would break this test.
TEST_F(CaptureTest, SignatureOverAWatermarkIsARunLengthBitmap) {
    const fs::path seal = folder_->Path() / "seal.bmp";
    qvt::test::WriteFile(seal, OneColourBitmap(100, 50, 0, 0, 160));
    script().On(kCaptureDialog).Draw(kCanvas, "150,90 200,120").Click(kCapture).Click(kCapture);
    BSTR name = nullptr;
    ASSERT_EQ(object_->GetElectronicSign(Bstr::FromUtf8(seal.string()).get(), 0.5F, 0,
                                         Bstr::FromUtf8("Form").get(), &name),
              S_OK);
    // The path is copied out before the BSTR is freed, since the file is still needed further
    // down. The file is left for the caller, so the test removes it at the end.
    const fs::path file = qvt::com::BstrToUtf8(name);
    SysFreeString(name);
    EXPECT_EQ(Result().code, 0);
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(file.filename().string().substr(0, 3), "Zul");
    const Bytes image = qvt::test::ReadFile(file);
    // The headers of such a bitmap take 14 + 40 = 54 bytes, so a longer file has more than
    // headers. Byte 30 lies 16 bytes into the second header, where the compression field begins.
    ASSERT_GT(image.size(), 54u);
    EXPECT_EQ(image[0], 'B');
    EXPECT_EQ(image[30], 1) << "BI_RLE8";
    // The image has the size the 100 x 50 seal is drawn at, 160 x 80, not the size of the canvas.
    // P is Pillow's mode for an image with a palette.
    EXPECT_EQ(PillowReads(file), "160 80 P\n");

    // The same capture as bytes gives the same image.
    script().On(kCaptureDialog).Draw(kCanvas, "150,90 200,120").Click(kCapture).Click(kCapture);
    BSTR blob = nullptr;
    ASSERT_EQ(object_->GetElectronicSignInBlob(Bstr::FromUtf8(seal.string()).get(), 0.5F, 0,
                                               Bstr::FromUtf8("Form").get(), &blob),
              S_OK);
    EXPECT_EQ(ReadBstrBytes(blob), image);
    SysFreeString(blob);
    EXPECT_EQ(Result().code, 0);
    fs::remove(file);
}

// Whatever stops the watermark from being used, the user gets the type dialog with the typed name
// still there and the focus on it, so it can be corrected. Each case then cancels, which must give
// the cancelled code and no file.
TEST_F(CaptureTest, TypeDialogKeepsTheFileNameWhenTheWatermarkCannotBeUsed) {
    const fs::path garbage = folder_->Path() / "garbage.bmp";
    qvt::test::WriteFile(garbage, std::string_view("not a bitmap at all"));
    const fs::path missing = folder_->Path() / "missing.bmp";
    const struct {
        const char* name;
        std::string file;
        // Used only when a name was typed; with an empty name the dialog stops before the warning,
        // so the 0 is never given as an answer.
        int warningAnswer;
        std::vector<std::string> boxes;
    } cases[] = {
        {"no file name", "", 0, {"Please enter a filename"}},
        {"the viewer warning cancelled", garbage.string(), IDCANCEL, {kViewerWarning}},
        {"a file that is not a bitmap",
         garbage.string(),
         IDOK,
         {kViewerWarning, "File read error"}},
        {"a missing file", missing.string(), IDOK, {kViewerWarning, "File could not be opened "}},
    };
    for (const auto& c : cases) {
        qvt::ui::ClearRecords();
        auto steps = script().On(kTypeDialog);
        steps.Click(kOverWatermark);
        if (!c.file.empty()) steps.Type(kWatermarkFile, c.file);
        steps.Click(kTypeNext);
        if (c.file.empty()) {
            script().ExpectMessageBox("Please enter a filename", IDOK);
        } else {
            script().ExpectMessageBox(kViewerWarning, c.warningAnswer);
            // A second box follows only when the warning was accepted, because the file is not
            // opened until then.
            if (c.boxes.size() > 1) script().ExpectMessageBox(c.boxes[1], IDOK);
        }
        script()
            .On(kTypeDialog)
            .Inspect([&](const WindowSnapshot& s) {
                EXPECT_TRUE(s.Control(kWatermarkFile).focused) << c.name;
                EXPECT_EQ(s.Control(kWatermarkFile).text, c.file) << c.name;
            })
            .Click(kCancel);
        BSTR data = nullptr;
        BSTR file = nullptr;
        ASSERT_EQ(object_->CreateElectronicSign(Bstr::FromUtf8("Form").get(), &data, &file), S_OK);
        EXPECT_EQ(file, nullptr) << c.name;
        SysFreeString(data);
        EXPECT_EQ(Result().code, kCancelled) << c.name;
        EXPECT_EQ(MessageTexts(), c.boxes) << c.name;
        // When the warning is accepted and the file then fails, two dialogs have closed by the
        // end. When the check stops earlier, only the one ended by Cancel has.
        EXPECT_EQ(qvt::ui::ClosedDialogs().size(), c.boxes.size() > 1 ? 2u : 1u) << c.name;
    }
}

// The one method has two ways to answer: a clean canvas fills the data and leaves the file null,
// and a watermark fills the file. Both runs use the same object, so the second also shows that
// nothing is carried over from the first.
TEST_F(CaptureTest, CreateElectronicSignHandsBackStrokesOrTheImageFile) {
    const fs::path seal = folder_->Path() / "seal.bmp";
    qvt::test::WriteFile(seal, OneColourBitmap(100, 50, 0, 0, 160));
    // A clean canvas: stroke data.
    script().On(kTypeDialog).Click(kTypeNext);
    script().On(kCaptureDialog).Draw(kCanvas, "60,60 120,90").Click(kCapture).Click(kCapture);
    BSTR data = nullptr;
    BSTR file = nullptr;
    ASSERT_EQ(object_->CreateElectronicSign(Bstr::FromUtf8("Form").get(), &data, &file), S_OK);
    EXPECT_EQ(file, nullptr);
    // One stroke of two points: 32 + 16 = 48 bytes.
    EXPECT_EQ(ReadBstrBytes(data).size(), 32u + 8u * 2u);
    SysFreeString(data);
    EXPECT_EQ(Result().code, 0);
    // Over a watermark: the image file.
    script()
        .On(kTypeDialog)
        .Click(kOverWatermark)
        .Type(kWatermarkFile, seal.string())
        .Click(kTypeNext);
    script().ExpectMessageBox(kViewerWarning, IDOK);
    script().On(kCaptureDialog).Draw(kCanvas, "150,90 200,120").Click(kCapture).Click(kCapture);
    // The pointer was freed above, so it is cleared before it is passed in again and freed a
    // second time. The file needs no reset, as it was just checked to be null.
    data = nullptr;
    ASSERT_EQ(object_->CreateElectronicSign(Bstr::FromUtf8("Form").get(), &data, &file), S_OK);
    SysFreeString(data);
    const fs::path written = qvt::com::BstrToUtf8(file);
    SysFreeString(file);
    EXPECT_EQ(Result().code, 0);
    EXPECT_TRUE(fs::exists(written));
    fs::remove(written);
}

// The cases form a chain and must run in this order, as each starts from the folder the one before
// it stored. The machine's folder serves only while the user has no value of their own, and
// browsing never changes it.
TEST_F(CaptureTest, BrowsingRemembersTheFolderPerUser) {
    qvt::win::RegKey machine;
    ASSERT_EQ(machine.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies\\Tarvisk Office",
                             KEY_WRITE),
              ERROR_SUCCESS);
    ASSERT_EQ(machine.WriteString("InputDirectory", "/srv/seals/"), ERROR_SUCCESS);
    const struct {
        const char* name;
        std::string chosen;
        std::string startsIn;
        // The folder is kept with its last separator, whether slash or backslash. A network path
        // stores an empty value, and that empty value still counts as the user's own: the third
        // case starts in no folder and does not fall back to /srv/seals/.
        std::string remembered;
    } cases[] = {
        {"the machine's folder first", "/home/ann/seals/seal.bmp", "/srv/seals/",
         "/home/ann/seals/"},
        {"then the user's", "\\\\server\\share\\seal.bmp", "/home/ann/seals/", ""},
        {"a network path is not remembered", "C:\\seals\\logo.bmp", "", "C:\\seals\\"},
    };
    for (const auto& c : cases) {
        qvt::ui::ClearRecords();
        // Control ids are unique only within a dialog: 1003 is the browse button here and the
        // slider in the capture dialog.
        script().On(kTypeDialog).Click(kOverWatermark).Click(kBrowse);
        script().AnswerFileDialog(c.chosen);
        script()
            .On(kTypeDialog)
            .Inspect([&](const WindowSnapshot& s) {
                EXPECT_EQ(s.Control(kWatermarkFile).text, c.chosen) << c.name;
            })
            .Click(kCancel);
        BSTR data = nullptr;
        BSTR file = nullptr;
        ASSERT_EQ(object_->CreateElectronicSign(Bstr::FromUtf8("Form").get(), &data, &file), S_OK);
        SysFreeString(data);
        ASSERT_EQ(qvt::ui::ShownFileDialogs().size(), 1u);
        EXPECT_EQ(qvt::ui::ShownFileDialogs()[0].initialDirectory, c.startsIn) << c.name;
        EXPECT_EQ(qvt::ui::ShownFileDialogs()[0].defaultExtension, "bmp");
        qvt::win::RegKey user;
        ASSERT_EQ(
            user.Open(HKEY_CURRENT_USER, "Software\\Quenda Technologies\\Tarvisk Office", KEY_READ),
            ERROR_SUCCESS);
        // The fallback text tells a missing value from an empty one, which the second case relies
        // on. The type dialog was cancelled, so the folder is stored by the browsing itself and
        // not by going on to the capture.
        EXPECT_EQ(user.ReadString("InputDirectory").ValueOr("<none>"), c.remembered) << c.name;
    }
    qvt::win::RegKey again;
    ASSERT_EQ(
        again.Open(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies\\Tarvisk Office", KEY_READ),
        ERROR_SUCCESS);
    EXPECT_EQ(again.ReadString("InputDirectory").ValueOr(""), "/srv/seals/")
        << "the machine's value is left";
}

// Changes the thickness, colour and unit, clears, and draws again. The record must hold only the
// second drawing, with the pen back at 2 and black, so neither the old strokes nor the old
// settings may survive the clear.
TEST_F(CaptureTest, ClearStartsAgainWithTheDefaultPenAndUnits) {
    script()
        .On(kCaptureDialog)
        .Draw(kCanvas, "60,60 120,90")
        .Click(kCapture)
        .Type(kThickness, "7")
        .Click(1033);
    script().AnswerColorDialog(RGB(200, 0, 0));
    script()
        .On(kCaptureDialog)
        .Check(kPixels)
        .Click(1034)
        .Inspect([](const WindowSnapshot& s) {
            // The button's text shows which state the dialog is in: &Capture while drawing, &Next
            // > once frozen. The thickness field is closed again because there is no frozen
            // signature for it to act on.
            EXPECT_EQ(s.Control(kCapture).text, "&Capture");
            EXPECT_FALSE(s.Control(kThickness).enabled);
        })
        .Draw(kCanvas, "50,50 90,80")
        .Click(kCapture)
        .Inspect([](const WindowSnapshot& s) {
            EXPECT_NE(s.Control(kInches).check, 0);
            EXPECT_EQ(s.Control(kWidthText).text.substr(0, 10), "width(in) ");
            EXPECT_EQ(s.Control(kCapture).text, "&Next >");
        })
        .Click(kCapture);
    Outcome outcome;
    const st_ESIGN_DATA record = Record(CaptureStrokes(&outcome));
    EXPECT_EQ(record.nPenWidth, 2);
    EXPECT_EQ(record.crPenColor, 0u);
    EXPECT_EQ(PointsOf(record), (std::vector<PointRow>{{50, 50, 0}, {90, 80, 1}}));
}

// The tablet library installed and no tablet attached: the library answers no context, the
// mouse is the one device offered and it is chosen, so strokes drawn with it are captured.
TEST_F(CaptureTest, WithoutATabletTheMouseIsChosen) {
    InstallTablet(false);
    script()
        .On(kCaptureDialog)
        .Inspect([](const WindowSnapshot& s) {
            // With the tablet missing from the list, Mouse has index 0 and must be selected
            // without the user picking it.
            EXPECT_EQ(s.Control(kDevice).entries, (std::vector<std::string>{"Mouse"}));
            EXPECT_EQ(s.Control(kDevice).curSel, 0);
        })
        .Draw(kCanvas, "60,60 120,90")
        .Click(kCapture)
        .Click(kCapture);
    Outcome outcome;
    const st_ESIGN_DATA record = Record(CaptureStrokes(&outcome));
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(PointsOf(record), (std::vector<PointRow>{{60, 60, 0}, {120, 90, 1}}));
}

// An attached tablet is selected by default, so the mouse has to be picked before drawing. The
// packets sent afterwards would make a valid stroke, but the record must hold the mouse's two
// points alone: only the chosen device draws.
TEST_F(CaptureTest, TheMouseCanBeChosenOverTheTablet) {
    InstallTablet();
    script()
        .On(kCaptureDialog)
        .Pick(kDevice, "Mouse")
        .Draw(kCanvas, "60,60 120,90")
        .Tablet(kCanvas, "1000,6000,1 3000,4500,1")
        .Click(kCapture)
        .Click(kCapture);
    Outcome outcome;
    const st_ESIGN_DATA record = Record(CaptureStrokes(&outcome));
    EXPECT_EQ(PointsOf(record), (std::vector<PointRow>{{60, 60, 0}, {120, 90, 1}}));
}

// The help file is found through the installation folder in the registry, which is joined to the
// file name as it stands, so the stored value needs its final backslash. The part after > is the
// name of the help window.
TEST_F(CaptureTest, HelpOpensTheProductHelpOfTheInstallation) {
    qvt::win::RegKey key;
    ASSERT_EQ(
        key.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies\\quenda QVT", KEY_WRITE),
        ERROR_SUCCESS);
    ASSERT_EQ(key.WriteString("InstallDirectory", "C:\\Quenda\\"), ERROR_SUCCESS);
    script().On(kCaptureDialog).Click(1027).Click(kCancel);
    Outcome outcome;
    CaptureStrokes(&outcome);
    ASSERT_EQ(qvt::ui::HelpCalls().size(), 1u);
    EXPECT_EQ(qvt::ui::HelpCalls()[0].api, "HtmlHelp");
    EXPECT_EQ(qvt::ui::HelpCalls()[0].file, "C:\\Quenda\\qvt.chm>$global_show");
    EXPECT_EQ(qvt::ui::HelpCalls()[0].data, 1300u);
}

// Drives the dialog with rules written as text in place of a script. The ids are the same ones:
// 129 is the capture dialog, 1000 its canvas, 1025 Capture and 1033 the colour button. The colour
// is chosen between the two Capture clicks, and the semicolon separates the strokes.
TEST_F(CaptureTest, AnswerRulesDrawAndChooseTheColour) {
    ASSERT_TRUE(qvt::ui::SetAnswerRules(
        "129 = draw 1000 \"60,60 120,90; 70,100 90,110\", click 1025, click 1033, click 1025\n"
        "color = 00A000\n",
        nullptr));
    Outcome outcome;
    const st_ESIGN_DATA record = Record(CaptureStrokes(&outcome));
    // Read before the rules are cleared, since clearing would drop the list. An empty list at the
    // end proves that both rules were used. The clearing itself keeps these rules from answering
    // the dialogs of later tests.
    const std::vector<std::string> unused = qvt::ui::UnusedAnswerRules();
    qvt::ui::ClearAnswerRules();
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(record.crPenColor, static_cast<COLORREF>(RGB(0, 0xA0, 0)));
    EXPECT_EQ(PointsOf(record),
              (std::vector<PointRow>{{60, 60, 0}, {120, 90, 1}, {70, 100, 0}, {90, 110, 1}}));
    EXPECT_TRUE(unused.empty());
}

// Runs the same fixture on the Qt backend, which gives the tests real widgets to photograph and to
// send events to.
class QtCaptureTest : public ESigTest {
protected:
    QtCaptureTest() : ESigTest(qvt::ui::BackendKind::Qt) {}
};

// The strokes are drawn first and the colour is chosen on the frozen signature, so the picture
// also shows that existing strokes are repainted in the new colour. No pixel of that colour may
// lie outside the canvas.
TEST_F(QtCaptureTest, ScreenshotShowsThePenColourInTheCanvas) {
    const fs::path png = folder_->Path() / "capture.png";
    RECT canvas{};
    script().On(kCaptureDialog).Draw(kCanvas, "60,60 160,100 200,70").Click(kCapture).Click(1033);
    script().AnswerColorDialog(RGB(0, 160, 0));
    script()
        .On(kCaptureDialog)
        .Do([&](HWND dialog) {
            // The rectangle and the picture are taken from the same open dialog, so pixel
            // positions can be compared with it directly. Both must be taken before Cancel closes
            // the window.
            canvas = qvt::ui::TakeSnapshot(dialog).Control(kCanvas).rect;
            EXPECT_TRUE(qvt::ui::SaveScreenshot(dialog, png.string()));
        })
        .Click(kCancel);
    Outcome outcome;
    CaptureStrokes(&outcome);
    const QImage picture(QString::fromStdString(png.string()));
    ASSERT_FALSE(picture.isNull());
    int green = 0;
    int outside = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            // Only the exact colour counts, 160 being 0xA0; pixels blended at the edge of a line
            // are passed over. The mask removes the alpha byte that QImage's pixel values carry.
            if ((picture.pixel(x, y) & 0xFFFFFF) != 0x00A000) continue;
            const bool inside =
                x >= canvas.left && x < canvas.right && y >= canvas.top && y < canvas.bottom;
            (inside ? green : outside)++;
        }
    }
    EXPECT_GT(green, 50);
    EXPECT_EQ(outside, 0);
}

// A pen on the canvas's widget: the Qt view hands the tablet library samples in its extent,
// y going up, and the window draws them.
TEST_F(QtCaptureTest, TabletEventsOnTheCanvasBecomeStrokes) {
    InstallTablet();
    RECT canvas{};
    script()
        .On(kCaptureDialog)
        .Do([&](HWND dialog) {
            canvas = qvt::ui::TakeSnapshot(dialog).Control(kCanvas).rect;
            const QSize size(canvas.right - canvas.left, canvas.bottom - canvas.top);
            QWidget* surface = nullptr;
            // The canvas widget is found by where it is: it must be visible and match the size and
            // position in the snapshot. A change to how the view places its widgets would make
            // this search fail.
            for (QWidget* widget : QApplication::allWidgets()) {
                if (widget->isVisible() && widget->size() == size &&
                    widget->pos() == QPoint(canvas.left, canvas.top)) {
                    surface = widget;
                }
            }
            // A failed ASSERT leaves only this lambda, not the test. The strokes would then be
            // missing, and the checks after the call would fail as well.
            ASSERT_NE(surface, nullptr);
            // A stylus of the test's own, gone with it (the process's devices outlive Qt).
            const QPointingDevice stylus(
                "stylus", 1, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen,
                QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 3);
            const auto pen = [&](QEvent::Type type, QPointF at, qreal pressure) {
                // The pressure also decides the buttons: above 0 the left button is held, and at
                // 0, for the release, none is. The event can live on the stack because sendEvent
                // delivers it before returning.
                QTabletEvent event(type, &stylus, at, surface->mapToGlobal(at), pressure, 0, 0, 0,
                                   0, 0, Qt::NoModifier, Qt::LeftButton,
                                   pressure > 0 ? Qt::LeftButton : Qt::NoButton);
                QCoreApplication::sendEvent(surface, &event);
            };
            pen(QEvent::TabletPress, QPointF(50, 40), 0.5);
            pen(QEvent::TabletMove, QPointF(100, 60), 0.5);
            pen(QEvent::TabletMove, QPointF(150, 50), 0.5);
            // The release is at the last point with no pressure, so it ends the stroke without
            // adding a fourth point.
            pen(QEvent::TabletRelease, QPointF(150, 50), 0);
        })
        .Click(kCapture)
        .Click(kCapture);
    Outcome outcome;
    const st_ESIGN_DATA record = Record(CaptureStrokes(&outcome));
    EXPECT_EQ(outcome.code, 0);
    // Through the extent and back: within a pixel of where the pen went.
    const std::vector<PointRow> points = PointsOf(record);
    ASSERT_EQ(points.size(), 3u);
    const PointRow expected[] = {{50, 40, 0}, {100, 60, 1}, {150, 50, 1}};
    for (size_t i = 0; i < 3; ++i) {
        // Each point is turned into tablet units and back into pixels, and rounding on the way can
        // move it by one. The flags are not scaled, so they must match exactly.
        EXPECT_NEAR(points[i].x, expected[i].x, 1) << i;
        EXPECT_NEAR(points[i].y, expected[i].y, 1) << i;
        EXPECT_EQ(points[i].flag, expected[i].flag) << i;
    }
}

}  // namespace
}  // namespace esigtest
