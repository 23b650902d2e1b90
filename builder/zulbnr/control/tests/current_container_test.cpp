// The container a host keeps in the signing control between calls, driven through IDispatch
// as a host drives it: set from a file or bytes and read back, the data of its sections, its
// sub-sections, the signer's name and image read without verifying; the handwritten-signature
// data of signers handed out as files; and single-section containers merged into one. The
// containers are signed through the control with the CryptoAPI family's signer, a live
// signature coming from the stand-in of the capture object.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ContainerSigning.h"
#include "SignerCallbackFixture.h"
#include "com/guid.h"
#include "engine/ContainerOwners.h"
#include "engine/CurrentContainer.h"
#include "engine/MergeContainers.h"
#include "engine/SigDataExtraction.h"
#include "engine/SignatureData.h"
#include "esig/IKqESig.h"
#include "testing/CapiSigner.h"
#include "testing/CryptoApiFamily.h"
#include "testing/Files.h"
#include "testing/Registry.h"
#include "testing/Servers.h"
#include "testing/Tool.h"
#include "ui/testing/scripted_test.h"
#include "zulbnr/Dnrapi.h"

namespace qvt::zulbnr::test {
namespace {

namespace fs = std::filesystem;
using engine::Handle;
using engine::ObjectBytes;

// The values with the top bit set are failures. Their hexadecimal literals are unsigned and have
// to be cast to the signed HRESULT, so that a check such as "less than zero" sees them as
// negative.
constexpr HRESULT kDecodeFailed = static_cast<HRESULT>(0x80046801);
constexpr HRESULT kInconsistentState = static_cast<HRESULT>(0x80046824);
constexpr HRESULT kSectionAbsent = static_cast<HRESULT>(0x80046825);
// A success code: the top bit is clear, so SUCCEEDED holds for it as it does for S_OK. The tests
// compare for equality, because that difference tells a new datum from an overwritten one.
constexpr HRESULT kSectionCreated = 0x00046808;
constexpr HRESULT kNoLiveSignature = static_cast<HRESULT>(0x80046813);
constexpr HRESULT kPolicyNoBitmap = static_cast<HRESULT>(0x80046811);
constexpr HRESULT kPreferenceNoBitmap = static_cast<HRESULT>(0x80046812);
constexpr HRESULT kInvalidArgument = static_cast<HRESULT>(0x80046814);
constexpr HRESULT kMultiplePolicies = static_cast<HRESULT>(0x80046820);
constexpr HRESULT kMultipleDatums = static_cast<HRESULT>(0x80046821);
// The Win32 error 29 (0x1D, a write fault) in its HRESULT form.
constexpr HRESULT kWriteFault = static_cast<HRESULT>(0x8007001D);
// Positive, so a sign check would not take it for a failure. The result has to be compared with
// this value.
constexpr LONG kNoImage = 18;

// The signing helpers both sign these bytes, so a later verification of one of their containers
// must be given the same value.
const std::string kValue = "The deed, as both parties signed it.";

// Three pen points in a 120 x 60 box drawn into 250 x 100, in the flat form the capture
// object answers (28-byte head with the count at bytes 26-27, 8 bytes a point, 4 filler bytes).
std::string FlatStrokes() {
    // All zero at first, so a field below is set by its low byte alone and its higher bytes stay
    // zero.
    std::string flat(28, '\0');
    flat[8] = 120;
    flat[12] = 60;
    flat[20] = 1;
    // 250 does not fit a signed char, hence the cast. The stored byte is 0xFA and the next one is
    // zero, so a little-endian reader gets 250.
    flat[22] = static_cast<char>(250);
    flat[24] = 100;
    flat[26] = 3;
    // A point is x and y as little-endian 16-bit words, then a byte that is 0 where a stroke
    // begins and 1 where it goes on, then three zero bytes. Read so, the rows give (1,2) beginning
    // a stroke, then (30,20) and (60,40) continuing it.
    const char points[] = {1, 0, 2, 0, 0,  0, 0,  0, 30, 0, 20, 0,
                           1, 0, 0, 0, 60, 0, 40, 0, 1,  0, 0,  0};
    // The length is given because the data holds zero bytes; as a C string it would end after its
    // first byte. With the filler the result is 28 + 3 * 8 + 4 = 56 bytes, the size the tests
    // expect of a strokes file.
    flat.append(points, sizeof points);
    flat.append(4, '\0');
    return flat;
}

// The same three points with the second one elsewhere: another signer's strokes.
std::string OtherStrokes() {
    std::string flat = FlatStrokes();
    // The second point starts at 28 + 8. Its x goes from 30 to 50 and its y, two bytes on, from 20
    // to 35. Count and length stay as they were, so the two records can be told apart by their
    // point bytes but not by their size.
    flat[28 + 8] = 50;
    flat[28 + 10] = 35;
    return flat;
}

// A VARIANT holding VT_ARRAY | VT_BSTR of byte strings.
com::Variant ByteStrings(const std::vector<std::string>& strings) {
    com::Variant out;
    out.vt = VT_ARRAY | VT_BSTR;
    // An empty list gives a valid array of no elements, not a null array; the merge tests pass one
    // for missing descriptions.
    out.parray = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(strings.size()));
    for (LONG i = 0; i < static_cast<LONG>(strings.size()); ++i) {
        const std::string& s = strings[static_cast<size_t>(i)];
        BSTR element = com::AllocBstrFromBytes(s.data(), s.size());
        // The array stores its own copy of the string, so the local one is freed right after. For
        // a BSTR the function takes the string pointer itself, not its address.
        SafeArrayPutElement(out.parray, &i, element);
        SysFreeString(element);
    }
    return out;
}

// The BSTRs of a VT_ARRAY | VT_BSTR, byte strings or texts; nullopt for a null element.
std::vector<std::optional<std::string>> Strings(const VARIANT& array, bool texts = false) {
    std::vector<std::optional<std::string>> out;
    EXPECT_EQ(array.vt, VT_ARRAY | VT_BSTR);
    // EXPECT_EQ records the failure but goes on, so this return is what keeps a VARIANT of another
    // type from being read as an array.
    if (array.vt != (VT_ARRAY | VT_BSTR)) return out;
    // These bounds describe an empty array, so the loop does not run if the bounds cannot be read.
    LONG low = 0, high = -1;
    SafeArrayGetLBound(array.parray, 1, &low);
    SafeArrayGetUBound(array.parray, 1, &high);
    for (LONG i = low; i <= high; ++i) {
        BSTR element = nullptr;
        SafeArrayGetElement(array.parray, &i, &element);
        // A null element and an empty string are kept apart on purpose: an absent section is
        // reported as null, while a datum without an identifier is listed as an empty string.
        if (element == nullptr) {
            out.push_back(std::nullopt);
        } else {
            out.push_back(texts ? com::BstrToUtf8(element) : com::BstrBytes(element));
        }
        // The element is a copy that belongs to the caller. Freeing a null BSTR does nothing, so
        // both branches may end here.
        SysFreeString(element);
    }
    return out;
}

// Reads a one-dimensional array of plain values. T must have the size of the element type vt, as
// SafeArrayGetElement writes that many bytes into it: LONG goes with VT_I4 and VARIANT_BOOL with
// VT_BOOL. A VARIANT of another type fails the test and gives an empty vector.
template <class T>
std::vector<T> Scalars(const VARIANT& array, VARTYPE vt) {
    std::vector<T> out;
    EXPECT_EQ(array.vt, VT_ARRAY | vt);
    if (array.vt != (VT_ARRAY | vt)) return out;
    LONG low = 0, high = -1;
    SafeArrayGetLBound(array.parray, 1, &low);
    SafeArrayGetUBound(array.parray, 1, &high);
    for (LONG i = low; i <= high; ++i) {
        T element{};
        SafeArrayGetElement(array.parray, &i, &element);
        out.push_back(element);
    }
    return out;
}

// The temporary "Zul" files of the test's temporary folder.
std::vector<fs::path> ZulFiles() {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(std::getenv("TMPDIR"))) {
        // Searching backwards from position 0 can match at the start of the name and nowhere else,
        // so this is a test for the prefix.
        if (entry.path().filename().string().rfind("Zul", 0) == 0) found.push_back(entry.path());
    }
    return found;
}

