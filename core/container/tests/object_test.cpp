// The container object through its interface: registration, creation, encoding and
// decoding, value types, handles and error texts.
#include <algorithm>
#include <thread>

#include "QvtffFixture.h"
#include "testing/Registry.h"
#include "win/paths.h"
#include "win/registry.h"

namespace qvtff_test {
namespace {

// Drives the container object through ff_, the interface pointer the fixture supplies, and checks
// result codes, handles and exact encoded bytes. A typical test creates objects by kind, sets
// values through typed calls, links them into a tree of file, data and datums, then encodes the
// tree and compares or decodes the bytes again. State lives behind the handles, so the tests also
// check what a refused write, a release or a second object leaves behind. Temporary files made by
// the object are recognised by names starting with Zul, and a test that asks for one removes the
// file and frees its name separately.
Bytes EmptyFile() { return {0x30, 0x03, 0x0A, 0x01, 0x02}; }

using qvt::test::ClassesText;

using ObjectTest = QvtffTest;

TEST_F(ObjectTest, RegistersTheClassAndCreatesItByProgId) {
    const std::string key = "CLSID\\{E3698D03-092D-11D3-8B44-444553540000}";
    EXPECT_EQ(ClassesText(key), "QVTFileMgmt Class");
    EXPECT_EQ(ClassesText(key + "\\ProgID"), "QVTFileMgmt.QVTFileMgmt.1");
    EXPECT_EQ(ClassesText(key + "\\VersionIndependentProgID"), "QVTFileMgmt.QVTFileMgmt");
    EXPECT_EQ(ClassesText(key + "\\Programmable"), "<no value>");
    // canonical resolves links and relative parts, and throws if the server file does not exist.
    // The registered path must therefore be the fully resolved one for the texts to match.
    EXPECT_EQ(ClassesText(key + "\\InprocServer32"),
              std::filesystem::canonical(QVTFF_SERVER).string());
    EXPECT_EQ(ClassesText(key + "\\InprocServer32", "ThreadingModel"), "Both");
    EXPECT_EQ(ClassesText("QVTFileMgmt.QVTFileMgmt\\CurVer"), "QVTFileMgmt.QVTFileMgmt.1");
    EXPECT_EQ(ClassesText("TypeLib\\{4E08CC02-09E0-11D3-8B44-444553540000}\\1.0"),
              "QVTFF 1.0 Type Library");

    CLSID clsid{};
    // The version-independent ProgID is looked up here, so the lookup has to arrive at the same
    // class as the versioned name does.
    ASSERT_EQ(CLSIDFromProgID(u"QVTFileMgmt.QVTFileMgmt", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_QVTFileMgmt);
    ISupportErrorInfo* info = nullptr;
    // A successful QueryInterface adds a reference, which the Release below gives back.
    ASSERT_EQ(ff_->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
    EXPECT_EQ(info->InterfaceSupportsErrorInfo(IID_IQVTFileMgmt), S_OK);
    // S_FALSE is a success code, so a test with SUCCEEDED could not tell the two answers apart;
    // the exact value is compared.
    EXPECT_EQ(info->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    info->Release();

    // This comes last because the lookups above need the registration. Both the class key and the
    // versioned ProgID must be gone afterwards.
    ASSERT_EQ(qvt::test::CallServerExport(QVTFF_SERVER, "DllUnregisterServer"), S_OK);
    EXPECT_EQ(ClassesText(key), "<no key>");
    EXPECT_EQ(ClassesText("QVTFileMgmt.QVTFileMgmt.1"), "<no key>");
}

TEST_F(ObjectTest, CreatesOnlyVersionTwoAndKnownKinds) {
    // Starting from zero lets the check after the refused call show that a failure writes no
    // handle.
    QVT_HANDLE h = 0;
    EXPECT_EQ(ff_->CreateQVTObject(QVTOBJ_FILE, 1, &h), QVT_E_VERSION);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(ff_->CreateQVTObject(0xE00, 2, &h), QVT_E_INVALID_OBJECT_TYPE);
    EXPECT_EQ(ff_->CreateQVTObject(QVTOBJ_FILE, 2, nullptr), QVT_E_INVALID_PARAMETER);

    const QVT_HANDLE file = Create(QVTOBJ_FILE);
    // An empty file is a SEQUENCE of length 3 around ENUMERATED 2, five bytes in all. Lists that
    // are not set leave no empty element behind.
    EXPECT_EQ(Encode(file, QVTOBJ_FILE), EmptyFile());
    const QVT_HANDLE back = Decode(QVTOBJ_FILE, EmptyFile());
    EXPECT_EQ(Encode(back, QVTOBJ_FILE), EmptyFile());
    DWORD version = 0;
    EXPECT_EQ(ff_->GetQVTObjectVersion(back, &version), S_OK);
    EXPECT_EQ(version, 2u);
    // Every list of an empty file reads as not set.
    QVT_HANDLE child = 0;
    // Zero as the previous handle asks for the first member.
    EXPECT_EQ(Next(file, QVTFILE_CERT, 0, child), QVT_E_VALUE_NOT_SET);
    DWORD type = QVTFILE_DATA;
    Bytes out;
    EXPECT_EQ(Get(file, type, out), QVT_E_VALUE_NOT_SET);
    EXPECT_EQ(ff_->ReleaseQVTObject(file), S_OK);
    EXPECT_EQ(ff_->ReleaseQVTObject(back), S_OK);
}

TEST_F(ObjectTest, EncodesIntoATemporaryFileOrMemory) {
    const QVT_HANDLE file = Create(QVTOBJ_FILE);
    ASSERT_EQ(SetText(file, QVTFILE_FILENAME_ANSI, "a.doc"), S_OK);
    // The in-memory encoding is the reference which the temporary file must match byte for byte.
    const Bytes inMemory = Encode(file, QVTOBJ_FILE);

    char* name = nullptr;
    DWORD size = 0;
    // A null name with no memory output asks for a new temporary file, whose name comes back in
    // name. With neither output given, as further down, the call is refused.
    ASSERT_EQ(ff_->EncodeQVTObject(QVTOBJ_FILE, file, &name, nullptr, &size), S_OK);
    const std::filesystem::path path(name);
    EXPECT_EQ(path.filename().string().rfind("Zul", 0), 0u) << name;
    EXPECT_EQ(ReadFile(path), inMemory);
    EXPECT_EQ(size, inMemory.size());
    // This frees the name's memory and not the file, which is still needed for decoding and is
    // removed afterwards.
    ff_->QVTFree(reinterpret_cast<BYTE*>(name));

    // Decoding from the file reads it and leaves it.
    QVT_HANDLE back = 0;
    // A path with null data and size 0 selects the file as the input.
    ASSERT_EQ(ff_->DecodeQVTObject(QVTOBJ_FILE, path.c_str(), nullptr, 0, &back), S_OK);
    EXPECT_EQ(Get(back, QVTFILE_FILENAME), B("a.doc"));
    EXPECT_TRUE(std::filesystem::exists(path));
    std::filesystem::remove(path);

    // The kind asked for must be the handle's.
    BYTE* der = nullptr;
    EXPECT_EQ(ff_->EncodeQVTObject(QVTOBJ_DATUM, file, nullptr, &der, &size),
              QVT_E_UNEXPECTED_OBJECT);
    EXPECT_EQ(ff_->EncodeQVTObject(QVTOBJ_FILE, file, nullptr, nullptr, &size),
              QVT_E_INVALID_PARAMETER);
    const QVT_HANDLE list = Create(QVTOBJ_OPERATION_LIST);
    // Kind and handle agree here, so the answer is not the mismatch code. A new operation list
    // asked for on its own gives E_FAIL.
    EXPECT_EQ(ff_->EncodeQVTObject(QVTOBJ_OPERATION_LIST, list, nullptr, &der, &size), E_FAIL);
}

// A container that cannot be written for want of room (here the process's file size limit,
// which a write meets as one on a full device) fails as a full disk, not as an unspecified
// failure, and leaves no temporary file.
TEST_F(ObjectTest, AnEncodingWithoutRoomFailsAsAFullDisk) {
    const QVT_HANDLE file = Create(QVTOBJ_FILE);
    // A name of 4096 characters makes the encoding larger than the 1024 bytes allowed below, so
    // the write has to fail.
    ASSERT_EQ(SetText(file, QVTFILE_FILENAME_ANSI, std::string(4096, 'n')), S_OK);
    char folder[MAX_PATH] = {};
    ASSERT_GT(GetTempPath(MAX_PATH, folder), 0u);
    const auto files = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted before two listings are
        // compared.
        std::sort(names.begin(), names.end());
        return names;
    };
    // (The first temporary file leaves the folder's owner lock.)
    char* name = nullptr;
    DWORD size = 0;
    // This run also shows that the same file encodes when there is room. Its output is removed
    // before the listing is taken, so a difference later can come only from the failing call.
    ASSERT_EQ(ff_->EncodeQVTObject(QVTOBJ_FILE, file, &name, nullptr, &size), S_OK);
    std::filesystem::remove(name);
    ff_->QVTFree(reinterpret_cast<BYTE*>(name));
    // The pointer was just freed. Without the reset, the check that the failing call returned no
    // name would look at this old value.
    name = nullptr;
    const std::vector<std::string> before = files();
    HRESULT hr = S_OK;
    {
        // The limit applies to the whole process, so the block ends its lifetime before the
        // expectations and the second listing run.
        const qvt::test::FileSizeLimit full(1024);
        hr = ff_->EncodeQVTObject(QVTOBJ_FILE, file, &name, nullptr, &size);
    }
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(files(), before);
}

TEST_F(ObjectTest, DecodingRefusesBadInputAndChangesNothing) {
    QVT_HANDLE h = 0;
    // The outer length 5 covers the version (3 bytes) and the NULL (2 bytes), so the lengths are
    // sound. Version 3 is accepted elsewhere, so it is the NULL that is refused.
    Bytes garbage = {0x30, 0x05, 0x0A, 0x01, 0x03, 0x05, 0x00};  // a NULL after the version
    EXPECT_EQ(ff_->DecodeQVTObject(QVTOBJ_FILE, nullptr, garbage.data(), 7, &h), QVT_E_ASN_DECODE);
    Bytes integer = {0x30, 0x03, 0x02, 0x01, 0x02};  // the version as an INTEGER
    EXPECT_EQ(ff_->DecodeQVTObject(QVTOBJ_FILE, nullptr, integer.data(), 5, &h), QVT_E_ASN_DECODE);
    EXPECT_EQ(h, 0u);
    // The header promises 5 bytes of content, but only the 3 of the version follow.
    Bytes truncated = {0x30, 0x05, 0x0A, 0x01, 0x02};
    EXPECT_EQ(ff_->DecodeQVTObject(QVTOBJ_FILE, nullptr, truncated.data(), 5, &h),
              QVT_E_ASN_DECODE);
    // The same truncated bytes now give the code for the kind, so the kind is judged before the
    // bytes are.
    EXPECT_EQ(ff_->DecodeQVTObject(QVTOBJ_OPERATION, nullptr, truncated.data(), 5, &h),
              QVT_E_INVALID_OBJECT_TYPE);
    // Data with size 0 is a wrong parameter and not a decoding failure.
    EXPECT_EQ(ff_->DecodeQVTObject(QVTOBJ_FILE, nullptr, truncated.data(), 0, &h),
              QVT_E_INVALID_PARAMETER);
    // A file that cannot be found is reported with the decoding code, not with one of its own.
    EXPECT_EQ(ff_->DecodeQVTObject(QVTOBJ_FILE, (root_ / "missing.qvt").c_str(), nullptr, 0, &h),
              QVT_E_ASN_DECODE);
    EXPECT_EQ(h, 0u);
}

// A container of another version than the one written here (a later format's, say) decodes,
// reports its versions, takes new datums and is written again with its versions unchanged.
TEST_F(ObjectTest, ContainersOfOtherVersionsAreReadAndWrittenAsTheyAre) {
    // ENUMERATED content is signed, so 200 takes two bytes, 00 C8; a lone C8 would read as -56.
    // The other versions fit in one byte.
    const struct {
        DWORD version;
        Bytes enumerated;
    } cases[] = {
        {1, {0x0A, 0x01, 0x01}},
        {2, {0x0A, 0x01, 0x02}},
        {3, {0x0A, 0x01, 0x03}},
        {200, {0x0A, 0x02, 0x00, 0xC8}},
    };
    const Bytes noOperationLists = {0x30, 0x00};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        // A minimal datum is its version and an empty list of operation lists, for version 1 the
        // seven bytes 30 05 0A 01 01 30 00.
        const Bytes datum = Tlv(0x30, Cat({c.enumerated, noOperationLists}));
        // The datum sits in the data SEQUENCE, and that under context tag 3. For version 1 this
        // gives 30 0E, the version, then A3 09 30 07 and the seven datum bytes: 3 + 11 = 14, which
        // is 0E.
        const Bytes der = Tlv(0x30, Cat({c.enumerated, Tlv(0xA3, Tlv(0x30, datum))}));
        const QVT_HANDLE file = Decode(QVTOBJ_FILE, der);
        ASSERT_NE(file, 0u);
        DWORD version = 0;
        EXPECT_EQ(ff_->GetQVTObjectVersion(file, &version), S_OK);
        EXPECT_EQ(version, c.version);
        EXPECT_EQ(Encode(file, QVTOBJ_FILE), der);

        const QVT_HANDLE data = GetHandle(file, QVTFILE_DATA);
        QVT_HANDLE first = 0;
        ASSERT_EQ(Next(data, QVTDATA_DATUM, 0, first), S_OK);
        ASSERT_NE(first, 0u);
        // Without the reset, the file's version left in the variable could pass for the datum's.
        version = 0;
        EXPECT_EQ(ff_->GetQVTObjectVersion(first, &version), S_OK);
        EXPECT_EQ(version, c.version);

        // A datum of this version joins it; the file keeps its own version.
        const QVT_HANDLE added = Create(QVTOBJ_DATUM);
        // Adding after the first datum fixes the order, which the byte comparison below relies on.
        ASSERT_EQ(AddAfter(data, QVTDATA_DATUM, first, {added}), S_OK);
        const Bytes newDatum = {0x30, 0x05, 0x0A, 0x01, 0x02, 0x30, 0x00};
        EXPECT_EQ(Encode(file, QVTOBJ_FILE),
                  Tlv(0x30, Cat({c.enumerated, Tlv(0xA3, Tlv(0x30, Cat({datum, newDatum})))})));
        for (const QVT_HANDLE h : {added, first, data, file}) ff_->ReleaseQVTObject(h);
    }
}

// Containers nested inside datums (a datum holding a container holding a datum ...) are
// limited in depth, on the way in and on the way out.
Bytes NestedFile(int levels) {
    const Bytes version = {0x0A, 0x01, 0x02};
    const Bytes noOperationLists = {0x30, 0x00};
    // Level 0 is the bare five-byte file. Each pass puts the file so far under tag 5 of a datum,
    // and that datum into a new file, so the result holds levels + 1 files. NestedFile(1) is 23
    // bytes long: a 14-byte datum, 16 with the data SEQUENCE, 18 with tag A3, 21 with the version,
    // plus the outer header.
    Bytes file = Tlv(0x30, version);
    for (int i = 0; i < levels; ++i) {
        const Bytes datum = Tlv(0x30, Cat({version, Tlv(0xA5, file), noOperationLists}));
        file = Tlv(0x30, Cat({version, Tlv(0xA3, Tlv(0x30, datum))}));
    }
    return file;
}

TEST_F(ObjectTest, NestingIsLimitedInDepth) {
    // 32 levels are the last accepted and 33 the first refused, so the two calls pin the limit
    // from both sides.
    const Bytes allowed = NestedFile(32);
    const QVT_HANDLE file = Decode(QVTOBJ_FILE, allowed);
    EXPECT_EQ(Encode(file, QVTOBJ_FILE), allowed);

    Bytes deep = NestedFile(33);
    QVT_HANDLE h = 0;
    EXPECT_EQ(ff_->DecodeQVTObject(QVTOBJ_FILE, nullptr, deep.data(),
                                   static_cast<DWORD>(deep.size()), &h),
              QVT_E_ASN_DECODE);
    // Far past the limit, the answer has to be the same refusal as one level past it.
    Bytes hostile = NestedFile(300);
    EXPECT_EQ(ff_->DecodeQVTObject(QVTOBJ_FILE, nullptr, hostile.data(),
                                   static_cast<DWORD>(hostile.size()), &h),
              QVT_E_ASN_DECODE);
    EXPECT_EQ(h, 0u);

    // A tree built deeper than decoding accepts is not written.
    const QVT_HANDLE data = GetHandle(file, QVTFILE_DATA);
    QVT_HANDLE datum = 0;
    ASSERT_EQ(Next(data, QVTDATA_DATUM, 0, datum), S_OK);
    // The outermost datum already holds content at the full depth. Enveloping it puts one more
    // container in between, which takes the tree past 32.
    ASSERT_EQ(ff_->EnvelopQVTObject(datum), S_OK);
    BYTE* der = nullptr;
    DWORD size = 0;
    // On the way out, the limit shows as E_FAIL and not as the decoding code, and no buffer is
    // handed back.
    EXPECT_EQ(ff_->EncodeQVTObject(QVTOBJ_FILE, file, nullptr, &der, &size), E_FAIL);
    EXPECT_EQ(der, nullptr);
}

TEST_F(ObjectTest, TextsKeepTheirForm) {
    const QVT_HANDLE file = Create(QVTOBJ_FILE);
    // Two bytes for each character with the high byte first, the order a BMPString uses, so the
    // value can be stored as given.
    const Bytes unicode = {0x00, 'a', 0x00, 'b', 0x00, 'c'};
    ASSERT_EQ(Set(file, QVTFILE_FILENAME_UNICODE, unicode), S_OK);
    // The type goes in as a general request and comes back as the form held, so it has to be set
    // again before the next read.
    DWORD type = QVTFILE_FILENAME;
    Bytes out;
    ASSERT_EQ(Get(file, type, out), S_OK);
    EXPECT_EQ(out, unicode);
    EXPECT_EQ(type, QVTFILE_FILENAME_UNICODE);
    // The text is stored as a BMPString.
    EXPECT_TRUE(Contains(Encode(file, QVTOBJ_FILE), Cat({{0xA0, 0x08, 0x1E, 0x06}, unicode})));
    // Null clears.
    ASSERT_EQ(ff_->SetQVTObjectValues(file, QVTFILE_FILENAME_ANSI, nullptr, 0), S_OK);
    type = QVTFILE_FILENAME;
    EXPECT_EQ(Get(file, type, out), QVT_E_VALUE_NOT_SET);
    // A text setter cannot read, a reader cannot set, and bytes need a size.
    type = QVTFILE_FILENAME_ANSI;
    EXPECT_EQ(Get(file, type, out), QVT_E_VALUE_TYPE);
    EXPECT_EQ(SetText(file, QVTFILE_FILENAME, "x"), QVT_E_VALUE_TYPE);
    BYTE byte = 'x';
    // A pointer with size 0 is refused, unlike the null pointer above, which clears the value.
    EXPECT_EQ(ff_->SetQVTObjectValues(file, QVTFILE_FILENAME_ANSI, &byte, 0),
              QVT_E_INVALID_PARAMETER);
}

TEST_F(ObjectTest, DatumValuesByAlternative) {
    const QVT_HANDLE datum = Create(QVTOBJ_DATUM);
    ASSERT_EQ(Set(datum, QVTDATUM_VALUE_BYTES, B("signed bytes")), S_OK);

    // With no buffer only the alternative is reported, with the size of application data.
    DWORD type = QVTDATUM_VALUE;
    DWORD size = 0;
    // The request for the general type is replaced by the alternative found, and the size is that
    // of the 12 characters.
    EXPECT_EQ(ff_->GetQVTObjectValues(datum, &type, nullptr, &size), S_OK);
    EXPECT_EQ(type, QVTDATUM_VALUE_BYTES);
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(Get(datum, QVTDATUM_VALUE), B("signed bytes"));

    // Into a new temporary file, and into the caller's file.
    BYTE* name = nullptr;
    type = QVTDATUM_VALUE_FILE;
    ASSERT_EQ(ff_->GetQVTObjectValues(datum, &type, &name, &size), S_OK);
    EXPECT_EQ(type, QVTDATUM_VALUE_BYTES_FILE);
    const std::filesystem::path temp(reinterpret_cast<char*>(name));
    EXPECT_EQ(temp.filename().string().rfind("Zul", 0), 0u);
    EXPECT_EQ(ReadFile(temp), B("signed bytes"));
    std::filesystem::remove(temp);
    ff_->QVTFree(name);
    const std::string mine = (root_ / "mine.bin").string();
    name = reinterpret_cast<BYTE*>(const_cast<char*>(mine.c_str()));
    // The call before wrote the alternative it found into type, so the request has to be put back.
    type = QVTDATUM_VALUE_FILE;
    ASSERT_EQ(ff_->GetQVTObjectValues(datum, &type, &name, &size), S_OK);
    // The same pointer comes back. It belongs to the test's own string and must not go to QVTFree.
    EXPECT_EQ(name, reinterpret_cast<BYTE*>(const_cast<char*>(mine.c_str())));
    EXPECT_EQ(ReadFile(mine), B("signed bytes"));

    // Encrypted data: one SEQUENCE, kept as given.
    const Bytes eci = {0x30, 0x0F, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7,
                       0x0D, 0x01, 0x07, 0x01, 0x30, 0x02, 0x05, 0x00};
    // The outer length 0F covers an 11-byte identifier and a 4-byte SEQUENCE. Setting this
    // alternative replaces the bytes set before, since a datum holds one value.
    ASSERT_EQ(Set(datum, QVTDATUM_VALUE_ENCRYPTED, eci), S_OK);
    type = QVTDATUM_VALUE;
    Bytes out;
    ASSERT_EQ(Get(datum, type, out), S_OK);
    EXPECT_EQ(type, QVTDATUM_VALUE_ENCRYPTED);
    EXPECT_EQ(out, eci);
    // A complete element, but an OCTET STRING and not a SEQUENCE, so the tag alone is enough for
    // refusal.
    EXPECT_EQ(Set(datum, QVTDATUM_VALUE_ENCRYPTED, B("\x04\x01x")), QVT_E_ASN_DECODE);
    EXPECT_EQ(Set(datum, QVTDATUM_VALUE_COMPRESSED, B("x")), QVT_E_NOT_IMPLEMENTED);
    EXPECT_EQ(Get(datum, QVTDATUM_VALUE), eci);  // a failed write keeps the old value
}

TEST_F(ObjectTest, AValueFromAFileReadsItAndNeverDeletesIt) {
    const std::filesystem::path document = root_ / "document.txt";
    WriteFile(document, B("the document"));
    const QVT_HANDLE datum = Create(QVTOBJ_DATUM);
    const std::string path = document.string();
    ASSERT_EQ(ff_->SetQVTObjectValues(datum, QVTDATUM_VALUE_BYTES_FILE,
                                      reinterpret_cast<BYTE*>(const_cast<char*>(path.c_str())),
                                      static_cast<DWORD>(path.size())),
              S_OK);
    const Bytes der = Encode(datum, QVTOBJ_DATUM);
    // A1 0E is context tag 1 around 14 bytes: the OCTET STRING header 04 0C and the 12 characters
    // of the document.
    EXPECT_TRUE(Contains(der, Cat({{0xA1, 0x0E, 0x04, 0x0C}, B("the document")})));
    // Its size is the file's, read without the file's bytes.
    DWORD type = QVTDATUM_VALUE;
    DWORD size = 0;
    ASSERT_EQ(ff_->GetQVTObjectValues(datum, &type, nullptr, &size), S_OK);
    EXPECT_EQ(type, QVTDATUM_VALUE_BYTES);
    EXPECT_EQ(size, 12u);
    // Clearing the value and then releasing the datum are the two moments at which a file owned by
    // the object would go, so the document is read again after both.
    ASSERT_EQ(ff_->SetQVTObjectValues(datum, QVTDATUM_VALUE_BYTES, nullptr, 0), S_OK);
    ASSERT_EQ(ff_->ReleaseQVTObject(datum), S_OK);
    EXPECT_EQ(ReadFile(document), B("the document"));

    // A TBS value from a file: the file must be there and not empty.
    const QVT_HANDLE tbs = Create(QVTOBJ_TBS_VALUE);
    // The size 1 is not the length of the path; the call is still expected to succeed for a file
    // that exists and has content.
    ASSERT_EQ(ff_->SetQVTObjectValues(tbs, QVTTBS_VALUE_FILE,
                                      reinterpret_cast<BYTE*>(const_cast<char*>(path.c_str())), 1),
              S_OK);
    const std::string empty = (root_ / "empty").string();
    WriteFile(empty, Bytes{});
    EXPECT_EQ(ff_->SetQVTObjectValues(tbs, QVTTBS_VALUE_FILE,
                                      reinterpret_cast<BYTE*>(const_cast<char*>(empty.c_str())), 1),
              QVT_E_INVALID_PARAMETER);
    ASSERT_EQ(ff_->ReleaseQVTObject(tbs), S_OK);
    // Both files must outlast the object, the one accepted as well as the one refused.
    EXPECT_TRUE(std::filesystem::exists(document));
    EXPECT_TRUE(std::filesystem::exists(empty));
}

// A large value of a container read from its file stays in that file: reading the
// container makes no copy of it, its size is told without one, and only the value's file
// form (the caller's own file) is a copy. The value stays as it was read when the
// container file is replaced.
TEST_F(ObjectTest, ALargeValueReadFromAContainerFileIsCopiedOnlyWhenAskedFor) {
    Bytes content(200000);
    // Multiplying by 7 alone would repeat every 256 bytes; the added i / 251 shifts the pattern,
    // so misplaced data shows. Byte 0 is 0, while byte 256 is 1792 + 1, which leaves 1.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<BYTE>(i * 7 + i / 251);
    const std::filesystem::path document = root_ / "document.bin";
    WriteFile(document, content);
    const QVT_HANDLE file = Create(QVTOBJ_FILE);
    const QVT_HANDLE data = Create(QVTOBJ_DATA);
    QVT_HANDLE datum = Create(QVTOBJ_DATUM);
    const std::string path = document.string();
    ASSERT_EQ(ff_->SetQVTObjectValues(datum, QVTDATUM_VALUE_BYTES_FILE,
                                      reinterpret_cast<BYTE*>(const_cast<char*>(path.c_str())),
                                      static_cast<DWORD>(path.size() + 1)),
              S_OK);
    ASSERT_EQ(AddBefore(data, QVTDATA_DATUM, 0, {datum}), S_OK);
    ASSERT_EQ(SetHandle(file, QVTFILE_DATA, data), S_OK);
    const std::filesystem::path container = root_ / "document.bin.qvt";
    // The container is encoded in memory and written by the test itself, so this step needs no
    // temporary file.
    WriteFile(container, Encode(file, QVTOBJ_FILE));
    // Counts files starting with Zul anywhere below root_. That the count reaches 1 further down
    // shows that the object's temporary files do land there; otherwise the zeros would prove
    // nothing.
    auto zulFiles = [this]() {
        size_t n = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root_))
            n += entry.path().filename().string().rfind("Zul", 0) == 0 ? 1 : 0;
        return n;
    };
    ASSERT_EQ(zulFiles(), 0u);

