// The capture object as its callers have it: registered (with the container object) into a
// fresh system root, created by ProgID and driven through IKqESig, its dialogs answered by
// scripts.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "com/bstr.h"
#include "com/com_ptr.h"
#include "esig/IKqESig.h"
#include "esig/StrokeData.h"
#include "testing/Bytes.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "ui/script.h"
#include "ui/testing/scripted_test.h"

namespace esigtest {

using qvt::com::Bstr;
using qvt::com::ComPtr;
using qvt::test::Bytes;

// Template and control ids the scripts name.
inline constexpr UINT kCaptureDialog = 129;
inline constexpr UINT kTypeDialog = 130;
inline constexpr int kCanvas = 1000;
inline constexpr int kCapture = 1025;
inline constexpr int kCancel = 2;
inline constexpr int kBack = 1041;
inline constexpr int kDevice = 1029;
inline constexpr int kThickness = 1032;
inline constexpr int kSlider = 1003;
inline constexpr int kSliderText = 1005;
inline constexpr int kWidthText = 1002;
inline constexpr int kHeightText = 1015;
inline constexpr int kInches = 1035;
inline constexpr int kPixels = 1036;
inline constexpr int kCentimetres = 1037;
inline constexpr int kTypeNext = 201;
inline constexpr int kOverWatermark = 1001;
inline constexpr int kWatermarkFile = 1013;
inline constexpr int kBrowse = 1003;

inline constexpr LONG kCancelled = static_cast<LONG>(0x800704c7);
inline constexpr LONG kBackCode = static_cast<LONG>(0x83ff0c0f);
inline constexpr char kViewerWarning[] =
    " You will not be able to view this file when \n signing with the Digital Signature Tool "
    "in Adobe Acrobat ";

// The outcome the object kept.
struct Outcome {
    LONG code = -1;
    std::string text;
};

// An 8-bit bitmap file of one colour (the tests' shared helper).
using qvt::test::OneColourBitmap;
// The stroke data of a record, and its points as (x, y, flag) triples.
struct PointRow {
    int x;
    int y;
    int flag;
    bool operator==(const PointRow&) const = default;
};
std::vector<PointRow> PointsOf(const qvt::esig::st_ESIGN_DATA& record);
// The bounding box of the pixels of an image that are not white.
RECT InkBox(const qvt::ui::ImageCopy& image);
// Whether any pixel of the image has this colour (0x00RRGGBB).
bool HasColour(const qvt::ui::ImageCopy& image, uint32_t rgb);

class ESigTest : public qvt::ui::testing::ScriptedTest {
protected:
    explicit ESigTest(qvt::ui::BackendKind backend = qvt::ui::BackendKind::Scripted)
        : ScriptedTest(backend) {}
    void SetUp() override;
    void TearDown() override;

    Outcome Result() const;
    // Puts the tablet library where the drawing window looks for it, with a tablet attached
    // (or none: a machine with the library and no tablet).
    void InstallTablet(bool attached = true);
    // The stroke data GetElectronicSignData answers (empty when none), with its outcome.
    Bytes CaptureStrokes(Outcome* outcome, LONG showBack = 0);

    std::unique_ptr<qvt::test::ComSystemRoot> root_;
    std::unique_ptr<qvt::test::TempDir> folder_;
    ComPtr<IKqESig> object_;
};

}  // namespace esigtest