// The fixture joins a scripted user interface with a host that drives the control. A test signs
// containers with the helpers below, hands them to the control through Call, and inspects the
// results through files_, the object interface. Handles gained on the way are gathered in
// handles_. A helper that uses EXPECT carries on after a failure, so its result may then be empty
// or zero.
class CurrentContainerTest : public qvt::ui::testing::ScriptedTest, public SigningHost {
protected:
    // The base comes first, and the signer and the host get their places under the scratch folder
    // before the instances are created. A failed ASSERT here ends the setup and the test body is
    // skipped, but TearDown still runs.
    void SetUp() override {
        ScriptedTest::SetUp();
        ASSERT_EQ(qvt::test::AdmitCryptoApiProviders(), S_OK);
        signer_ = qvt::test::MakeCapiSigner(scratch_.Path() / "signer");
        SetUpHost(scratch_.Path());
        ASSERT_EQ(util_.CreateInstances(), S_OK);
        strokes_ = scratch_.Path() / "strokes.lin";
        qvt::test::WriteFile(strokes_, FlatStrokes());
    }
    // Undoes SetUp in reverse order, the base last.
    void TearDown() override {
        util_.Release();
        TearDownHost();
        ScriptedTest::TearDown();
    }

    // The stand-in answers the capture object's class from here on.
    void RegisterCapture() {
        // Calling this again is allowed: emplace destroys the key held before and then creates it
        // anew, which happens whenever one test makes several live signatures. The key lasts as
        // long as the fixture unless it is replaced.
        capture_.emplace(HKEY_CLASSES_ROOT,
                         "CLSID\\" + com::GuidToString(CLSID_KqESig) + "\\InprocServer32",
                         qvt::test::ScopedKey::Mode::Create);
        ASSERT_EQ(capture_->Error(), ERROR_SUCCESS);
        const std::string path = CAPTURE_DOUBLE;
        // The size counts the terminating null, which belongs to REG_SZ data. COM takes the path
        // of an in-process server from this key when the class is created.
        ASSERT_EQ(
            RegSetValueEx(*capture_, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                          static_cast<DWORD>(path.size() + 1)),
            S_OK);
    }

    // Makes a section pending for later calls. The identifier travels as a byte string by
    // reference, and `bytes` owns it until the call is over. The description is given as text.
    LONG SetSection(const std::string& id, const char* description) {
        com::Bstr bytes = com::Bstr::FromBytes(id.data(), id.size());
        BSTR raw = bytes.get();
        return Call(dispid::setSectionIdentifier, &raw, description);
    }

    // The presets of the next signature: the signer, no page, and either silence or a live
    // signature that the stand-in captures (a capture is never made silently).
    void Preset(bool live) {
        // Neither branch takes back what the other sets, so the state has to be cleared before
        // switching: a silent mode left from an earlier signature would rule out the capture.
        if (live) {
            RegisterCapture();
            EXPECT_EQ(Call(dispid::setBitmapFileType, 1), S_OK);
        } else {
            EXPECT_EQ(Call(dispid::setSilentMode, TRUE), S_OK);
        }
        EXPECT_EQ(SetKeyCert(signer_.certDer), S_OK);
        SetPreferenceMode(0);
    }

    // The container signed through signQVTFileBlob over kValue, in the section when given.
    std::string SignBlob(const std::string& container, bool live, const char* section = nullptr) {
        const qvt::test::ScopedEnv strokes("CAPTURE_DOUBLE_STROKES", strokes_.string());
        // Clearing comes before the presets and the section, as it would otherwise wipe them.
        EXPECT_EQ(Call(dispid::clearState), S_OK);
        Preset(live);
        if (section != nullptr) {
            EXPECT_EQ(SetSection(section, "Section"), S_OK);
        }
        // The container goes in and comes out through the same VARIANT: the call replaces the
        // bytes given with the signed container, which is read from it at the end.
        com::Variant blob;
        blob.vt = VT_BSTR;
        blob.bstrVal = com::AllocBstrFromBytes(container.data(), container.size());
        com::Bstr value = com::Bstr::FromBytes(kValue.data(), kValue.size());
        BSTR rawValue = value.get();
        com::Variant description;
        EXPECT_EQ(Call(dispid::signQVTFileBlob, &blob, &rawValue, "Deed", &description, 0), S_OK)
            << com::BstrToUtf8(description.bstrVal);
        return com::BstrBytes(blob.bstrVal);
    }

    // The container signed over kValue by policy enforcement with the control as the caller,
    // in its first datum or in a new datum of `section`, the signature carrying the signer
    // identifier `signerId` (none when empty), with a live signature when `live`.
    std::string SignWith(const std::string& container, const std::string& signerId, bool live,
                         const char* section = nullptr) {
        // Works on decoded objects instead of the control's blob method: decode, choose or add a
        // datum, sign it through enforcement_, encode the file again. Feeding the result back in
        // adds a further signature, which is how the tests get several signers on one datum.
        const qvt::test::ScopedEnv strokes("CAPTURE_DOUBLE_STROKES", strokes_.string());
        EXPECT_EQ(Call(dispid::clearState), S_OK);
        Preset(live);
        const QVT_HANDLE file = DecodeFile(container);
        const QVT_HANDLE data = DataOf(file, QVTFILE_DATA);
        QVT_HANDLE datum = 0;
        if (section != nullptr) {
            datum = AddDatum(data, section);
        } else {
            EXPECT_EQ(files_->EnumerateQVTObjects(data, QVTDATA_DATUM, 0, &datum, 0), S_OK);
            handles_.push_back(datum);
        }
        // Signing takes the datum by address and may put another handle in its place. The handle
        // given is already in handles_, so the value is kept here and a handle is added after the
        // call only if it differs. Otherwise the same one would be listed twice.
        const QVT_HANDLE given = datum;
        std::string value = kValue;
        ZUL_DATA_BLOB blob{static_cast<DWORD>(value.size()), reinterpret_cast<BYTE*>(value.data())};
        // A writable copy, because the attributes take a plain char pointer. It has to live until
        // the signing call returns, as the attributes point into it.
        std::string id = signerId;
        polenf::_SignatureAttributes3_1 attributes{};
        // An empty identifier is passed as null, so that the signature carries none instead of an
        // empty one.
        attributes.lpSignerID = id.empty() ? nullptr : id.data();
        QVT_HANDLE element = 0;
        BSTR description = nullptr;
        const HRESULT hr = enforcement_->Sign3_1(1, polenf::QVTPOLENF_ONERR_STOP, file, &datum,
                                                 &blob, nullptr, 0, "Deed", controlObject_.get(),
                                                 25, &attributes, &element, &description);
        EXPECT_EQ(hr, S_OK) << com::BstrToUtf8(description);
        SysFreeString(description);
        // The new element is not needed by the callers, so it is released at once and not gathered
        // with the others.
        if (element != 0) files_->ReleaseQVTObject(element);
        if (datum != given) handles_.push_back(datum);
        return Encode(file);
    }