    QVT_HANDLE back = 0;
    ASSERT_EQ(ff_->DecodeQVTObject(QVTOBJ_FILE, container.c_str(), nullptr, 0, &back), S_OK);
    EXPECT_EQ(zulFiles(), 0u);
    QVT_HANDLE read = 0;
    ASSERT_EQ(Next(GetHandle(back, QVTFILE_DATA), QVTDATA_DATUM, 0, read), S_OK);
    DWORD type = QVTDATUM_VALUE;
    DWORD size = 0;
    ASSERT_EQ(ff_->GetQVTObjectValues(read, &type, nullptr, &size), S_OK);
    EXPECT_EQ(size, content.size());

    BYTE* name = nullptr;
    type = QVTDATUM_VALUE_FILE;
    ASSERT_EQ(ff_->GetQVTObjectValues(read, &type, &name, &size), S_OK);
    // The one file is the copy just asked for. Neither decoding nor the size query before it added
    // another.
    EXPECT_EQ(zulFiles(), 1u);
    EXPECT_EQ(ReadFile(reinterpret_cast<char*>(name)), content);
    std::filesystem::remove(reinterpret_cast<char*>(name));
    ff_->QVTFree(name);

    const std::filesystem::path other = root_ / "other.qvt";
    WriteFile(other, Bytes(64, 0x30));
    // The rename puts 64 unrelated bytes under the container's path. A value fetched again by path
    // would now differ from content, so the read below shows that it is not.
    std::filesystem::rename(other, container);
    EXPECT_EQ(Get(read, QVTDATUM_VALUE), content);
    // Its range names the bytes in the file it was read from, renamed over as that is; a value
    // in a file of its own has none.
    type = QVTDATUM_VALUE_RANGE;
    BYTE* ranged = nullptr;
    // The result is a QVT_VALUE_RANGE structure in memory from the object, so it is freed with
    // QVTFree after the last use of range.
    ASSERT_EQ(ff_->GetQVTObjectValues(read, &type, &ranged, &size), S_OK);
    ASSERT_EQ(size, sizeof(QVT_VALUE_RANGE));
    const auto* range = reinterpret_cast<const QVT_VALUE_RANGE*>(ranged);
    ASSERT_EQ(range->qwLength, content.size());
    const Bytes whole = ReadFile(range->szFile);
    // Stops the test if the range reaches past the end of the file, since the comparison below
    // would then read beyond the buffer.
    ASSERT_GE(whole.size(), range->qwOffset + range->qwLength);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), whole.begin() + range->qwOffset));
    ff_->QVTFree(ranged);
    type = QVTDATUM_VALUE_RANGE;
    // datum took its value from document.bin, a file of its own and not part of a container, so it
    // has no range to name.
    EXPECT_EQ(ff_->GetQVTObjectValues(datum, &type, &ranged, &size), QVT_E_VALUE_NOT_SET);
    EXPECT_EQ(zulFiles(), 0u);
    EXPECT_EQ(ff_->ReleaseQVTObject(back), S_OK);
    EXPECT_EQ(zulFiles(), 0u);
}

