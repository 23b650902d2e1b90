// The rendering control registered into a fresh system root and embedded through ControlHost
// into a window of the dialog layer: the host draws the control into the window whenever
// the control asks, and tests read the window's surface.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "com/com.h"
#include "com/control_host.h"
#include "com/dispatch_driver.h"
#include "kqrndrsg/KqRndrSg.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "ui/script.h"
#include "ui/testing/scripted_test.h"
#include "ui/user.h"

namespace qvt::kqrndrsg::test {

inline constexpr uint32_t kWhite = 0xFFFFFF;

// A 24-bit bitmap-file image whose pixel (x, y), rows counted from the top, has the colour
// (0xRRGGBB) the function gives.
inline std::vector<BYTE> BitmapImage(int width, int height,
                                     const std::function<uint32_t(int, int)>& colour) {
    const int row = (width * 3 + 3) / 4 * 4;
    const uint32_t bits = static_cast<uint32_t>(row * height);
    std::vector<BYTE> image(54 + bits, 0);
    auto put16 = [&](size_t at, uint32_t v) {
        image[at] = v & 0xFF;
        image[at + 1] = v >> 8 & 0xFF;
    };
    auto put32 = [&](size_t at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    image[0] = 'B';
    image[1] = 'M';
    put32(2, static_cast<uint32_t>(image.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    put16(26, 1);
    put16(28, 24);
    put32(34, bits);
    for (int y = 0; y < height; ++y) {
        BYTE* line = image.data() + 54 + static_cast<size_t>(height - 1 - y) * row;
        for (int x = 0; x < width; ++x) {
            const uint32_t c = colour(x, y);
            line[x * 3] = c & 0xFF;
            line[x * 3 + 1] = c >> 8 & 0xFF;
            line[x * 3 + 2] = c >> 16 & 0xFF;
        }
    }
    return image;
}

struct StrokePoint {
    int16_t x;
    int16_t y;
    int32_t lineTo;
};

// Stroke data in its flat form; `count` overrides the point count of the header.
inline std::vector<BYTE> StrokeImage(RECT box, int16_t penWidth, int16_t width, int16_t height,
                                     const std::vector<StrokePoint>& points, int count = -1) {
    std::vector<BYTE> data;
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) data.push_back(static_cast<BYTE>(v >> (8 * i)));
    };
    put(static_cast<uint32_t>(box.left), 4);
    put(static_cast<uint32_t>(box.top), 4);
    put(static_cast<uint32_t>(box.right), 4);
    put(static_cast<uint32_t>(box.bottom), 4);
    put(0, 4);  // black pen
    put(static_cast<uint16_t>(penWidth), 2);
    put(static_cast<uint16_t>(width), 2);
    put(static_cast<uint16_t>(height), 2);
    put(static_cast<uint16_t>(count < 0 ? static_cast<int>(points.size()) : count), 2);
    for (const StrokePoint& p : points) {
        put(static_cast<uint16_t>(p.x), 2);
        put(static_cast<uint16_t>(p.y), 2);
        put(static_cast<uint32_t>(p.lineTo), 4);
    }
    put(0, 4);
    return data;
}

// A VARIANT holding a BSTR (owned by the caller's Bstr).
inline VARIANT StringArg(const com::Bstr& text) {
    VARIANT v{};
    v.vt = VT_BSTR;
    v.bstrVal = text.get();
    return v;
}

inline int HandleArg(HWND window) { return static_cast<int>(reinterpret_cast<intptr_t>(window)); }

// A plain window of the dialog layer that nothing paints but its users.
class TestWindow {
public:
    TestWindow(int width, int height)
        : hwnd_(CreateWindowEx(0, "KqRndrSgTestWindow", "", WS_POPUP, 0, 0, width, height, nullptr,
                               nullptr, nullptr, nullptr)) {}
    ~TestWindow() { DestroyWindow(hwnd_); }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;
    HWND Get() const { return hwnd_; }

    void Fill(uint32_t rgb) const;
    // The window's surface, 0x00RRGGBB; an empty copy when nothing was painted.
    ui::ImageCopy Surface() const;
    uint32_t At(int x, int y) const { return Surface().At(x, y) & 0xFFFFFF; }

private:
    HWND hwnd_;
};

class RenderTest : public ui::testing::ScriptedTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Embeds the control, covering the window's client area.
    void Embed(const TestWindow& window);

    // RenderElectronicSign with a file name and signature as strings.
    void Render(int handle, const std::string& fileName, const std::vector<BYTE>& signature,
                int contentType = 1);
    void RenderText(int handle, const std::string& fileName, const std::string& text,
                    int contentType);
    LONG ErrorCode();
    std::string ErrorDescription();
    std::string CallText(DISPID id, const char* argument = nullptr);
    // Enables INTERFACESAFE_FOR_UNTRUSTED_CALLER, as a browser does for a page's script.
    void TrustAsPage();

    qvt::test::ComSystemRoot root_;
    qvt::test::TempDir folder_{"kqrndrsg"};
    com::ControlHost host_;
    com::DispatchDriver driver_;
    const TestWindow* embedded_ = nullptr;
};

}  // namespace qvt::kqrndrsg::test