    // Makes the container current. The local string owns the bytes for the length of the call, and
    // the control's result is returned unchecked so that tests can expect failures too.
    LONG SetBlob(const std::string& container) {
        com::Bstr bytes = com::Bstr::FromBytes(container.data(), container.size());
        BSTR raw = bytes.get();
        return Call(dispid::setQVTFileBlob, &raw);
    }
    // getQVTFileBlob: its result and bytes.
    std::pair<LONG, std::string> GetBlob() {
        com::Bstr out;
        // Null before the call, so a call that sets nothing leaves nothing to free. A string that
        // does come back is owned from the Attach on.
        BSTR raw = nullptr;
        const LONG hr = Call(dispid::getQVTFileBlob, &raw);
        out = com::Bstr::Attach(raw);
        return {hr, com::BstrBytes(out.get())};
    }

    // A value read from a decoded object: the bytes, or nullopt when not set.
    std::optional<std::string> Value(QVT_HANDLE object, DWORD selector, DWORD* kind = nullptr) {
        ObjectBytes read(files_.get());
        // The selector goes in and the kind actually found comes out. Asking for QVTDATUM_VALUE on
        // a datum that holds bytes, for instance, answers QVTDATUM_VALUE_BYTES.
        DWORD type = selector;
        // Any failure counts as "not set" here, so a test that expects nullopt does not tell a
        // missing value from another read error.
        if (FAILED(read.Read(object, &type))) return std::nullopt;
        if (kind != nullptr) *kind = type;
        // The bytes are copied, since the buffer belongs to `read` and ends with this function.
        return std::string(reinterpret_cast<const char*>(read.Bytes().data()), read.Bytes().size());
    }

    // The encoding of a container file object.
    std::string Encode(QVT_HANDLE file) {
        ObjectBytes encoded(files_.get());
        EXPECT_EQ(encoded.EncodeFile(file), S_OK);
        return {reinterpret_cast<const char*>(encoded.Bytes().data()), encoded.Bytes().size()};
    }

    // Adds a datum labelled `id` to the data part of the decoded `file`.
    QVT_HANDLE AddDatum(QVT_HANDLE data, const std::string& id) {
        QVT_HANDLE datum = 0;
        EXPECT_EQ(files_->CreateQVTObject(QVTOBJ_DATUM, 2, &datum), S_OK);
        std::string bytes = id;
        // With an empty identifier the field is not set at all, which differs from a field holding
        // no bytes.
        if (!id.empty()) {
            EXPECT_EQ(files_->SetQVTObjectValues(datum, QVTDATUM_SECTION_ID,
                                                 reinterpret_cast<BYTE*>(bytes.data()),
                                                 static_cast<DWORD>(bytes.size())),
                      S_OK);
        }
        // Position 0 puts the new datum behind those already there, so sections are listed in the
        // order they were added. The handle stays tied to the parent: a value set on the datum
        // afterwards still appears when the file is encoded, and the sub-section test depends on
        // that.
        EXPECT_EQ(files_->AddAfterQVTObject(data, QVTDATA_DATUM, 0, &datum, 1), S_OK);
        handles_.push_back(datum);
        return datum;
    }

    // A part that is itself an object is read as the raw bytes of its handle. The bytes are copied
    // out only if their number is that of a handle; with another size the result stays 0.
    QVT_HANDLE DataOf(QVT_HANDLE object, DWORD selector) {
        ObjectBytes cell(files_.get());
        DWORD type = selector;
        EXPECT_EQ(cell.Read(object, &type), S_OK);
        QVT_HANDLE data = 0;
        if (cell.Bytes().size() == sizeof data) std::memcpy(&data, cell.Data(), sizeof data);
        handles_.push_back(data);
        return data;
    }

    // The const_cast is there because the decoder takes a non-const pointer. The new file handle
    // is added to handles_, so callers do not release it themselves.
    QVT_HANDLE DecodeFile(const std::string& encoded) {
        QVT_HANDLE file = 0;
        EXPECT_EQ(
            files_->DecodeQVTObject(QVTOBJ_FILE, nullptr,
                                    reinterpret_cast<BYTE*>(const_cast<char*>(encoded.data())),
                                    static_cast<DWORD>(encoded.size()), &file),
            S_OK);
        handles_.push_back(file);
        return file;
    }

    // What the engine needs for reading signers without a user interface. The context holds plain
    // pointers to the fixture's objects and to the caller's vector, so it must not outlive them.
    // The vector receives the signature read last, which the tests use to see where a walk
    // stopped.
    engine::VerificationContext ReadingContext(std::vector<BYTE>* lastSignature) {
        engine::VerificationContext context;
        context.files = files_.get();
        context.util = &util_;
        context.silent = true;
        context.lastSignature = lastSignature;
        return context;
    }

    // Members are destroyed in reverse order, so the COM environment, declared first, is still
    // there when the others go, and the registry key at the end goes first.
    qvt::test::ComSystemRoot root_;
    qvt::test::TempDir scratch_{"current-container"};
    qvt::test::CapiSigner signer_;
    facades::CUnionWbUtil util_;
    fs::path strokes_;
    std::optional<qvt::test::ScopedKey> capture_;
};

// ---- The current container -------------------------------------------------------------------