TEST_F(ObjectTest, SectionsModifiedFlagAndVersions) {
    const QVT_HANDLE datum = Create(QVTOBJ_DATUM);
    const Bytes plain = Encode(datum, QVTOBJ_DATUM);
    // The version and the empty list of operation lists. The modified flag does not appear as long
    // as it is not set.
    EXPECT_EQ(plain, (Bytes{0x30, 0x05, 0x0A, 0x01, 0x02, 0x30, 0x00}));
    const BYTE one = 1;
    ASSERT_EQ(ff_->SetQVTObjectValues(datum, QVTDATUM_MODIFIED, const_cast<BYTE*>(&one), 1), S_OK);
    // The flag adds the BOOLEAN 01 01 FF, so the length grows from 5 to 8. The 1 passed in is
    // written as FF, the only form DER allows for true.
    EXPECT_EQ(Encode(datum, QVTOBJ_DATUM),
              (Bytes{0x30, 0x08, 0x0A, 0x01, 0x02, 0x30, 0x00, 0x01, 0x01, 0xFF}));
    // A flag missing from the encoding reads as 0 and not as a value that is not set.
    EXPECT_EQ(Get(Decode(QVTOBJ_DATUM, plain), QVTDATUM_MODIFIED), Bytes{0});

    // The description is stored with its terminating zero and read back with it.
    ASSERT_EQ(SetText(datum, QVTDATUM_SECTION_DESCRIPTION, "Page 1"), S_OK);
    ASSERT_EQ(Set(datum, QVTDATUM_SECTION_ID, B("\x01\x02")), S_OK);
    const Bytes der = Encode(datum, QVTOBJ_DATUM);
    // The text is a string of length 7, six characters and the zero. With its header that is 9
    // bytes, plus 4 for the identifier makes 0D, and the SEQUENCE header brings it to 0F under tag
    // 23.
    EXPECT_TRUE(Contains(der, Cat({{0xB7, 0x0F, 0x30, 0x0D, 0x13, 0x07},
                                   B("Page 1"),
                                   {0x00},
                                   {0x04, 0x02, 0x01, 0x02}})));
    const QVT_HANDLE back = Decode(QVTOBJ_DATUM, der);
    EXPECT_EQ(Get(back, QVTDATUM_SECTION_DESCRIPTION), Cat({B("Page 1"), {0x00}}));
    EXPECT_EQ(Get(back, QVTDATUM_SECTION_ID), B("\x01\x02"));

    DWORD version = 0;
    EXPECT_EQ(ff_->GetQVTObjectVersion(back, &version), S_OK);
    EXPECT_EQ(version, 2u);
    const QVT_HANDLE token = Create(QVTOBJ_EVENT_TOKEN);
    // An event token carries no version, so the question itself is refused for this kind.
    EXPECT_EQ(ff_->GetQVTObjectVersion(token, &version), QVT_E_UNEXPECTED_OBJECT);
}

