// Signature-image files: containers made by the container object, read back to the datum's
// bytes, and the files and data that are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "com/server.h"
#include "esig/Base64Blob.h"
#include "esig/ESGFile.h"
#include "esig/ESigCodes.h"
#include "qvtff/InProcess.h"
#include "testing/Files.h"

namespace qvt::esig {
namespace {

using Bytes = std::vector<BYTE>;

// Builds signature containers in memory and reads them back through
// GetContentsFromElecSignatureFile. Container assembles and encodes a file, data and datum object
// with the in-process container object; Read passes the result, or a file name, to the reader and
// turns the returned BSTR into a plain string. Both use the one container object that SetUp
// creates for each test. The tests compare three results: the code, the extracted bytes and the
// error text.
constexpr char kEncryptedText[] = "Error extracting data from ESG file. File may be encrypted.";

class ESGFile : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the helpers can use files_ without
    // checking it.
    void SetUp() override { ASSERT_EQ(qvtff::CreateInProcess(&files_), S_OK); }

    // A container whose one datum has the type text and the value: plain, or encrypted
    // content as the encryption control stores it.
    Bytes Container(const std::string& type, const Bytes& value, DWORD valueType) {
        QVT_HANDLE file = 0, data = 0, datum = 0;
        EXPECT_EQ(files_->CreateQVTObject(QVTOBJ_FILE, 2, &file), S_OK);
        EXPECT_EQ(files_->CreateQVTObject(QVTOBJ_DATA, 2, &data), S_OK);
        EXPECT_EQ(files_->CreateQVTObject(QVTOBJ_DATUM, 2, &datum), S_OK);
        // The type goes in by its length, without a terminating zero.
        EXPECT_EQ(
            files_->SetQVTObjectValues(datum, QVTDATUM_TYPE_ANSI,
                                       reinterpret_cast<BYTE*>(const_cast<char*>(type.data())),
                                       static_cast<DWORD>(type.size())),
            S_OK);
        EXPECT_EQ(files_->SetQVTObjectValues(datum, valueType, const_cast<BYTE*>(value.data()),
                                             static_cast<DWORD>(value.size())),
                  S_OK);
        // The links are made from the inside out: the datum goes into the data object, then the
        // data object into the file, and only then is the file encoded.
        EXPECT_EQ(files_->AddAfterQVTObject(data, QVTDATA_DATUM, 0, &datum, 1), S_OK);
        // The value here is the handle itself, passed by address with size 0, not a run of bytes
        // as for the datum.
        EXPECT_EQ(files_->SetQVTObjectValues(file, QVTFILE_DATA, reinterpret_cast<BYTE*>(&data), 0),
                  S_OK);
        BYTE* der = nullptr;
        DWORD size = 0;
        EXPECT_EQ(files_->EncodeQVTObject(QVTOBJ_FILE, file, nullptr, &der, &size), S_OK);
        // The encoded bytes belong to the container object's allocator, so they are copied before
        // QVTFree gives them back.
        Bytes out(der, der + size);
        files_->QVTFree(der);
        for (QVT_HANDLE h : {datum, data, file}) files_->ReleaseQVTObject(h);
        return out;
    }

    // Runs one extraction and always overwrites *bytes, also after a failure, so callers compare
    // it only on success. Base64 output is text and is converted to UTF-8; other output is taken
    // byte for byte, zeros included. errorText goes straight to the reader, which lets a test see
    // whether it was touched.
    HRESULT Read(const Bytes& blob, const std::string& fileName, LONG form, std::string* bytes,
                 std::string* errorText) {
        BSTR contents = nullptr;
        const HRESULT hr = GetContentsFromElecSignatureFile(files_.get(), blob, fileName, &contents,
                                                            form, errorText);
        *bytes = form == kOutputBase64 ? com::BstrToUtf8(contents) : com::BstrBytes(contents);
        SysFreeString(contents);
        return hr;
    }