TEST_F(CurrentContainerTest, AContainerSetComesBackAsTheSameBytes) {
    const std::string unsignedOne = NewContainer(files_.get());
    // Signing clears the control's state, so both containers are made before the first one is set.
    const std::string signedOne = SignBlob(NewContainer(files_.get()), false);
    // The signed container comes last and is therefore the current one in the checks that follow
    // the loop.
    for (const std::string* container : {&unsignedOne, &signedOne}) {
        ASSERT_EQ(SetBlob(*container), S_OK);
        EXPECT_EQ(GetBlob(), std::make_pair(LONG{S_OK}, *container));
        com::Bstr name;
        BSTR raw = nullptr;
        ASSERT_EQ(Call(dispid::getQVTFile, &raw), S_OK);
        name = com::Bstr::Attach(raw);
        const fs::path file = com::BstrToUtf8(name.get());
        EXPECT_EQ(file.filename().string().substr(0, 3), "Zul");
        EXPECT_EQ(qvt::test::ReadText(file), *container);
        // The control leaves the temporary file to its caller, so the test removes it.
        fs::remove(file);
    }
    // Bytes that are no container leave the earlier one current.
    EXPECT_EQ(SetBlob("not a container"), kDecodeFailed);
    EXPECT_EQ(GetBlob().second, signedOne);
    EXPECT_EQ(Call(dispid::setQVTFile, ""), E_INVALIDARG);
    EXPECT_EQ(GetBlob().second, signedOne);
    // From a file; verification into an output container is not supported and sets nothing.
    const fs::path file = scratch_.Path() / "deed.qvt";
    // The file holds the unsigned container while the signed one is current, so getting the
    // unsigned bytes back proves that the file replaced it.
    qvt::test::WriteFile(file, unsignedOne);
    ASSERT_EQ(Call(dispid::setQVTFile, file.string().c_str()), S_OK);
    EXPECT_EQ(GetBlob().second, unsignedOne);
    com::Variant description;
    EXPECT_EQ(Call(dispid::verifyQVTFileWithOutFile, file.string().c_str(), "out.qvt", "", "",
                   &description),
              E_NOTIMPL);
    BSTR in = com::AllocBstrFromBytes(unsignedOne.data(), unsignedOne.size());
    BSTR value = nullptr;
    BSTR out = nullptr;
    EXPECT_EQ(Call(dispid::verifyQVTFileBlobWithOutFileBlob, &in, &value, &out, "", &description),
              E_NOTIMPL);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(description.vt, VT_EMPTY);
    SysFreeString(in);

    // Forgotten with the state: no container to encode, and no empty file left behind.
    EXPECT_EQ(Call(dispid::clearState), S_OK);
    // The files are counted before the failing call and compared afterwards, so the check holds
    // whatever other temporary files exist.
    const size_t before = ZulFiles().size();
    BSTR none = nullptr;
    // Any failure code is accepted here; what matters is that no name is returned.
    EXPECT_LT(Call(dispid::getQVTFile, &none), 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(ZulFiles().size(), before);
    EXPECT_LT(GetBlob().first, 0);
}

TEST_F(CurrentContainerTest, SectionDataIsSetAndReadInTheCurrentContainer) {
    const std::string container = NewContainer(files_.get());
    const auto setData = [&](const std::string& bytes) {
        com::Bstr value = com::Bstr::FromBytes(bytes.data(), bytes.size());
        BSTR raw = value.get();
        return Call(dispid::setSectionDataFileBlob, &raw);
    };
    // Neither a container nor a section yet.
    EXPECT_EQ(setData("abc"), kInconsistentState);
    ASSERT_EQ(SetBlob(container), S_OK);
    // A current container alone is not enough: without a pending section the result is the same as
    // before.
    EXPECT_EQ(setData("abc"), kInconsistentState);

    ASSERT_EQ(SetSection("S1", "Part one"), S_OK);
    // The first write creates the datum and says so, the second finds it and overwrites the value.
    // The count of two below, the container's own datum and S1, shows that no second S1 was added.
    EXPECT_EQ(setData("abc"), kSectionCreated);
    EXPECT_EQ(setData("xyz"), S_OK);
    std::vector<QVT_HANDLE> datums = DatumsOf(*this, GetBlob().second);
    ASSERT_EQ(datums.size(), 2u);
    EXPECT_EQ(Value(datums[1], QVTDATUM_SECTION_ID), "S1");
    // The description is stored with its terminating null, so "Part one" takes 8 + 1 = 9 bytes.
    // The identifier is stored without one.
    EXPECT_EQ(Value(datums[1], QVTDATUM_SECTION_DESCRIPTION), std::string("Part one\0", 9));
    DWORD kind = 0;
    EXPECT_EQ(Value(datums[1], QVTDATUM_VALUE, &kind), "xyz");
    EXPECT_EQ(kind, QVTDATUM_VALUE_BYTES);
    // The container's own first datum must stay untouched by writes to a section.
    EXPECT_FALSE(Value(datums[0], QVTDATUM_VALUE).has_value());

    BSTR read = nullptr;
    ASSERT_EQ(Call(dispid::getSectionDataFileBlob, &read), S_OK);
    EXPECT_EQ(com::BstrBytes(read), "xyz");
    SysFreeString(read);
    BSTR name = nullptr;
    ASSERT_EQ(Call(dispid::getSectionDataFile, &name), S_OK);
    const fs::path file = com::BstrToUtf8(name);
    SysFreeString(name);
    EXPECT_EQ(file.filename().string().substr(0, 3), "Zul");
    EXPECT_EQ(qvt::test::ReadText(file), "xyz");

    // Another section: its own datum, not the one remembered for the first.
    ASSERT_EQ(SetSection("S2", "Part two"), S_OK);
    EXPECT_EQ(setData("second"), kSectionCreated);
    datums = DatumsOf(*this, GetBlob().second);
    ASSERT_EQ(datums.size(), 3u);
    EXPECT_EQ(Value(datums[1], QVTDATUM_VALUE), "xyz");
    EXPECT_EQ(Value(datums[2], QVTDATUM_VALUE), "second");

    // A section that is not there, in a container set again.
    ASSERT_EQ(SetBlob(container), S_OK);
    ASSERT_EQ(SetSection("S9", "Part nine"), S_OK);
    read = nullptr;
    EXPECT_EQ(Call(dispid::getSectionDataFileBlob, &read), kSectionAbsent);
    EXPECT_EQ(read, nullptr);
}

// A new section without description: its datum carries no section fields, so only the datum
// remembered by the setter reads it back; a look-up by the identifier does not find it.
TEST_F(CurrentContainerTest, ASectionWithoutDescriptionIsFoundOnlyThroughItsRememberedDatum) {
    const QVT_HANDLE file = DecodeFile(NewContainer(files_.get()));
    const std::vector<BYTE> id = {'S', '2'};
    const std::vector<BYTE> value = {1, 2, 3};
    QVT_HANDLE remembered = 0;
    ASSERT_EQ(
        engine::SetSectionData(files_.get(), true, file, id, std::nullopt, value, &remembered),
        kSectionCreated);
    handles_.push_back(remembered);
    EXPECT_FALSE(Value(remembered, QVTDATUM_SECTION_ID).has_value());
    EXPECT_FALSE(Value(remembered, QVTDATUM_SECTION_DESCRIPTION).has_value());
    ObjectBytes read(files_.get());
    EXPECT_EQ(engine::GetSectionData(files_.get(), true, file, id, &remembered, &read), S_OK);
    EXPECT_EQ(std::vector<BYTE>(read.Bytes().begin(), read.Bytes().end()), value);
    // A handle of 0 means nothing is remembered, which forces the look-up by identifier; it must
    // still be 0 when the look-up fails.
    QVT_HANDLE lookedUp = 0;
    EXPECT_EQ(engine::GetSectionData(files_.get(), true, file, id, &lookedUp, &read),
              kSectionAbsent);
    EXPECT_EQ(lookedUp, 0u);
}

TEST_F(CurrentContainerTest, SubSectionsOfTheDocumentAndOfANestedSectionAreListed) {
    // The document: the first datum without value, "plain" holding bytes, "nested" holding
    // nested data of a datum "a" with bytes and a datum "b" without value.
    const QVT_HANDLE file = DecodeFile(NewContainer(files_.get()));
    const QVT_HANDLE data = DataOf(file, QVTFILE_DATA);
    const QVT_HANDLE plain = AddDatum(data, "plain");
    BYTE bytes[] = {7, 7};
    ASSERT_EQ(files_->SetQVTObjectValues(plain, QVTDATUM_VALUE_BYTES, bytes, sizeof bytes), S_OK);
    const QVT_HANDLE nested = AddDatum(data, "nested");
    QVT_HANDLE inner = 0;
    ASSERT_EQ(files_->CreateQVTObject(QVTOBJ_DATA, 2, &inner), S_OK);
    handles_.push_back(inner);
    const QVT_HANDLE a = AddDatum(inner, "a");
    ASSERT_EQ(files_->SetQVTObjectValues(a, QVTDATUM_VALUE_BYTES, bytes, sizeof bytes), S_OK);
    AddDatum(inner, "b");
    // A nested object is given as the bytes of its handle, the same form in which DataOf reads one
    // back. The datums "a" and "b" are already in `inner` at this point.
    ASSERT_EQ(files_->SetQVTObjectValues(nested, QVTDATUM_VALUE_DATA,
                                         reinterpret_cast<BYTE*>(&inner), sizeof inner),
              S_OK);
    ASSERT_EQ(SetBlob(Encode(file)), S_OK);

    // The kinds expected are -1 for a datum without value, 0 for bytes and 3 for nested data. The
    // document case has to come first, because a section set by a later case would still be
    // pending. "plain" exists but holds bytes, so it has no sub-sections to list and fails
    // differently from an unknown section.
    const struct {
        const char* section;  // null: none pending
        LONG hr;
        std::vector<std::optional<std::string>> ids;
        std::vector<LONG> kinds;
        std::vector<VARIANT_BOOL> set;
    } cases[] = {
        {nullptr,
         S_OK,
         {"", "plain", "nested"},
         {-1, 0, 3},
         {VARIANT_FALSE, VARIANT_TRUE, VARIANT_TRUE}},
        {"nested", S_OK, {"a", "b"}, {0, -1}, {VARIANT_TRUE, VARIANT_FALSE}},
        {"plain", E_FAIL, {}, {}, {}},
        {"unknown", kSectionAbsent, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section != nullptr ? c.section : "(document)");
        if (c.section != nullptr) {
            ASSERT_EQ(SetSection(c.section, "Section"), S_OK);
        }
        com::Variant ids, kinds, set;
        ASSERT_EQ(Call(dispid::enumSubSections, &ids, &kinds, &set), c.hr);
        if (c.hr != S_OK) {
            // A failed call must leave its outputs as they were, and there is nothing to compare
            // after that.
            EXPECT_EQ(ids.vt, VT_EMPTY);
            continue;
        }
        EXPECT_EQ(Strings(ids), c.ids);
        EXPECT_EQ(Scalars<LONG>(kinds, VT_I4), c.kinds);
        EXPECT_EQ(Scalars<VARIANT_BOOL>(set, VT_BOOL), c.set);
    }
}

// ---- The signers of the current container, read without verifying ---------------------------

TEST_F(CurrentContainerTest, TheWalkStopsAtTheSelectedSigner) {
    std::string container = NewContainer(files_.get());
    // The output of one round is the input of the next, so all three signatures end up on the same
    // datum.
    for (const char* id : {"first", "second", "third"}) container = SignWith(container, id, false);
    const QVT_HANDLE datum = DatumsOf(*this, container).front();
    // DatumsOf leaves the file it decoded in file_ and replaces it on its next call. The handle is
    // kept because another container is decoded further down while this one's results are being
    // compared.
    const QVT_HANDLE file = file_;
    std::vector<QVT_HANDLE> lists;
    LONG last = -1;
    ASSERT_TRUE(
        SUCCEEDED(engine::IntialiseVectorWithOpListHandles(files_.get(), datum, &lists, &last)));
    ASSERT_EQ(lists.size(), 3u);
    std::vector<BYTE> signature;
    const engine::VerificationContext context = ReadingContext(&signature);
    std::vector<std::string> ids;
    std::vector<std::vector<BYTE>> signatures;
    for (const QVT_HANDLE list : lists) {
        // A fresh record for each list, so a field that was not read cannot pass with the value of
        // the list before.
        engine::CVerfResult read;
        ASSERT_EQ(engine::ProcessOpListWithNoVerification(context, file, list, {}, read), S_OK);
        EXPECT_EQ(read.m_strSignerName, "Policy Signer");
        ids.push_back(read.m_strSignerId);
        // Copied, since the next read overwrites the vector.
        signatures.push_back(signature);
    }
    engine::ReleaseOpListHandles(files_.get(), &lists, last);
    // Policy enforcement puts each new operation list first.
    ASSERT_EQ(ids, (std::vector<std::string>{"third", "second", "first"}));

    // Selected: the second; none selected: the last signature read.
    const struct {
        std::string selected;
        size_t expected;
        BYTE selectedFlag;
    } cases[] = {{ids[1], 1, 1}, {"", 2, 0}, {"nobody", 2, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selected);
        engine::CVerfResult result;
        // Emptied so that a signature left from the previous case cannot satisfy the comparison.
        signature.clear();
        ASSERT_EQ(engine::ProcessQVTFile(context, file, datum, c.selected, result), S_OK);
        EXPECT_EQ(result.m_strSignerId, ids[c.expected]);
        EXPECT_EQ(result.m_bSelected, c.selectedFlag);
        EXPECT_EQ(signature, signatures[c.expected]);
        // Nothing was verified.
        EXPECT_EQ(result.m_hrValidation, S_FALSE);
    }

    // An unsigned datum: the record stays as given.
    const QVT_HANDLE bareDatum = DatumsOf(*this, NewContainer(files_.get())).front();
    engine::CVerfResult untouched;
    untouched.m_strSignerName = "as given";
    EXPECT_EQ(engine::ProcessQVTFile(context, file_, bareDatum, {}, untouched),
              QVT_E_VALUE_NOT_SET);
    EXPECT_EQ(untouched.m_strSignerName, "as given");
}

TEST_F(CurrentContainerTest, TheSignerOfTheCurrentContainerGivesItsNameAndImage) {
    const fs::path live = scratch_.Path() / "live.qvt";
    const fs::path plain = scratch_.Path() / "plain.qvt";
    qvt::test::WriteFile(live, SignWith(NewContainer(files_.get()), {}, true));
    EXPECT_EQ(Call(dispid::clearState), S_OK);
    qvt::test::WriteFile(plain, SignBlob(NewContainer(files_.get()), false));
    // No current container: the chosen key's name, empty after the reset.
    EXPECT_EQ(CallText(dispid::getSubjectName), "");

    ASSERT_EQ(Call(dispid::setQVTFile, live.string().c_str()), S_OK);
    EXPECT_EQ(CallText(dispid::getSubjectName), "Policy Signer");
    com::Variant image;
    ASSERT_EQ(Call(dispid::getBitmapFileContent, &image), S_OK);
    ASSERT_EQ(image.vt, VT_BSTR);
    // The image is handed out as the name of a temporary file, not as its bytes. The file starts
    // with "BM", the mark of a Windows bitmap.
    const fs::path drawn = com::BstrToUtf8(image.bstrVal);
    EXPECT_EQ(drawn.filename().string().substr(0, 3), "Zul");
    EXPECT_EQ(qvt::test::ReadText(drawn).substr(0, 2), "BM");

    // The same signer without strokes: the name is still found, while the image call answers with
    // its own code and sets an empty string instead of leaving the VARIANT empty.
    ASSERT_EQ(Call(dispid::setQVTFile, plain.string().c_str()), S_OK);
    EXPECT_EQ(CallText(dispid::getSubjectName), "Policy Signer");
    com::Variant none;
    EXPECT_EQ(Call(dispid::getBitmapFileContent, &none), kNoImage);
    EXPECT_EQ(none.vt, VT_BSTR);
    EXPECT_EQ(com::BstrToUtf8(none.bstrVal), "");
}

// ---- Handwritten-signature data --------------------------------------------------------------

TEST(SignedSigDataTest, ThePolicyIsAskedBeforeThePreferences) {
    qvt::test::ComSystemRoot root;
    zulbnr::StrokeRecord strokes;
    strokes.points.resize(2);
    zulbnr::StrokeRecord empty;
    // The expected order is strokes first, then the policy, then the preferences. Missing or empty
    // strokes win even when both flags are set, and with 0x200 in both values the policy's error
    // is the one returned. Only 0x200 forbids the file here; 0x100 and 0x80 have no effect.
    const struct {
        const char* name;
        std::optional<zulbnr::StrokeRecord> strokes;
        DWORD policy;
        DWORD preferences;
        HRESULT expected;
    } cases[] = {
        {"none", std::nullopt, 0, 0, kNoLiveSignature},
        {"no points", empty, 0, 0, kNoLiveSignature},
        {"no points, both flags", empty, 0x200, 0x200, kNoLiveSignature},
        {"policy", strokes, 0x200, 0, kPolicyNoBitmap},
        {"both", strokes, 0x200 | 0x100, 0x200, kPolicyNoBitmap},
        {"preferences", strokes, 0x100, 0x200, kPreferenceNoBitmap},
        {"other bits", strokes, 0x100, 0x80, S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string name;
        EXPECT_EQ(engine::GetSignedSigDataFile(c.strokes, c.policy, c.preferences, &name),
                  c.expected);
        EXPECT_EQ(name.empty(), c.expected != S_OK);
        if (!name.empty()) {
            // Two points give 28 bytes of head, 2 * 8 of points and 4 of filler, 48 in all.
            EXPECT_EQ(fs::file_size(name), 32u + 2 * 8);
        }
    }
}

// A write that stops short leaves no file and no name.
TEST(SignedSigDataTest, AShortWriteLeavesNoFile) {
    qvt::test::ComSystemRoot root;
    zulbnr::StrokeRecord strokes;
    // Forty points need 32 + 40 * 8 = 352 bytes, well over the limit of 64 set below, so the write
    // is bound to stop partway.
    strokes.points.resize(40);
    // Filled beforehand, so the test can see that a failure clears the name and does not merely
    // leave it alone.
    std::string name = "unchanged";
    HRESULT hr = S_OK;
    {
        // The limit is confined to this block, so it is lifted before the checks run and can write
        // their own output.
        const qvt::test::FileSizeLimit full(64);
        hr = engine::GetSigDataInTempFile(strokes, &name);
    }
    EXPECT_EQ(hr, kWriteFault);
    EXPECT_EQ(name, "");
    EXPECT_TRUE(ZulFiles().empty());
}

TEST_F(CurrentContainerTest, TheStrokesOfTheSignatureJustMadeGoToAFile) {
    // The container argument stays null: for SIGN the strokes come from the signature the control
    // has just made, not from a container passed in.
    const auto signData = [&](LONG op, BSTR* out) {
        BSTR unused = nullptr;
        return Call(dispid::getSigDataInFileQVTFileBlob, &unused, static_cast<int>(op), out);
    };
    // Signed without a live signature.
    EXPECT_EQ(Call(dispid::setSilentMode, TRUE), S_OK);
    EXPECT_EQ(SetKeyCert(signer_.certDer), S_OK);
    SetPreferenceMode(0);
    ASSERT_EQ(Sign().hr, S_OK);
    BSTR name = nullptr;
    EXPECT_EQ(signData(SIGN, &name), kNoLiveSignature);
    EXPECT_EQ(name, nullptr);

    // With one: the strokes as captured, from byte 28 on.
    EXPECT_EQ(Call(dispid::clearState), S_OK);
    // Set for the rest of the test, because here the signing is done by Sign and not by a helper
    // that sets the variable itself.
    const qvt::test::ScopedEnv strokes("CAPTURE_DOUBLE_STROKES", strokes_.string());
    Preset(true);
    ASSERT_EQ(Sign().hr, S_OK);
    ASSERT_EQ(signData(SIGN, &name), S_OK);
    ASSERT_NE(name, nullptr);
    const std::string file = qvt::test::ReadText(com::BstrToUtf8(name));
    SysFreeString(name);
    const std::string flat = FlatStrokes();
    ASSERT_EQ(file.size(), 32u + 3 * 8);
    EXPECT_EQ(file.substr(28, 3 * 8), flat.substr(28, 3 * 8));
    // The point count 3 as a little-endian word. The length of 2 is given so that the zero byte is
    // part of the expected string.
    EXPECT_EQ(file.substr(26, 2), std::string("\3\0", 2));

    // DELETE does nothing; the host's no-image choice then forbids the strokes.
    name = nullptr;
    EXPECT_EQ(signData(DELETE, &name), S_OK);
    EXPECT_EQ(name, nullptr);
    // Changed after the signature was made, and still obeyed: the preference is looked at when the
    // strokes are asked for, not when they were captured.
    EXPECT_EQ(Call(dispid::setBitmapFileType, 0), S_OK);
    EXPECT_EQ(signData(SIGN, &name), kPreferenceNoBitmap);
    EXPECT_EQ(name, nullptr);
}

// The capture object itself, not its stand-in: the strokes drawn in its capture dialog while
// the control signs are the ones the signature carries.
TEST_F(CurrentContainerTest, ALiveSignatureDrawnInTheCaptureDialogIsSigned) {
    // Here the real server answers the capture class, so RegisterCapture must not be called in
    // this test.
    ASSERT_EQ(qvt::test::RegisterServer(KQESIGCTL_SERVER), S_OK);
    EXPECT_EQ(Call(dispid::setBitmapFileType, 1), S_OK);
    EXPECT_EQ(SetKeyCert(signer_.certDer), S_OK);
    SetPreferenceMode(0);
    // The script has to be in place before signing starts, since the dialog opens and closes
    // inside the Sign call. The drawing has two strokes, of three and of two points.
    script()
        .On(129)
        .Inspect([](const qvt::ui::WindowSnapshot& s) {
            EXPECT_EQ(s.text, "Stampel - Signature Image Capture");
        })
        .Draw(1000, "60,60 120,90 150,70; 70,100 90,110")
        .Click(1025)
        .Click(1025);
    ASSERT_EQ(Sign().hr, S_OK);
    BSTR name = nullptr;
    BSTR unused = nullptr;
    ASSERT_EQ(Call(dispid::getSigDataInFileQVTFileBlob, &unused, static_cast<int>(SIGN), &name),
              S_OK);
    ASSERT_NE(name, nullptr);
    const std::string file = qvt::test::ReadText(com::BstrToUtf8(name));
    SysFreeString(name);
    ASSERT_EQ(file.size(), 32u + 5 * 8);
    std::vector<std::array<int, 3>> points;
    // The file is 32 + 5 * 8 = 72 bytes long. The offsets 28, 36, 44, 52 and 60 each leave room
    // for a whole point; the next, 68, does not, so the four filler bytes are not read as one.
    for (size_t at = 28; at + 8 <= file.size(); at += 8) {
        const auto word = [&](size_t i) {
            // The bytes are made unsigned before they are joined, as a byte from 0x80 up would
            // otherwise spread its sign over the high half. The word is then read as signed, so
            // negative coordinates would keep their sign.
            return static_cast<int>(static_cast<int16_t>(static_cast<uint8_t>(file[i]) |
                                                         (static_cast<uint8_t>(file[i + 1]) << 8)));
        };
        points.push_back({word(at), word(at + 2), static_cast<uint8_t>(file[at + 4])});
    }
    // The third number is 0 at the start of a stroke, so the pen was lifted between (150,70) and
    // (70,100), and the two strokes are not run together.
    EXPECT_EQ(points, (std::vector<std::array<int, 3>>{
                          {60, 60, 0}, {120, 90, 1}, {150, 70, 1}, {70, 100, 0}, {90, 110, 1}}));
}

TEST_F(CurrentContainerTest, TheStrokesOfTheLastSignerOfASectionGoToAFile) {
    // The first datum signed by two signers who drew different strokes: policy enforcement
    // puts the later list first, and the later signer's strokes are read, never the earlier
    // one's. Sections "A" and "C" with the first strokes.
    std::string container = SignWith(NewContainer(files_.get()), {}, true);
    // Rewriting the file between two signatures is what gives the second signer other strokes; the
    // next rewrite restores the first ones for the sections.
    qvt::test::WriteFile(strokes_, OtherStrokes());
    container = SignWith(container, {}, true);
    qvt::test::WriteFile(strokes_, FlatStrokes());
    container = SignWith(container, {}, true, "A");
    container = SignWith(container, {}, true, "C");
    EXPECT_EQ(Call(dispid::clearState), S_OK);
    // A last list holding only a time stamp on the first datum: the list before it counts.
    const QVT_HANDLE first = DatumsOf(*this, container).front();
    QVT_HANDLE list = 0, operation = 0;
    ASSERT_EQ(files_->CreateQVTObject(QVTOBJ_OPERATION_LIST, 2, &list), S_OK);
    ASSERT_EQ(files_->CreateQVTObject(QVTOBJ_OPERATION, 2, &operation), S_OK);
    handles_.insert(handles_.end(), {list, operation});
    BYTE token[] = {0x04, 0x02, 0x54, 0x53};
    ASSERT_EQ(files_->SetQVTObjectValues(operation, QVTOPLIST_OP_TIMESTAMP, token, sizeof token),
              S_OK);
    ASSERT_EQ(files_->AddAfterQVTObject(list, QVTOPLIST_OPERATIONS, 0, &operation, 1), S_OK);
    // Added behind the lists already on the datum. It carries no signature, so a reader that took
    // the last list without looking at its content would find no strokes.
    ASSERT_EQ(files_->AddAfterQVTObject(first, QVTDATUM_OPLISTS, 0, &list, 1), S_OK);
    container = Encode(file_);
    const std::string flat = FlatStrokes();
    // Returns the point bytes alone, without head and filler. The two marks in angle brackets can
    // never equal real point bytes, so a missing name or a file of the wrong size shows up as a
    // readable mismatch.
    const auto entries = [&](const std::optional<std::string>& name) {
        EXPECT_TRUE(name.has_value());
        if (!name || name->empty()) return std::string("<none>");
        const std::string bytes = qvt::test::ReadText(*name);
        return bytes.size() == 32 + 3 * 8 ? bytes.substr(28, 3 * 8) : std::string("<size>");
    };

    const std::string later = OtherStrokes();
    // The document, and a pending section; the file method reads the same.
    for (const char* section : {static_cast<const char*>(nullptr), "A"}) {
        SCOPED_TRACE(section != nullptr ? section : "(document)");
        const std::string& drawn = section != nullptr ? flat : later;
        if (section != nullptr) {
            ASSERT_EQ(SetSection(section, "Section"), S_OK);
        }
        BSTR blob = com::AllocBstrFromBytes(container.data(), container.size());
        BSTR name = nullptr;
        ASSERT_EQ(Call(dispid::getSigDataInFileQVTFileBlob, &blob, static_cast<int>(VERIFY), &name),
                  S_OK);
        SysFreeString(blob);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(entries(com::BstrToUtf8(name)), drawn.substr(28, 3 * 8));
        SysFreeString(name);
    }
    const fs::path onDisk = scratch_.Path() / "sections.qvt";
    qvt::test::WriteFile(onDisk, container);
    BSTR name = nullptr;
    ASSERT_EQ(Call(dispid::getSigDataInFileQVTFile, onDisk.string().c_str(),
                   static_cast<int>(VERIFY), &name),
              S_OK);
    // Section "A" was pending for the call before, yet the document's strokes are expected here:
    // the pending section does not carry over from one of these calls to the next.
    EXPECT_EQ(entries(com::BstrToUtf8(name)), later.substr(28, 3 * 8));
    SysFreeString(name);
    // No container given.
    name = nullptr;
    EXPECT_EQ(Call(dispid::getSigDataInFileQVTFile, "", static_cast<int>(VERIFY), &name),
              E_INVALIDARG);

    // Three sections, the second absent: three entries, the second none.
    BSTR blob = com::AllocBstrFromBytes(container.data(), container.size());
    com::Variant ids = ByteStrings({"A", "B", "C"});
    com::Variant files;
    // InvokeMethod is used directly because the array of names is the method's return value, which
    // is received in `files`, apart from the status.
    ASSERT_EQ(control_.InvokeMethod(dispid::getSigDataInFilesQVTFileBlob, &files, &blob,
                                    static_cast<int>(VERIFY), &ids),
              S_OK);
    SysFreeString(blob);
    const std::vector<std::optional<std::string>> names = Strings(files, true);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(entries(names[0]), flat.substr(28, 3 * 8));
    // An absent section does not fail the call. Its place is kept with a null element, so the
    // names still line up with the identifiers.
    EXPECT_FALSE(names[1].has_value());
    EXPECT_EQ(entries(names[2]), flat.substr(28, 3 * 8));
}

// A policy that is only a leading part of the other is another policy; the container keeps
// a policy as one DER element, which no other element begins, so the comparison is shown
// on the bytes.
TEST(MergePolicyTest, PoliciesAreComparedWhole) {
    const std::vector<BYTE> policy = {0x30, 0x03, 0x02, 0x01, 0x05};
    const std::vector<BYTE> leading(policy.begin(), policy.end() - 1);
    std::vector<BYTE> longer = policy;
    longer.push_back(0);
    std::vector<BYTE> other = policy;
    other.back() = 6;
    // The variants are cut or changed at the end, so all of them agree in the first four bytes and
    // differ in the length or the last byte.
    const struct {
        const char* name;
        const std::vector<BYTE>& a;
        const std::vector<BYTE>& b;
        bool same;
    } cases[] = {
        {"equal", policy, policy, true},
        {"leading part", policy, leading, false},
        {"longer", policy, longer, false},
        {"one byte differs", policy, other, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(engine::IsSamePolicy(c.a, c.b), c.same);
        // Also asked the other way round: a comparison over the length of one side alone would
        // call the policy and its leading part the same in one of the two directions.
        EXPECT_EQ(engine::IsSamePolicy(c.b, c.a), c.same);
    }
}

// A section whose last signer captured nothing gives no file and no error.
TEST_F(CurrentContainerTest, ASignerWithoutStrokesGivesAnEmptyName) {
    const std::string container = SignBlob(NewContainer(files_.get()), false);
    BSTR blob = com::AllocBstrFromBytes(container.data(), container.size());
    BSTR name = nullptr;
    EXPECT_EQ(Call(dispid::getSigDataInFileQVTFileBlob, &blob, static_cast<int>(VERIFY), &name),
              S_OK);
    SysFreeString(blob);
    // The name is an empty string and not null, so a caller can tell "signed without strokes" from
    // a failed call, which returns no string at all.
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(SysStringByteLen(name), 0u);
    SysFreeString(name);
}

// ---- Merging ----------------------------------------------------------------------------------

// mergeQVTFileBlobs over the containers: its result and the merged container (the
// output's former bytes when it failed).
std::pair<LONG, std::string> Merge(SigningHost& host, const std::vector<std::string>& blobs,
                                   const std::vector<std::string>& ids,
                                   const std::vector<std::string>& descriptions) {
    com::Variant blobArray = ByteStrings(blobs);
    com::Variant idArray = ByteStrings(ids);
    com::Variant descArray = ByteStrings(descriptions);
    // The output starts with known bytes, so callers can check that a failing merge leaves it
    // alone. Whatever string is there after the call, old or new, is read and then freed here.
    BSTR out = com::AllocBstrFromBytes("before", 6);
    const LONG hr = host.Call(dispid::mergeQVTFileBlobs, &blobArray, &idArray, &descArray, &out);
    const std::string merged = com::BstrBytes(out);
    SysFreeString(out);
    return {hr, merged};
}

TEST_F(CurrentContainerTest, SingleSectionContainersMergeNewestFirstBehindAnEmptyDatum) {
    const std::string a = SignBlob(NewContainer(files_.get()), false);
    const std::string b = SignBlob(NewContainer(files_.get()), false);
    const std::string c = NewContainer(files_.get());
    // Two signed inputs and an unsigned one, so the merged datums can be told apart by their
    // number of operation lists as well as by their identifiers.
    const auto [hr, merged] = Merge(*this, {a, b, c}, {"a", "b", "c"}, {"Alpha", "Beta", "Gamma"});
    ASSERT_EQ(hr, S_OK);
    const fs::path file = scratch_.Path() / "merged.qvt";
    qvt::test::WriteFile(file, merged);
    // An outside parser confirms that the merged bytes are well-formed DER, independently of the
    // library that wrote them.
    EXPECT_EQ(qvt::test::Openssl({"asn1parse", "-inform", "DER", "-in", file.string()}).exitCode,
              0);

    const std::vector<QVT_HANDLE> datums = DatumsOf(*this, merged);
    ASSERT_EQ(datums.size(), 4u);
    EXPECT_FALSE(Value(datums[0], QVTDATUM_SECTION_ID).has_value());
    EXPECT_FALSE(Value(datums[0], QVTDATUM_VALUE).has_value());
    // The inputs in reverse order. The descriptions include their terminating null, "Gamma" taking
    // 5 + 1 = 6 bytes, and "c" has no operation list because its input was never signed.
    const struct {
        const char* id;
        std::string description;
        size_t lists;
    } expected[] = {{"c", std::string("Gamma\0", 6), 0},
                    {"b", std::string("Beta\0", 5), 1},
                    {"a", std::string("Alpha\0", 6), 1}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].id);
        // The index is shifted by one to pass over the empty datum at the front.
        EXPECT_EQ(Value(datums[i + 1], QVTDATUM_SECTION_ID), expected[i].id);
        EXPECT_EQ(Value(datums[i + 1], QVTDATUM_SECTION_DESCRIPTION), expected[i].description);
        EXPECT_EQ(OpListsOf(*this, datums[i + 1]), expected[i].lists);
    }
    // The signer's certificate, in two inputs, is there once.
    BYTE* certs = nullptr;
    DWORD count = 0;
    DWORD type = QVTFILE_CERTS;
    ASSERT_EQ(files_->GetQVTObjectValues(file_, &type, &certs, &count), S_OK);
    // The certificates come as an array of blobs, and each blob has a buffer of its own. The
    // buffers are freed in the loop and the array after it, since their addresses are stored in
    // the array.
    const auto* blobs = reinterpret_cast<const QVT_BLOB*>(certs);
    std::vector<std::string> found;
    for (DWORD i = 0; i < count; ++i) {
        found.emplace_back(reinterpret_cast<const char*>(blobs[i].pbData), blobs[i].cbData);
        files_->QVTFree(blobs[i].pbData);
    }
    files_->QVTFree(certs);
    EXPECT_EQ(found, std::vector<std::string>{signer_.certDer});
    // A merged section verifies as it did in its own container.
    EXPECT_EQ(test::VerifyDatum(*this, datums[3], kValue, signer_.certDer), 0);
}

TEST_F(CurrentContainerTest, InputsMustAgreeOnThePolicyAndHoldOneDatum) {
    // Builds a container with the given policy; an empty string leaves the field unset instead of
    // storing an empty policy.
    const auto withPolicy = [&](const std::string& policy) {
        const QVT_HANDLE file = DecodeFile(NewContainer(files_.get()));
        if (!policy.empty()) {
            std::string bytes = policy;
            EXPECT_EQ(files_->SetQVTObjectValues(file, QVTFILE_POLICY,
                                                 reinterpret_cast<BYTE*>(bytes.data()),
                                                 static_cast<DWORD>(bytes.size())),
                      S_OK);
        }
        return Encode(file);
    };
    const std::string p = std::string("\x04\x03pol", 5);
    // Of the same length as the first policy and different in the last byte, so the conflict
    // cannot be found by comparing sizes.
    const std::string q = std::string("\x04\x03poq", 5);
    const struct {
        const char* name;
        std::string first, second;
        LONG hr;
        std::optional<std::string> carried;
    } cases[] = {
        {"none", "", "", S_OK, std::nullopt},
        {"only the second", "", p, S_OK, p},
        {"the same", p, p, S_OK, p},
        {"different", p, q, kMultiplePolicies, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [hr, merged] =
            Merge(*this, {withPolicy(c.first), withPolicy(c.second)}, {"1", "2"}, {"x", "y"});
        EXPECT_EQ(hr, c.hr);
        if (hr != S_OK) {
            EXPECT_EQ(merged, "before");
            continue;
        }
        EXPECT_EQ(Value(DecodeFile(merged), QVTFILE_POLICY), c.carried);
    }

    // An input of two datums; identifiers fewer than the blobs.
    const QVT_HANDLE two = DecodeFile(NewContainer(files_.get()));
    AddDatum(DataOf(two, QVTFILE_DATA), "second");
    const std::string single = NewContainer(files_.get());
    // The first input is valid in these three calls, so the error is due to what follows it: an
    // input with two datums, three containers for two identifiers, or bytes that do not decode.
    // The output keeps its former bytes each time.
    EXPECT_EQ(Merge(*this, {single, Encode(two)}, {"1", "2"}, {}),
              std::make_pair(LONG{kMultipleDatums}, std::string("before")));
    EXPECT_EQ(Merge(*this, {single, single, single}, {"1", "2"}, {}),
              std::make_pair(LONG{kInvalidArgument}, std::string("before")));
    EXPECT_EQ(Merge(*this, {single, "not a container"}, {"1", "2"}, {}),
              std::make_pair(LONG{kDecodeFailed}, std::string("before")));
}

}  // namespace
}  // namespace qvt::zulbnr::test