// Every value type is read into a buffer and its size, so both must be given; only a
// datum's value (0x503) may be asked for its type alone.
TEST_F(ObjectTest, ReadingNeedsBothOutputs) {
    const std::pair<DWORD, DWORD> kReads[] = {
        {QVTOBJ_FILE, QVTFILE_FILENAME},
        {QVTOBJ_FILE, QVTFILE_POLICY},
        {QVTOBJ_FILE, QVTFILE_DATA},
        {QVTOBJ_FILE, QVTFILE_CERTS},
        {QVTOBJ_FILE, QVTFILE_APP_AUTH_ATTRS},
        {QVTOBJ_FILE, QVTFILE_CERT_STATUS_LIST},
        {QVTOBJ_OPERATION, QVTOP_VALUE},
        {QVTOBJ_DATUM, QVTDATUM_DESCRIPTION},
        {QVTOBJ_DATUM, QVTDATUM_VALUE_FILE},
        {QVTOBJ_DATUM, QVTDATUM_SECTION_ID},
        {QVTOBJ_DATUM, QVTDATUM_MODIFIED},
        {QVTOBJ_EVENT_TOKEN, QVTEVENT_TOKEN_VALUE},
        {QVTOBJ_CERT, QVTCERT_VALUE},
        {QVTOBJ_CERT_STATUS, QVTCERT_STATUS_VALUE},
        {QVTOBJ_AUTH_ATTR, QVTAUTH_ATTR_VALUES},
        {QVTOBJ_SIGNATURE, QVTSIGNATURE_DIGSIG},
        {QVTOBJ_APP_AUTH_ATTR, QVTAPPATTR_OID},
        {QVTOBJ_APP_AUTH_ATTR, QVTAPPATTR_VALUE},
    };
    for (const auto& [kind, valueType] : kReads) {
        // The object is new and holds no value, yet the expected code is the parameter one: the
        // outputs are checked before the value is looked for.
        const QVT_HANDLE h = Create(kind);
        BYTE* data = nullptr;
        DWORD size = 0;
        DWORD type = valueType;
        EXPECT_EQ(ff_->GetQVTObjectValues(h, &type, nullptr, &size), QVT_E_INVALID_PARAMETER)
            << std::hex << valueType;
        EXPECT_EQ(ff_->GetQVTObjectValues(h, &type, &data, nullptr), QVT_E_INVALID_PARAMETER)
            << std::hex << valueType;
        EXPECT_EQ(data, nullptr);
    }
    const QVT_HANDLE datum = Create(QVTOBJ_DATUM);
    DWORD type = QVTDATUM_VALUE;
    // Here a missing size is no error, so the answer is about the value itself: not set at first,
    // and its type once there is one.
    EXPECT_EQ(ff_->GetQVTObjectValues(datum, &type, nullptr, nullptr), QVT_E_VALUE_NOT_SET);
    ASSERT_EQ(Set(datum, QVTDATUM_VALUE_BYTES, B("v")), S_OK);
    EXPECT_EQ(ff_->GetQVTObjectValues(datum, &type, nullptr, nullptr), S_OK);
    EXPECT_EQ(type, QVTDATUM_VALUE_BYTES);
}

