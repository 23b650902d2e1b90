// KqESig's conversions and registration: previews, signature-image files, the kept outcome.
#include <filesystem>

#include "ESigFixture.h"
#include "com/dispatch_driver.h"
#include "com/variant.h"
#include "esig/Base64Blob.h"
#include "esig/Dib.h"
#include "esig/StrokeData.h"
#include "testing/Registry.h"
#include "testing/Tool.h"

namespace esigtest {
namespace {

// Precondition: size must not exceed bytes.size(). Nothing clamps it, and an iterator past the end
// is undefined behaviour.
Bytes Prefix(const Bytes& bytes, size_t size) { return Bytes(bytes.begin(), bytes.begin() + size); }

// Binary input reaches the control as the bytes of a BSTR, not as widened text. BytesOf reads the
// answers the same way.
Bstr ByteString(const Bytes& bytes) { return Bstr::FromBytes(bytes.data(), bytes.size()); }

// Copies by byte length, so zero bytes and odd lengths inside the answer survive. A null BSTR
// gives an empty vector. The caller still owns the BSTR and has to free it.
Bytes BytesOf(BSTR bstr) {
    if (bstr == nullptr) return {};
    const auto* p = reinterpret_cast<const uint8_t*>(bstr);
    return Bytes(p, p + SysStringByteLen(bstr));
}

// A flattened stroke record that has a rectangle and a size but no points, so a preview of it has
// nothing to show of the signature itself.
Bytes StrokeBlob(short width, short height) {
    qvt::esig::st_ESIGN_DATA record;
    record.rcSign = RECT{0, 0, width, height};
    record.nWidth = width;
    record.nHeight = height;
    std::vector<BYTE> flat;
    EXPECT_EQ(qvt::esig::FlattenStrokeData(record, &flat), S_OK);
    return Bytes(flat.begin(), flat.end());
}

// The pixels of a signature image, as the bitmap class reads it back.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // 0x00RRGGBB, top row first
    // Pixels lie row after row: in a picture 110 wide, (30, 5) is index 5 * 110 + 30 = 580. A
    // position past the end throws instead of reading stray memory.
    uint32_t At(int x, int y) const { return pixels.at(static_cast<size_t>(y) * width + x); }
};

// A blob that cannot be read is recorded as a test failure. Without a header the picture stays 0 x
// 0, so the caller's size checks fail as well and its pixel loops do not run.
Picture Decode(const Bytes& image) {
    Picture picture;
    qvt::esig::CDib dib;
    EXPECT_EQ(dib.ReadBlob(image), S_OK);
    const BITMAPINFOHEADER* header = dib.Header();
    if (header == nullptr) return picture;
    picture.width = header->biWidth;
    picture.height = header->biHeight;
    const auto colours = dib.ColorTable();
    const auto bits = dib.Bits();
    const int depth = header->biBitCount;
    // Rows are padded to whole groups of four bytes. At 110 pixels and 24 bits, 2640 bits round up
    // to 83 groups, so the stride is 332 bytes for 330 bytes of colour.
    const size_t stride = (static_cast<size_t>(picture.width) * depth + 31) / 32 * 4;
    for (int y = 0; y < picture.height; ++y) {
        // Rows are stored bottom first; run-length images are expanded by the reader.
        const BYTE* row = bits.data() + stride * static_cast<size_t>(picture.height - 1 - y);
        for (int x = 0; x < picture.width; ++x) {
            // Eight-bit pixels are indexes into the colour table. The other branch reads blue,
            // green and red bytes directly, so it fits depths of 24 and 32 bits.
            if (depth == 8) {
                const RGBQUAD& c = colours[row[x]];
                picture.pixels.push_back((c.rgbRed << 16) | (c.rgbGreen << 8) | c.rgbBlue);
            } else {
                const BYTE* p = row + static_cast<size_t>(x) * (depth / 8);
                picture.pixels.push_back((p[2] << 16) | (p[1] << 8) | p[0]);
            }
        }
    }
    return picture;
}

using ServerTest = ESigTest;

TEST_F(ServerTest, RegistersTheClassUnderBothProgIds) {
    const std::string clsid = "{FAEDD33F-79F5-11D6-A49C-0080AD1E6A29}";
    EXPECT_EQ(qvt::test::ClassesText("KqESigCtl.KqESig.1\\CLSID"), clsid);
    EXPECT_EQ(qvt::test::ClassesText("KqESigCtl.KqESig\\CLSID"), clsid);
    EXPECT_EQ(qvt::test::ClassesText("KqESigCtl.KqESig\\CurVer"), "KqESigCtl.KqESig.1");
    EXPECT_EQ(qvt::test::ClassesText("CLSID\\" + clsid + "\\InprocServer32", "ThreadingModel"),
              "Apartment");
    EXPECT_EQ(qvt::test::ClassesText("CLSID\\" + clsid + "\\TypeLib"),
              "{502F6130-7A02-11D6-A49C-0080AD1E6A29}");
    // Only the presence of the key matters here, so the check is against the marker for a missing
    // key and not against a value.
    EXPECT_NE(qvt::test::ClassesText("CLSID\\" + clsid + "\\Programmable"), "<no key>");
    EXPECT_NE(qvt::test::ClassesText("TypeLib\\{502F6130-7A02-11D6-A49C-0080AD1E6A29}"),
              "<no key>");
    // Before any method has been called, the kept outcome already reads as a success.
    const Outcome fresh = Result();
    EXPECT_EQ(fresh.code, 0);
    EXPECT_EQ(fresh.text, "Success");
}

// As script hosts call it: late-bound by ProgID, names through the type library, the level
// as a double, the outcome read through DISPIDs 11 and 8.
TEST_F(ServerTest, ScriptHostsReachTheMethodsByName) {
    qvt::com::DispatchDriver driver;
    ASSERT_EQ(driver.CreateDispatch("KqESigCtl.KqESig.1"), S_OK);
    const struct {
        const char* name;
        DISPID dispid;
    } names[] = {{"CreateElectronicSignBase64", 1},
                 {"GetElectronicSign", 3},
                 {"ErrorDescription", 8},
                 {"GetElectronicSignInBlob", 10},
                 {"GetErrorCode", 11}};
    // The calls below go by number, so this loop ties each name in the type library to the DISPID
    // that hosts may have bound to.
    for (const auto& n : names) {
        DISPID dispid = 0;
        EXPECT_EQ(driver.GetIDOfName(n.name, &dispid), S_OK) << n.name;
        EXPECT_EQ(dispid, n.dispid) << n.name;
    }
    script().On(129).Click(1041);
    VARIANT level;
    VariantInit(&level);
    level.vt = VT_R8;
    level.dblVal = 0.5;
    BSTR name = nullptr;
    VARIANT out;
    VariantInit(&out);
    // By reference, so the method would write its answer into name. It stays null here because the
    // call yields no signature.
    out.vt = VT_BYREF | VT_BSTR;
    out.pbstrVal = &name;
    ASSERT_EQ(driver.InvokeMethod(3, nullptr, "", level, 1, "Form", out), S_OK);
    EXPECT_EQ(name, nullptr);
    qvt::com::Variant code;
    ASSERT_EQ(driver.InvokeMethod(11, &code), S_OK);
    EXPECT_EQ(code.vt, VT_I4);
    // The invoke itself succeeds and the failure shows only in this code, while the description
    // still reads "Success". The cast is needed because the constant is above the range of a
    // signed LONG.
    EXPECT_EQ(code.lVal, static_cast<LONG>(0x83ff0c0f));
    qvt::com::Variant text;
    ASSERT_EQ(driver.GetProperty(8, &text), S_OK);
    EXPECT_EQ(qvt::com::BstrToUtf8(text.bstrVal), "Success");
}

TEST_F(ServerTest, PreviewsCentreTheSignatureUnderTheStamp) {
    const Bytes image = OneColourBitmap(50, 20, 0, 0, 0);
    const struct {
        const char* name;
        Bytes input;
        // Despite the name, width and height are compared for equality: both inputs are smaller
        // than 110 x 30, and the preview comes out at exactly that size.
        int minWidth;
        int minHeight;
        // Right and bottom are exclusive. A 50 x 20 image centred in 110 x 30 starts at (110 - 50)
        // / 2 = 30 and (30 - 20) / 2 = 5, and so ends at 80 and 25.
        RECT black;  // where the signature's black lies; empty when none
    } cases[] = {
        {"stroke data without points", StrokeBlob(50, 20), 110, 30, RECT{}},
        {"a 50 x 20 image", image, 110, 30, RECT{30, 5, 80, 25}},
    };
    for (const auto& c : cases) {
        BSTR preview = nullptr;
        // The temporary Bstr lives until the end of the full expression, so the pointer from get()
        // is valid throughout the call.
        ASSERT_EQ(object_->CreatePreviewBitmap(ByteString(c.input).get(), &preview), S_OK);
        const Bytes bytes = BytesOf(preview);
        SysFreeString(preview);
        EXPECT_EQ(Result().code, 0) << c.name;
        const Picture picture = Decode(bytes);
        EXPECT_EQ(picture.width, c.minWidth) << c.name;
        EXPECT_EQ(picture.height, c.minHeight) << c.name;
        bool grey = false;
        // The box starts inside out, so the first black pixel sets all four sides. If there is
        // none, right stays 0, which is what the test after the loops looks for.
        RECT black{picture.width, picture.height, 0, 0};
        for (int y = 0; y < picture.height; ++y) {
            for (int x = 0; x < picture.width; ++x) {
                const uint32_t p = picture.At(x, y);
                // Any pixel that is neither pure white nor pure black counts as part of the stamp.
                // That works because the test signature is drawn in pure black.
                if (p != 0xFFFFFF && p != 0) grey = true;
                if (p == 0) {
                    black.left = std::min<LONG>(black.left, x);
                    black.top = std::min<LONG>(black.top, y);
                    // One is added because the right and bottom edges lie just past the last black
                    // pixel.
                    black.right = std::max<LONG>(black.right, x + 1);
                    black.bottom = std::max<LONG>(black.bottom, y + 1);
                }
            }
        }
        EXPECT_TRUE(grey) << c.name << ": the stamp is missing";
        if (c.black.right == 0) {
            EXPECT_EQ(black.right, 0) << c.name << ": the preview is not white";
        } else {
            EXPECT_EQ(black.left, c.black.left) << c.name;
            EXPECT_EQ(black.top, c.black.top) << c.name;
            EXPECT_EQ(black.right, c.black.right) << c.name;
            EXPECT_EQ(black.bottom, c.black.bottom) << c.name;
        }
    }
}

// A refusal is not a failed call: the method returns S_OK with a null answer, and the reason is
// left in the kept outcome.
TEST_F(ServerTest, PreviewInputsThatAreEmptyOrDamagedAreRefused) {
    const struct {
        const char* name;
        // When set, the base64 method is called with an empty text and the input field is not
        // used.
        bool base64;
        Bytes input;
        // Cut stroke data shares its code with empty input, while a cut image has a code of its
        // own.
        LONG code;
    } cases[] = {
        {"empty bytes", false, {}, static_cast<LONG>(0x83ff0c01)},
        {"empty text", true, {}, static_cast<LONG>(0x83ff0c01)},
        {"stroke data cut short", false, Prefix(StrokeBlob(50, 20), 20),
         static_cast<LONG>(0x83ff0c01)},
        {"an image without its bits", false, Prefix(OneColourBitmap(8, 8, 0, 0, 0), 70),
         static_cast<LONG>(0x83ff0c0d)},
    };
    for (const auto& c : cases) {
        BSTR out = nullptr;
        if (c.base64) {
            ASSERT_EQ(object_->CreatePreviewBitmapBase64(Bstr::FromUtf8("").get(), &out), S_OK);
        } else {
            ASSERT_EQ(object_->CreatePreviewBitmap(ByteString(c.input).get(), &out), S_OK);
        }
        EXPECT_EQ(out, nullptr) << c.name;
        SysFreeString(out);
        const Outcome outcome = Result();
        EXPECT_EQ(outcome.code, c.code) << c.name;
        // The description stays "Success" even for a refusal, so a host can tell one only by the
        // code.
        EXPECT_EQ(outcome.text, "Success") << c.name;
    }
}

TEST_F(ServerTest, Base64PreviewIsTheByteFormEncoded) {
    const Bytes image = OneColourBitmap(50, 20, 0, 0, 0);
    BSTR bytes = nullptr;
    ASSERT_EQ(object_->CreatePreviewBitmap(ByteString(image).get(), &bytes), S_OK);
    const Bytes expected = BytesOf(bytes);
    SysFreeString(bytes);
    BSTR text = nullptr;
    const std::string encoded = qvt::esig::Base64BytesToText({image.begin(), image.end()});
    ASSERT_EQ(object_->CreatePreviewBitmapBase64(Bstr::FromUtf8(encoded).get(), &text), S_OK);
    const std::string answer = qvt::com::BstrToUtf8(text);
    SysFreeString(text);
    EXPECT_EQ(Result().code, 0);
    // The decoded bytes are compared rather than the text, so the line breaks of the encoding do
    // not matter to this check.
    const std::vector<BYTE> decoded = qvt::esig::Base64TextToBytes(answer);
    EXPECT_EQ(Bytes(decoded.begin(), decoded.end()), expected);
    EXPECT_EQ(answer.substr(answer.size() - 2), "\r\n");
}

TEST_F(ServerTest, SignatureImageFilesGiveTheirDatum) {
    const std::filesystem::path esg = std::filesystem::path(ESG_CORPUS) / "lin";
    const Bytes datum = qvt::test::ReadFile(std::filesystem::path(STROKE_CORPUS) / "one_segment");
    const Bytes garbage = {'n', 'o', 't', ' ', 'D', 'E', 'R'};
    const struct {
        const char* name;
        Bytes blob;
        // A file name takes precedence over the blob, which is why a good file beside a damaged
        // blob still succeeds.
        std::string file;
        // 0x80070002 is the Win32 error "file not found" wrapped as an HRESULT. The other failures
        // use the component's own codes.
        LONG code;
        bool contents;
    } cases[] = {
        {"both empty", {}, "", static_cast<LONG>(0x83ff0c01), false},
        {"a file beside a damaged blob: the file wins", garbage, esg.string(), 0, true},
        {"the blob alone", qvt::test::ReadFile(esg), "", 0, true},
        {"a damaged blob alone", garbage, "", static_cast<LONG>(0x83ff0c11), false},
        {"a missing file",
         {},
         (folder_->Path() / "none.esg").string(),
         static_cast<LONG>(0x80070002),
         false},
    };
    for (const auto& c : cases) {
        BSTR out = nullptr;
        // The method returns S_OK for every row, the failing ones included. Only the kept code and
        // the null answer tell them apart.
        ASSERT_EQ(object_->ExtractInfoFromESGFile(ByteString(c.blob).get(),
                                                  Bstr::FromUtf8(c.file).get(), 1, 1, &out),
                  S_OK)
            << c.name;
        EXPECT_EQ(Result().code, c.code) << c.name;
        if (c.contents) {
            EXPECT_EQ(BytesOf(out), datum) << c.name;
        } else {
            EXPECT_EQ(out, nullptr) << c.name;
        }
        SysFreeString(out);
    }
}

TEST_F(ServerTest, AnUnregisteredContainerClassIsTheMethodsFailure) {
    // Must come before the call: it takes away the registration of the class that the method needs
    // to open the container.
    ASSERT_EQ(qvt::test::CallServerExport(QVTFF_SERVER, "DllUnregisterServer"), S_OK);
    BSTR out = nullptr;
    const HRESULT hr = object_->ExtractInfoFromESGFile(
        nullptr, Bstr::FromUtf8((std::filesystem::path(ESG_CORPUS) / "lin").string()).get(), 1, 1,
        &out);
    // Unlike the refusals above, this failure comes back as the method's own HRESULT, and the kept
    // outcome stays at 0.
    EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(Result().code, 0);
}

}  // namespace
}  // namespace esigtest
