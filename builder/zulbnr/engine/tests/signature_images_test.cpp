// Signature images and live signatures: signature-image containers made with the container
// object, bitmap files, and a capture object standing in for the real one.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "com/guid.h"
#include "com/runtime.h"
#include "engine/SignatureData.h"
#include "engine/SigningKeys.h"
#include "ImageContainers.h"
#include "esig/IKqESig.h"
#include "testing/Files.h"
#include "testing/Registry.h"
#include "testing/Servers.h"
#include "ui/testing/scripted_test.h"

namespace qvt::engine {
namespace {

namespace fs = std::filesystem;

constexpr HRESULT kInvalidData = static_cast<HRESULT>(0x8007000D);
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070002);
constexpr HRESULT kCancelled = static_cast<HRESULT>(0x800704c7);

zulbnr::StrokeRecord Strokes() {
    zulbnr::StrokeRecord record;
    record.right = 200;
    record.bottom = 80;
    record.penWidth = 2;
    record.outputWidth = 200;
    record.outputHeight = 80;
    record.points = {{5, 6, 0}, {50, 60, 1}, {70, 20, 1}};
    return record;
}

// Also used to compare two records: equal flat bytes cover the header fields and every point at
// once.
std::vector<BYTE> Flat(const zulbnr::StrokeRecord& record) {
    std::vector<BYTE> flat;
    FlattenSigData(record, &flat);
    return flat;
}

class SignatureImageTest : public qvt::ui::testing::ScriptedTest {
protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        ASSERT_EQ(qvt::test::RegisterServer(QVTFF_SERVER), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_QVTFileMgmt, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IQVTFileMgmt, files_.OutVoid()),
                  S_OK);
    }

    std::vector<BYTE> Container(const std::string& type, const std::vector<BYTE>& value) {
        return test::OneDatumContainer(files_.get(), type, value);
    }

    // Declared before files_, so it is set up earlier and destroyed later than the container
    // object that is created under it.
    qvt::test::ComSystemRoot root_;
    qvt::com::ComPtr<IQVTFileMgmt> files_;
    facades::CUnionWbUtil util_;  // no provider: no error text is added
    qvt::test::TempDir folder_{"images"};
};

TEST_F(SignatureImageTest, TheDatumTypeChoosesTheKind) {
    const std::vector<BYTE> bitmap = {'B', 'M', 1, 2, 3};
    const std::vector<BYTE> flat = Flat(Strokes());
    const struct {
        const char* type;
        std::vector<BYTE> value;
        DWORD kind;
    } cases[] = {
        {".bmp", bitmap, kImageKindBitmap},      {".BMP", bitmap, kImageKindBitmap},
        {".lin", flat, kImageKindSignatureData}, {".LIN", flat, kImageKindSignatureData},
        {".txt", bitmap, kImageKindNone},
    };
    // An unknown type such as .txt is not an error: the read succeeds, and only the kind tells the
    // caller that there is nothing to use. The type is matched without regard to case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const std::vector<BYTE> container = Container(c.type, c.value);
        std::vector<BYTE> readBitmap;
        zulbnr::StrokeRecord readStrokes;
        // A value the call has to replace, so a kind left unset would show in the .txt case too.
        DWORD kind = 9;
        ASSERT_EQ(ReadSignatureImageFile(files_.get(), util_, &container, nullptr, &readBitmap,
                                         &readStrokes, &kind, true),
                  S_OK);
        EXPECT_EQ(kind, c.kind);
        if (c.kind == kImageKindBitmap) {
            EXPECT_EQ(readBitmap, bitmap);
        } else if (c.kind == kImageKindSignatureData) {
            EXPECT_EQ(Flat(readStrokes), flat);
        } else {
            EXPECT_TRUE(readBitmap.empty());
        }
    }
}

TEST_F(SignatureImageTest, AFileIsReadWhenNoBytesAreGiven) {
    const fs::path file = folder_.Path() / "sign.esg";
    // The file holds the same container bytes that the other tests pass in memory; the null bytes
    // argument below is what sends the reader to the path.
    qvt::test::WriteFile(file, Container(".lin", Flat(Strokes())));
    zulbnr::StrokeRecord strokes;
    DWORD kind = 0;
    ASSERT_EQ(ReadSignatureImageFile(files_.get(), util_, nullptr, file.string().c_str(), nullptr,
                                     &strokes, &kind, true),
              S_OK);
    EXPECT_EQ(kind, kImageKindSignatureData);
    EXPECT_EQ(strokes.points.size(), 3u);
}