// Only a datum is enveloped; any other kind is refused as such, whether or not it holds a
// value yet.
TEST_F(ObjectTest, EnvelopingTakesOnlyADatum) {
    for (DWORD kind :
         {QVTOBJ_DATA, QVTOBJ_EVENT_TOKEN, QVTOBJ_CERT, QVTOBJ_FILE, QVTOBJ_OPERATION}) {
        // These objects hold no value, so the code for the wrong kind has to come before any
        // complaint about missing content.
        EXPECT_EQ(ff_->EnvelopQVTObject(Create(kind)), QVT_E_UNEXPECTED_OBJECT) << std::hex << kind;
    }
    // Handle 0 names no object, so this is a parameter error and not a wrong kind.
    EXPECT_EQ(ff_->EnvelopQVTObject(0), QVT_E_INVALID_PARAMETER);
}

// An event token holds one SEQUENCE element; anything else is refused and the old value
// stays.
TEST_F(ObjectTest, AnEventTokenIsASequence) {
    const QVT_HANDLE token = Create(QVTOBJ_EVENT_TOKEN);
    const Bytes sequence = {0x30, 0x06, 0x04, 0x01, 0x01, 0x04, 0x01, 0x02};
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // The first two are complete elements with the wrong tag. The third promises 5 bytes and has
    // 1, and the last has a tag byte with no length after it.
    const Case refused[] = {
        {"an octet string", {0x04, 0x01, 'x'}},
        {"a set", {0x31, 0x03, 0x02, 0x01, 0x05}},
        {"a truncated sequence", {0x30, 0x05, 0x04}},
        {"no element", {0xFF}},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(Set(token, QVTEVENT_TOKEN_VALUE, c.bytes), QVT_E_ASN_DECODE) << c.what;
    }
    DWORD type = QVTEVENT_TOKEN_VALUE;
    Bytes out;
    // None of the four refusals may have left anything in the token. The later refusal covers the
    // other case, where a value is already there.
    EXPECT_EQ(Get(token, type, out), QVT_E_VALUE_NOT_SET);
    ASSERT_EQ(Set(token, QVTEVENT_TOKEN_VALUE, sequence), S_OK);
    EXPECT_EQ(Set(token, QVTEVENT_TOKEN_VALUE, refused[0].bytes), QVT_E_ASN_DECODE);
    EXPECT_EQ(Get(token, QVTEVENT_TOKEN_VALUE), sequence);
}