    com::ComPtr<IQVTFileMgmt> files_;
};

// Thirty-two zero bytes have an output width of 0, which ReadStrokeData refuses. The tests still
// expect them back, so extraction must return the value without checking it as stroke data.
const Bytes kStrokes(32, 0);
// CMS EncryptedContentInfo (RFC 5652 §6.1): data, AES-128-CBC with its IV, 16 bytes.
const Bytes kEncrypted = [] {
    Bytes der = {0x30, 0x3C, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                 0x01, 0x07, 0x01, 0x30, 0x1D, 0x06, 0x09, 0x60, 0x86, 0x48,
                 0x01, 0x65, 0x03, 0x04, 0x01, 0x02, 0x04, 0x10};
    // The lengths written in the bytes around them count both runs of 16, so resizing a run means
    // changing those lengths too.
    der.insert(der.end(), 16, 0x11);
    der.insert(der.end(), {0x80, 0x10});
    der.insert(der.end(), 16, 0x22);
    return der;
}();
// Just the two letters of a bitmap file and three more bytes: enough here, since the value is only
// compared, never drawn.
const Bytes kImage = {'B', 'M', 1, 2, 3};

TEST_F(ESGFile, TheDatumTypeAndValueDecideTheOutcome) {
    // The .LIN row shows that the case of the type does not matter. The encrypted row keeps the
    // supported type .lin, so its refusal comes from the kind of value.
    const struct {
        const char* name;
        std::string type;
        DWORD valueType;
        HRESULT expected;
        const char* errorText;
    } cases[] = {
        {".lin", ".lin", QVTDATUM_VALUE_BYTES, S_OK, "unchanged"},
        {".LIN", ".LIN", QVTDATUM_VALUE_BYTES, S_OK, "unchanged"},
        {".bmp", ".bmp", QVTDATUM_VALUE_BYTES, S_OK, "unchanged"},
        {".txt", ".txt", QVTDATUM_VALUE_BYTES, ESIG_E_UNSUPPORTED, "This format is not supported"},
        {"encrypted value", ".lin", QVTDATUM_VALUE_ENCRYPTED, ESIG_E_UNSUPPORTED,
         "Unsupported Data Type"},
    };
    for (const auto& c : cases) {
        const Bytes& value = c.valueType == QVTDATUM_VALUE_ENCRYPTED ? kEncrypted
                             : c.type == ".bmp"                      ? kImage
                                                                     : kStrokes;
        std::string bytes;
        // A marker text: rows that expect "unchanged" prove that a successful read leaves the
        // caller's error text alone.
        std::string errorText = "unchanged";
        EXPECT_EQ(Read(Container(c.type, value, c.valueType), "", kOutputBytes, &bytes, &errorText),
                  c.expected)
            << c.name;
        EXPECT_EQ(errorText, c.errorText) << c.name;
        if (SUCCEEDED(c.expected)) {
            EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), value) << c.name;
        }
    }
}

TEST_F(ESGFile, FilesAndDataThatCannotBeRead) {
    const qvt::test::TempDir dir("esig-esg");
    const std::string missing = (dir.Path() / "missing.esg").string();
    std::string bytes;
    std::string errorText = "unchanged";
    // An empty blob makes the reader turn to the file name. The code is the HRESULT form of the
    // Win32 error "file not found", and no error text is set for it.
    EXPECT_EQ(Read({}, missing, kOutputBytes, &bytes, &errorText),
              static_cast<HRESULT>(0x80070002));
    EXPECT_EQ(errorText, "unchanged");

    const Bytes garbage = {0x30, 0x03, 0x02, 0x01, 0x05, 0xFF};
    // Bytes that do not decode as a container get the "may be encrypted" text, while a container
    // that decodes but holds an encrypted value gets "Unsupported Data Type".
    EXPECT_EQ(Read(garbage, "", kOutputBytes, &bytes, &errorText), ESIG_E_ESG_DECODE);
    EXPECT_EQ(errorText, kEncryptedText);
}

TEST_F(ESGFile, AFileIsReadWhenNoBlobIsGivenAndABlobWinsOverAFile) {
    const qvt::test::TempDir dir("esig-esg");
    const std::string path = (dir.Path() / "image.esg").string();
    // The file holds the image and the later blob holds strokes, so the bytes returned tell which
    // source was read.
    qvt::test::WriteFile(path, Container(".bmp", kImage, QVTDATUM_VALUE_BYTES));
    std::string bytes;
    std::string errorText;
    ASSERT_EQ(Read({}, path, kOutputBytes, &bytes, &errorText), S_OK);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), kImage);

    // Both sources are given here, and the blob's strokes must come back, this time as Base64
    // text.
    ASSERT_EQ(Read(Container(".lin", kStrokes, QVTDATUM_VALUE_BYTES), path, kOutputBase64, &bytes,
                   &errorText),
              S_OK);
    EXPECT_EQ(bytes, Base64BytesToText(kStrokes));
}

}  // namespace
}  // namespace qvt::esig