TEST_F(SignatureImageTest, FailuresLeaveTheOutputsAndTellTheUserUnlessSilent) {
    std::vector<BYTE> malformed = Flat(Strokes());
    // The whole form is 28 + 3 * 8 + 4 = 56 bytes. Cutting it to 30 keeps the count of 3 but
    // leaves 2 bytes where 24 are needed.
    malformed.resize(30);  // three entries counted, none there
    const struct {
        const char* name;
        std::optional<std::vector<BYTE>> bytes;  // none: a missing file
        HRESULT expected;
    } cases[] = {
        {"not a container", std::vector<BYTE>{0x30, 0x03, 1, 2, 3}, NR_E_QVTFILE_DECODE},
        {"strokes not well formed", Container(".lin", malformed), kInvalidData},
        {"missing file", std::nullopt, kNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool silent : {true, false}) {
            // Scripted before the call, because the box comes up while the read is still running.
            // The silent pass scripts none.
            if (!silent) script().ExpectMessageBox("Signature image file :\n", IDOK);
            std::vector<BYTE> bitmap = {7};
            DWORD kind = 5;
            const std::string missing = (folder_.Path() / "none.esg").string();
            // The path names a missing file in every case, yet the first two expect the error of
            // their bytes: bytes that are given take precedence over the path. No strokes are
            // asked for either, so malformed strokes are refused even when the caller does not
            // want them.
            EXPECT_EQ(ReadSignatureImageFile(files_.get(), util_, c.bytes ? &*c.bytes : nullptr,
                                             missing.c_str(), &bitmap, nullptr, &kind, silent),
                      c.expected);
            // A failed read still writes the kind, so a caller can rely on it without looking at
            // the result, but the bitmap keeps its earlier contents.
            EXPECT_EQ(kind, kImageKindNone);
            EXPECT_EQ(bitmap, std::vector<BYTE>{7});
        }
    }
}

TEST_F(SignatureImageTest, BitmapFilesAreReadWholeAndAnEmptyOneIsRefused) {
    const fs::path file = folder_.Path() / "image.bmp";
    const fs::path empty = folder_.Path() / "empty.bmp";
    // The length is given because the third byte is zero and would otherwise end the string after
    // BM.
    qvt::test::WriteFile(file, std::string("BM\0\1\2", 5));
    qvt::test::WriteFile(empty, std::string());
    // The old byte must be gone after the first read: the contents are replaced, not appended to.
    std::vector<BYTE> contents = {9};
    EXPECT_EQ(ReadBitmapFile(file.string().c_str(), &contents), S_OK);
    EXPECT_EQ(contents, (std::vector<BYTE>{'B', 'M', 0, 1, 2}));
    // Unlike a failed ReadSignatureImageFile, this refusal empties the buffer, which still held
    // the five bytes of the read before.
    EXPECT_EQ(ReadBitmapFile(empty.string().c_str(), &contents), E_FAIL);
    EXPECT_TRUE(contents.empty());
    EXPECT_EQ(ReadBitmapFile((folder_.Path() / "none.bmp").string().c_str(), &contents), kNotFound);
}

// The capture object's class, registered to the stand-in for the test's life.
class CaptureTest : public ::testing::Test {
protected:
    // Called by the test that needs it and not from a SetUp, because the other test depends on the
    // class being unregistered.
    void Register() {
        key_.emplace(HKEY_CLASSES_ROOT,
                     "CLSID\\" + qvt::com::GuidToString(CLSID_KqESig) + "\\InprocServer32",
                     qvt::test::ScopedKey::Mode::Create);
        ASSERT_EQ(key_->Error(), ERROR_SUCCESS);
        const std::string path = CAPTURE_DOUBLE;
        // The empty name selects the key's default value, where COM looks for the module of an
        // in-process server. The size of a REG_SZ value counts the terminating zero, hence the +
        // 1.
        ASSERT_EQ(RegSetValueEx(*key_, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                                static_cast<DWORD>(path.size() + 1)),
                  ERROR_SUCCESS);
    }

    qvt::test::ComSystemRoot root_;  // the registration goes with it
    std::optional<qvt::test::ScopedKey> key_;
    qvt::test::TempDir folder_{"capture"};
};

TEST_F(CaptureTest, WithoutTheCaptureObjectLiveSignaturesAreUnavailable) {
    zulbnr::StrokeRecord strokes;
    // The failed activation is expected as the engine's own code, so callers can tell a missing
    // capture object from a failed capture.
    EXPECT_EQ(CaptureLiveSignature(&strokes), NR_E_NO_LIVE_SIGNATURE);
}

TEST_F(CaptureTest, TheCapturedStrokesAreReadWhenWellFormed) {
    Register();
    const fs::path good = folder_.Path() / "good.lin";
    std::vector<BYTE> malformed = Flat(Strokes());
    // The high byte of the 16-bit count: 3 becomes 0x8003, which is -32765 when read as signed.
    malformed[27] = 0x80;  // a negative count
    const fs::path bad = folder_.Path() / "bad.lin";
    qvt::test::WriteFile(good, Flat(Strokes()));
    qvt::test::WriteFile(bad, malformed);
    const struct {
        const char* name;
        fs::path strokes;
        // Hex text without a prefix, as it is passed through an environment variable.
        const char* code;
        HRESULT expected;
        size_t points;
    } cases[] = {
        {"captured", good, "0", S_OK, 3},
        {"not well formed", bad, "0", kInvalidData, 0},
        {"cancelled", good, "800704c7", kCancelled, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server is loaded into this process, so it sees these variables. They are scoped to
        // one pass of the loop, and each case sets its own.
        const qvt::test::ScopedEnv file("CAPTURE_DOUBLE_STROKES", c.strokes.string());
        const qvt::test::ScopedEnv code("CAPTURE_DOUBLE_CODE", c.code);
        zulbnr::StrokeRecord strokes;
        EXPECT_EQ(CaptureLiveSignature(&strokes), c.expected);
        // The cancelled case points at the good file and still expects no points, so a failure
        // code must win over strokes that are there to be read.
        EXPECT_EQ(strokes.points.size(), c.points);
    }
}

}  // namespace
}  // namespace qvt::engine