TEST_F(ObjectTest, OperationsAttributesAndApplicationAttributes) {
    // An operation's value and type.
    const QVT_HANDLE op = Create(QVTOBJ_OPERATION);
    const Bytes token = {0x30, 0x03, 0x02, 0x01, 0x07};
    // The value type passed to the setter also becomes the operation's type, and reading through
    // QVTOP_VALUE reports it back.
    ASSERT_EQ(Set(op, QVTOPLIST_OP_461, token), S_OK);
    DWORD type = QVTOP_VALUE;
    Bytes out;
    ASSERT_EQ(Get(op, type, out), S_OK);
    EXPECT_EQ(out, token);
    EXPECT_EQ(type, QVTOPLIST_OP_461);
    // This operation type is refused with the version code, not with the one for an unsuitable
    // value type.
    EXPECT_EQ(Set(op, QVTOPLIST_OP_441, token), QVT_E_VERSION);

    // An authenticated attribute with two values.
    const QVT_HANDLE attr = Create(QVTOBJ_AUTH_ATTR);
    // Each value is a whole element, tag 17 and length 0D followed by 13 characters, and the list
    // keeps them as separate blobs in the order given.
    const Bytes t1 = Cat({{0x17, 0x0D}, B("070619140509Z")});
    const Bytes t2 = Cat({{0x17, 0x0D}, B("080619140509Z")});
    ASSERT_EQ(SetBlobs(attr, 0x921, {t1, t2}), S_OK);
    type = QVTAUTH_ATTR_VALUES;
    const std::vector<Bytes> values = GetBlobs(attr, type);
    EXPECT_EQ(values, (std::vector<Bytes>{t1, t2}));
    EXPECT_EQ(type, 0x921u);
    EXPECT_EQ(SetBlobs(attr, 0xA11, {t1}), QVT_E_VALUE_TYPE);  // emailAddress is unauthenticated

    // An application attribute: the identifier changes, the value stays.
    const QVT_HANDLE app = Create(QVTOBJ_APP_AUTH_ATTR);
    ASSERT_EQ(Set(app, QVTAPPATTR_VALUE, B("value")), S_OK);
    ASSERT_EQ(SetText(app, QVTAPPATTR_OID, "1.2.3.4"), S_OK);
    EXPECT_EQ(Get(app, QVTAPPATTR_OID), Cat({B("1.2.3.4"), {0}}));
    // The text replaces the OID as the identifier, since the attribute holds one or the other.
    // Reading the OID afterwards therefore finds nothing.
    ASSERT_EQ(Set(app, 0xD21, {0x00, 'i', 0x00, 'd'}), S_OK);
    type = QVTAPPATTR_STRING;
    ASSERT_EQ(Get(app, type, out), S_OK);
    EXPECT_EQ(type, 0xD21u);
    EXPECT_EQ(Get(app, QVTAPPATTR_VALUE), B("value"));
    type = QVTAPPATTR_OID;
    EXPECT_EQ(Get(app, type, out), QVT_E_VALUE_NOT_SET);
    // The identifier takes 8 bytes, A1 06 1E 04 and two characters of two bytes each, and the
    // value 7, so the SEQUENCE length is 15, or 0F.
    EXPECT_EQ(
        Encode(app, QVTOBJ_APP_AUTH_ATTR),
        Cat({{0x30, 0x0F, 0xA1, 0x06, 0x1E, 0x04, 0x00, 'i', 0x00, 'd', 0x04, 0x05}, B("value")}));
    // Application attributes are not released by handle; the object frees them at the end.
    EXPECT_EQ(ff_->ReleaseQVTObject(app), QVT_E_INVALID_OBJECT_TYPE);
}

