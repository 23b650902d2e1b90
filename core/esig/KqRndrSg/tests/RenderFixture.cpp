/*
 * Drives the rendering control through its dispatch interface as a script host would, and paints
 * it into a test window. SetUp registers the module, Embed creates the control and attaches the
 * driver, and the remaining helpers call members and check the HRESULT of each call. Embed has to
 * come before those helpers, since they need the attached control.
 */
#include "RenderFixture.h"

#include "com/bstr.h"
#include "com/ole.h"
#include "com/variant.h"

namespace qvt::kqrndrsg::test {

void TestWindow::Fill(uint32_t rgb) const {
    HDC dc = GetDC(hwnd_);
    RECT client{};
    GetClientRect(hwnd_, &client);
    // Splits 0xRRGGBB into the arguments of RGB, because a COLORREF holds red in the low byte:
    // 0xFF8000 becomes RGB(255, 128, 0), which is 0x0080FF.
    HBRUSH brush = CreateSolidBrush(RGB(rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF));
    FillRect(dc, &client, brush);
    DeleteObject(brush);
    ReleaseDC(hwnd_, dc);
}

ui::ImageCopy TestWindow::Surface() const { return ui::TakeSnapshot(hwnd_).surface; }

void RenderTest::SetUp() {
    ScriptedTest::SetUp();
    ASSERT_EQ(qvt::test::RegisterServer(KQRNDRSG_MODULE), S_OK);
}

void RenderTest::TearDown() {
    // The driver lets go of the control's dispatch interface before the host closes the control
    // behind it.
    driver_.ReleaseDispatch();
    host_.Close();
    ScriptedTest::TearDown();
}

void RenderTest::Embed(const TestWindow& window) {
    embedded_ = &window;
    // Set before Create so that a redraw asked for during creation already finds its handler. The
    // handler reaches the window through embedded_, so the window must outlive the embedding.
    host_.SetRedrawRequest([this] {
        HDC dc = GetDC(embedded_->Get());
        host_.Draw(dc);
        ReleaseDC(embedded_->Get(), dc);
    });
    ASSERT_EQ(host_.Create(std::string_view(kKqRndrSgProgId)), S_OK);
    RECT client{};
    GetClientRect(window.Get(), &client);
    ASSERT_EQ(host_.SetRect({client.left, client.top, client.right, client.bottom}), S_OK);
    driver_.AttachDispatch(host_.Dispatch(), false);
}

void RenderTest::Render(int handle, const std::string& fileName, const std::vector<BYTE>& signature,
                        int contentType) {
    const com::Bstr file = com::Bstr::FromUtf8(fileName);
    // The signature travels as raw bytes in the BSTR, so zero bytes and odd lengths are kept.
    // StringArg only borrows the string, which is why both Bstr objects stay alive until the call
    // returns.
    const com::Bstr data = com::Bstr::FromBytes(signature.data(), signature.size());
    com::Variant result;
    ASSERT_EQ(driver_.InvokeMethod(dispid::RenderElectronicSign, &result, handle, StringArg(file),
                                   StringArg(data), contentType),
              S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    // The return value is expected to be 0 even for a rendering that fails; tests read the outcome
    // with ErrorCode and ErrorDescription.
    EXPECT_EQ(result.lVal, 0);
}

void RenderTest::RenderText(int handle, const std::string& fileName, const std::string& text,
                            int contentType) {
    const com::Bstr file = com::Bstr::FromUtf8(fileName);
    const com::Bstr data = com::Bstr::FromUtf8(text);
    com::Variant result;
    ASSERT_EQ(driver_.InvokeMethod(dispid::RenderElectronicSign, &result, handle, StringArg(file),
                                   StringArg(data), contentType),
              S_OK);
    EXPECT_EQ(result.lVal, 0);
}

LONG RenderTest::ErrorCode() {
    com::Variant code;
    EXPECT_EQ(driver_.InvokeMethod(dispid::GetErrorCode, &code), S_OK);
    return code.lVal;
}

std::string RenderTest::ErrorDescription() {
    com::Variant text;
    EXPECT_EQ(driver_.GetProperty(dispid::ErrorDescription, &text), S_OK);
    return com::BstrToUtf8(text.bstrVal);
}

std::string RenderTest::CallText(DISPID id, const char* argument) {
    com::Variant text;
    // A null argument calls the member with no parameters at all, which differs from passing an
    // empty string.
    const HRESULT hr = argument != nullptr ? driver_.InvokeMethod(id, &text, argument)
                                           : driver_.InvokeMethod(id, &text);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(text.vt, VT_BSTR);
    return com::BstrToUtf8(text.bstrVal);
}

void RenderTest::TrustAsPage() {
    com::ComPtr<IObjectSafety> safety;
    ASSERT_EQ(com::ComPtr<IUnknown>(host_.Object()).QueryInterface(IID_IObjectSafety, safety),
              S_OK);
    // Mask and value name the same option, so this one is switched on and no other option is
    // addressed.
    ASSERT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_CALLER,
                                                INTERFACESAFE_FOR_UNTRUSTED_CALLER),
              S_OK);
}

}  // namespace qvt::kqrndrsg::test