TEST_F(ObjectTest, CertificatesAreStoredOnceAndStatusesAppend) {
    const QVT_HANDLE file = Create(QVTOBJ_FILE);
    const Bytes c1 = {0x30, 0x03, 0x02, 0x01, 0x01};
    const Bytes c2 = {0x30, 0x03, 0x02, 0x01, 0x02};
    ASSERT_EQ(SetBlobs(file, QVTFILE_CERTS, {c1, c1, c2}), S_OK);
    // A second set adds to the list and does not replace it. c2 is already there, so the list
    // stays at two entries.
    ASSERT_EQ(SetBlobs(file, QVTFILE_CERTS, {c2}), S_OK);
    DWORD type = QVTFILE_CERTS;
    EXPECT_EQ(GetBlobs(file, type), (std::vector<Bytes>{c1, c2}));

    // One certificate object equal to one in the list: a success code, nothing linked.
    const QVT_HANDLE cert = Create(QVTOBJ_CERT);
    ASSERT_EQ(Set(cert, QVTCERT_VALUE, c1), S_OK);
    // QVT_S_CERT_PRESENT is a success code, so a caller that checks only for failure would not
    // notice that the certificate was not linked.
    EXPECT_EQ(AddBefore(file, QVTFILE_CERT, 0, {cert}), QVT_S_CERT_PRESENT);
    EXPECT_EQ(ff_->ReleaseQVTObject(cert), S_OK);  // still the client's

    // Statuses: an OCSP response, a CRL and a CAM response (stored, never read).
    const Bytes ocsp = {0x30, 0x05, 0x06, 0x01, 0x01, 0x04, 0x00};
    // Context tags 0, 1 and 2 tell the three kinds of status apart, and reading the list back must
    // keep both tags and order.
    const Bytes list =
        Tlv(0x30, Cat({Tlv(0xA0, ocsp), {0xA1, 0x02, 0x04, 0x00}, {0xA2, 0x03, 0x04, 0x01, 0x43}}));
    ASSERT_EQ(Set(file, QVTFILE_CERT_STATUS_LIST, list), S_OK);
    EXPECT_EQ(Get(file, QVTFILE_CERT_STATUS_LIST), list);
    QVT_HANDLE status = 0;
    ASSERT_EQ(Next(file, QVTFILE_CERT_STATUS, 0, status), S_OK);
    type = QVTCERT_STATUS_VALUE;
    Bytes out;
    ASSERT_EQ(Get(status, type, out), S_OK);
    EXPECT_EQ(type, QVTCERT_STATUS_OCSP);
    EXPECT_EQ(out, ocsp);
    // status goes in as the previous member and comes out as the next one, so the two calls step
    // from the first entry to the third.
    ASSERT_EQ(Next(file, QVTFILE_CERT_STATUS, status, status, true), S_OK);
    ASSERT_EQ(Next(file, QVTFILE_CERT_STATUS, status, status, true), S_OK);
    type = QVTCERT_STATUS_VALUE;
    // The value of the third kind cannot be read, yet its bytes must still pass through encoding
    // and decoding unchanged, as the lines below check.
    EXPECT_EQ(Get(status, type, out), QVT_E_UNEXPECTED_OBJECT);
    const Bytes der = Encode(file, QVTOBJ_FILE);
    EXPECT_EQ(Encode(Decode(QVTOBJ_FILE, der), QVTOBJ_FILE), der);
}

TEST_F(ObjectTest, HandlesAreTheProcesssAndDieWhenReleasedThroughAnyObject) {
    IQVTFileMgmt* other = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_QVTFileMgmt, nullptr, CLSCTX_INPROC_SERVER, IID_IQVTFileMgmt,
                               reinterpret_cast<void**>(&other)),
              S_OK);
    // A file made by the other object, filled through this one and read back through both.
    QVT_HANDLE foreign = 0;
    ASSERT_EQ(other->CreateQVTObject(QVTOBJ_FILE, 2, &foreign), S_OK);
    const QVT_HANDLE mine = Create(QVTOBJ_FILE);
    EXPECT_NE(mine, foreign);
    // Handles are nonzero multiples of 4 below 0x80000000, so they stay positive when held in a
    // signed 32-bit number.
    for (QVT_HANDLE h : {mine, foreign}) EXPECT_TRUE(h % 4 == 0 && h != 0 && h < 0x80000000u) << h;
    DWORD version = 0;
    EXPECT_EQ(ff_->GetQVTObjectVersion(foreign, &version), S_OK);
    EXPECT_EQ(version, 2u);
    QVT_HANDLE data = 0;
    ASSERT_EQ(other->CreateQVTObject(QVTOBJ_DATA, 2, &data), S_OK);
    QVT_HANDLE datum = Create(QVTOBJ_DATUM);
    ASSERT_EQ(SetText(datum, QVTDATUM_TYPE_ANSI, "shared"), S_OK);
    // The datum comes from this object and the data from the other, so linking works across
    // objects.
    ASSERT_EQ(ff_->AddAfterQVTObject(data, QVTDATA_DATUM, 0, &datum, 1), S_OK);
    QVT_HANDLE member = 0;
    ASSERT_EQ(other->EnumerateQVTObjects(data, QVTDATA_DATUM, 0, &member, 0), S_OK);
    // member and datum are two handles to one object. Releasing member below leaves datum valid,
    // and it is released on its own later.
    EXPECT_EQ(ff_->IsSameQVTObjects(member, datum), S_OK);
    ASSERT_EQ(SetText(foreign, QVTFILE_FILENAME_ANSI, "theirs"), S_OK);
    EXPECT_EQ(Encode(foreign, QVTOBJ_FILE), Encode(foreign, QVTOBJ_FILE));

    // Released through one object, a handle names nothing in either.
    ASSERT_EQ(ff_->ReleaseQVTObject(member), S_OK);
    EXPECT_EQ(other->ReleaseQVTObject(member), QVT_E_INVALID_PARAMETER);
    // mine was made through ff_ and is released through the other object, the opposite of the
    // usual pairing.
    ASSERT_EQ(other->ReleaseQVTObject(mine), S_OK);
    EXPECT_EQ(ff_->GetQVTObjectVersion(mine, &version), QVT_E_INVALID_PARAMETER);
    EXPECT_EQ(other->GetQVTObjectVersion(mine, &version), QVT_E_INVALID_PARAMETER);

    // The other object goes with its file still open: it frees what its handles owned, and
    // they name nothing from then on. Handles this object made stay.
    const QVT_HANDLE kept = Create(QVTOBJ_FILE);
    ASSERT_EQ(ff_->ReleaseQVTObject(datum), S_OK);
    other->Release();
    EXPECT_EQ(ff_->GetQVTObjectVersion(foreign, &version), QVT_E_INVALID_PARAMETER);
    EXPECT_EQ(ff_->ReleaseQVTObject(foreign), QVT_E_INVALID_PARAMETER);
    EXPECT_EQ(ff_->GetQVTObjectVersion(kept, &version), S_OK);

    const QVT_HANDLE file = Create(QVTOBJ_FILE);
    ASSERT_EQ(ff_->ReleaseQVTObject(file), S_OK);
    // A second release of the same handle must be refused as a wrong parameter, and so must a
    // write through it.
    EXPECT_EQ(ff_->ReleaseQVTObject(file), QVT_E_INVALID_PARAMETER);
    EXPECT_EQ(SetText(file, QVTFILE_FILENAME_ANSI, "x"), QVT_E_INVALID_PARAMETER);
    EXPECT_EQ(ff_->ReleaseQVTObject(0), QVT_E_INVALID_PARAMETER);

    // Objects left open when the client lets go are freed with the object (LeakSanitizer).
    const QVT_HANDLE open = Create(QVTOBJ_FILE);
    ASSERT_EQ(SetText(open, QVTFILE_FILENAME_ANSI, "left open"), S_OK);
    Create(QVTOBJ_APP_AUTH_ATTR);
    Create(QVTOBJ_CERT_STATUS);
}

TEST_F(ObjectTest, FormatsItsOwnCodes) {
    // The texts are compared character by character, so a change of wording in the object has to
    // be repeated here.
    const struct {
        HRESULT code;
        const char* text;
    } cases[] = {
        {QVT_E_INVALID_PREVIOUS, "Invalid previous object"},
        {QVT_E_VALUE_NOT_SET, "The value requested is not set"},
        {QVT_E_ALREADY_MEMBER,
         "The object is already a member of an object, it can't be added to some other object"},
        {QVT_E_INVALID_PARAMETER, "Atleast one of the parameters passed is not valid"},
        {QVT_E_ASN_CONVERSION, "Error occured in ASN Conversion routine, Bad data"},
        {QVT_E_INVALID_OID, "The OID passed is not valid"},
        {QVT_E_EMPTY_DATA, "Can't format the error code"},
        {QVT_E_NOT_SAME, "Can't format the error code"},
        {static_cast<HRESULT>(0x80049006), "Can't format the error code"},
        {E_FAIL, "Can't format the error code"},
    };
    for (const auto& c : cases) {
        char* text = nullptr;
        // Codes without a text of their own still give S_OK and the general sentence; only a
        // missing output pointer makes the call fail.
        ASSERT_EQ(ff_->FormatQVTError(c.code, &text), S_OK);
        EXPECT_STREQ(text, c.text) << std::hex << c.code;
        ff_->QVTFree(reinterpret_cast<BYTE*>(text));
    }
    EXPECT_EQ(ff_->FormatQVTError(E_FAIL, nullptr), QVT_E_INVALID_PARAMETER);
}

TEST_F(ObjectTest, OneObjectServesSeveralThreads) {
    const QVT_HANDLE data = Create(QVTOBJ_DATA);
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value, because the loop changes it while the threads run; data is
        // shared by reference and outlives them, as they are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                QVT_HANDLE datum = 0;
                // A failing ASSERT in here leaves only the lambda, so that thread stops early and
                // the count at the end comes out short as well.
                ASSERT_EQ(ff_->CreateQVTObject(QVTOBJ_DATUM, 2, &datum), S_OK);
                const std::string label(1, static_cast<char>('a' + t));
                ASSERT_EQ(SetText(datum, QVTDATUM_TYPE_ANSI, label), S_OK);
                ASSERT_EQ(ff_->AddAfterQVTObject(data, QVTDATA_DATUM, 0, &datum, 1), S_OK);
                // This releases the thread's handle and not the member, which stays in data and is
                // counted at the end.
                ASSERT_EQ(ff_->ReleaseQVTObject(datum), S_OK);
            }
        });
    }
    // Joining comes before the count, so the last additions are in. A thread still joinable when
    // destroyed would end the process.
    for (auto& thread : threads) thread.join();
    // 4 threads with 50 datums each make 200. The order in which the threads get their turns is
    // not fixed, so only the number is checked.
    EXPECT_EQ(Order(data).size(), 200u);
}

}  // namespace
}  // namespace qvtff_test
