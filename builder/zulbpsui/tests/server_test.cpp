// The server Common as hosts use it: created by ProgID from the registered module, called
// through ICommon3_1, with its dialogs answered by scripts: result codes and their texts,
// the listings, containers made and read back (with the container object and with openssl),
// and the selection page in both modes.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <QImage>
#include <QString>

#include "RecordingControl.h"
#include "capi/errors.h"
#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "com/variant.h"
#include "psui_test_support.h"
#include "qvtff/QVTFF.h"
#include "testing/Registry.h"
#include "testing/Tool.h"
#include "ui/recorder.h"
#include "ui/script.h"
#include "ui/testing/pictures.h"
#include "ui/user.h"
#include "win/reg_key.h"
#include "zulbpsui/Common.h"
#include "zulbpsui/ProfileApply.h"
#include "zulbpsui/Stores.h"

namespace psuitest {
namespace {

using qvt::com::Bstr;
using qvt::com::ComPtr;
using qvt::com::Variant;
using namespace qvt::psui;
using qvt::ui::TestScript;

// The scripts address a dialog by its template number and a control by its identifier. 202 is the
// selection page and 216 the policy viewer; kDescription is read on both of them, kAdministrator
// on the viewer alone.
constexpr UINT kPage = 202;
constexpr UINT kViewer = 216;
constexpr int kDescription = 201;
constexpr int kList = 204;
// Also the result the page closes with when this button is clicked, which the profile manager test
// reads back as 218.
constexpr int kProfileManager = 218;
constexpr int kUseCandidate = 226;
constexpr int kUseNone = 227;
constexpr int kDoNotShow = 217;
constexpr int kTitle = 228;
constexpr int kAdministrator = 223;
constexpr int kHelp = 1003;

std::string Text(const VARIANT& value) {
    return value.vt == VT_BSTR ? qvt::com::BstrToUtf8(value.bstrVal) : std::string("<none>");
}

// A selected policy comes back in a BSTR that serves as a counted byte buffer. The bytes are taken
// as they are, without the conversion to UTF-8 that Text makes, which would spoil DER. Anything
// but a BSTR gives no bytes and so never equals a real policy.
Bytes BytesOf(const VARIANT& value) {
    if (value.vt != VT_BSTR) return {};
    const std::string bytes = qvt::com::BstrBytes(value.bstrVal);
    return Bytes(bytes.begin(), bytes.end());
}

class ServerTest : public PsuiTest {
protected:
    // gtest makes the fixture without arguments, hence the default; the picture tests derive from
    // the class to pass the Qt backend instead.
    explicit ServerTest(qvt::ui::BackendKind backend = qvt::ui::BackendKind::Scripted)
        : backend_(backend) {}

    // The script, the records and the failure handler belong to the process and not to a test, so
    // whatever an earlier test left is cleared before the server object is made. The base fixture
    // goes first, because it provides the system root and the registered servers that the rest
    // builds on.
    void SetUp() override {
        PsuiTest::SetUp();
        // The last argument 0 keeps a platform that the environment already names; offscreen is
        // used only when there is none.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        qvt::ui::SetBackend(backend_);
        TestScript().Clear();
        qvt::ui::ClearRecords();
        qvt::ui::ClearRecorders();
        // A dialog that the script has no answer for is reported through this handler, which turns
        // it into a failure of the running test.
        qvt::ui::SetFailureHandler([](const std::string& message) { ADD_FAILURE() << message; });
        ASSERT_EQ(qvt::test::RegisterServer(ZULBPSUI_MODULE), S_OK);
        // The root of the paths the tests expect later: the help file, the profile manager program
        // and the document policies are all looked for under this folder.
        SetMachineText("InstallDirectory", "C:\\Quenda");
        common_ = Create(u"CommonAPI.Common.1");
        ASSERT_NE(common_.get(), nullptr);
    }

    // An action that is still pending means that a dialog did not appear or closed before its
    // script was through. Without this loop such a test would pass unnoticed. The script is
    // cleared afterwards so that the leftovers do not reach the next test.
    void TearDown() override {
        common_.Reset();
        for (const std::string& action : TestScript().Pending()) {
            ADD_FAILURE() << "action left in the script: " << action;
        }
        TestScript().Clear();
        qvt::ui::SetFailureHandler(nullptr);
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value; SetUp then
    // checks the pointer it gets for null.
    static ComPtr<ICommon3_1> Create(const char16_t* progId) {
        CLSID clsid{};
        ComPtr<ICommon3_1> made;
        EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
        EXPECT_EQ(
            CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ICommon3_1, made.OutVoid()),
            S_OK);
        return made;
    }

    // Switches the page on for profiles or policies (a new user has it off).
    void EnableSelection(bool profiles) {
        // The user's key has to exist before it is opened for writing. Each call switches on one
        // of the two pages and leaves the other setting alone, so a test that wants both calls
        // this twice.
        ASSERT_EQ(EnsureUserKey(), S_OK);
        qvt::win::RegKey user;
        ASSERT_EQ(user.Open(HKEY_CURRENT_USER, kProductKey, KEY_ALL_ACCESS), 0);
        ASSERT_EQ(user.WriteDword(profiles ? "EnableProfileSelection" : "EnablePolicySelection", 1),
                  0);
    }

    // Asks the server's own code for the folder, so the test does not depend on where that is. The
    // folder is made as well: a call whose result is dropped is enough to have an empty one.
    fs::path ProfileFolder() {
        std::string folder;
        EXPECT_EQ(GetDirectoryForProfiles(folder), S_OK);
        fs::create_directories(Native(folder));
        return Native(folder);
    }
    fs::path PolicyFolder() {
        fs::path folder = Native("C:\\Quenda\\QVT Policies\\Document Policies");
        fs::create_directories(folder);
        return folder;
    }

    // A signing profile the user signed (so that it is offered), attaching `attached` when
    // that is not empty.
    Bytes UserProfile(const std::string& name, const Bytes& attached = {}) {
        // The policy to attach goes in whole, as the operand of a second statement. The name is
        // used three times: "mine" becomes the id, the description "mine profile", and the folder
        // that keeps this profile's signing files apart from those of others.
        std::vector<POLICY_HANDLE> statements{Statement(kSignOp, {}, "Sign with your own key.")};
        if (!attached.empty()) statements.push_back(Statement(kAttachOp, attached));
        return SignPolicy(BuildPolicy(statements, name + " profile", name), user_, folder_ / name);
    }
    // A document policy for signing, signed by the trusted administrator or by `signer`.
    Bytes DocumentPolicy(const std::string& name, const Party* signer = nullptr) {
        // The description made here, "Beta policy" for the name "Beta", is what the tests look for
        // in the page's text to tell which file a row stands for.
        return SignPolicy(
            BuildPolicy({Statement(kSignOp, {}, "Documents are signed.")}, name + " policy", name),
            signer != nullptr ? *signer : admin_, folder_ / name);
    }

    // SelectPolicy's answer: the HRESULT, lResult and the selection.
    struct Selection {
        // The starting values are ones a finished call does not give by accident, so a field that
        // was left alone can be told apart: a choice on the page leaves result at -1, while a call
        // that shows no page sets it to 0.
        HRESULT hr = E_FAIL;
        LONG result = -1;
        Variant selected;
        Variant description;
    };
    Selection Select(bool profiles, ULONG operation = kSelectForSigning) {
        Selection s;
        s.hr = common_->SelectPolicy(profiles ? 1 : 0, operation, &s.selected, &s.description,
                                     &s.result);
        return s;
    }

    qvt::ui::BackendKind backend_;
    ComPtr<ICommon3_1> common_;
};

// ---- The class and its registration --------------------------------------------------------

TEST_F(ServerTest, BothProgIdsNameTheClassWhoseTwoInterfacesAreOneObject) {
    // Hosts may create the server by the versioned name or by the one without a version; both have
    // to lead to the same class.
    for (const char16_t* progId : {u"CommonAPI.Common.1", u"CommonAPI.Common"}) {
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
        EXPECT_EQ(clsid, CLSID_Common);
    }
    qvt::win::RegKey server;
    ASSERT_EQ(
        server.Open(HKEY_CLASSES_ROOT,
                    "CLSID\\{64FD1902-6121-11D3-B8D7-00403335F345}\\InprocServer32", KEY_READ),
        0);
    EXPECT_EQ(server.ReadString("ThreadingModel").ValueOr(""), "Apartment");
    qvt::win::RegKey programmable;
    EXPECT_EQ(
        programmable.Open(HKEY_CLASSES_ROOT,
                          "CLSID\\{64FD1902-6121-11D3-B8D7-00403335F345}\\Programmable", KEY_READ),
        0);

    ComPtr<ICommon> older;
    ASSERT_EQ(common_->QueryInterface(IID_ICommon, older.OutVoid()), S_OK);
    // ICommon's slots are ICommon3_1's first nine: a call through either reaches one object.
    ASSERT_EQ(older->SetSilentMode(1), S_OK);
    ComPtr<ISupportErrorInfo> errors;
    ASSERT_EQ(common_->QueryInterface(IID_ISupportErrorInfo, errors.OutVoid()), S_OK);
    struct Case {
        const IID* iid;
        HRESULT answer;
    };
    // InterfaceSupportsErrorInfo answers S_FALSE for "no". ICommon3_1 gets that answer although
    // the object implements it, so a host that asks for error information has to ask about
    // ICommon.
    for (const Case& c : {Case{&IID_ICommon, S_OK}, Case{&IID_ICommon3_1, S_FALSE},
                          Case{&IID_IDispatch, S_FALSE}}) {
        EXPECT_EQ(errors->InterfaceSupportsErrorInfo(*c.iid), c.answer);
    }
}

TEST_F(ServerTest, FormatErrorKnowsOnlyTheServersOwnCodes) {
    struct Case {
        HRESULT code;
        HRESULT answer;
        const char* text;
    };
    // Three outcomes are told apart: a code with a text, a code of the server's range without one,
    // which still succeeds and gives an empty string, and a code from outside, which is refused
    // with the pointer left null.
    const Case cases[] = {
        {static_cast<HRESULT>(0x80046001), S_OK, "Invalid input parameter."},
        {static_cast<HRESULT>(0x80046002), S_OK, ""},  // there is no text 102
        {static_cast<HRESULT>(0x80046015), S_OK, "Failure in memory allocation."},
        {static_cast<HRESULT>(0x80046010), S_OK, "File decrypted successfully."},
        {static_cast<HRESULT>(0x80046016), S_OK, ""},
        {static_cast<HRESULT>(0x80049001), PSUI_E_INVALIDARG, nullptr},
        {static_cast<HRESULT>(0x800704C7), PSUI_E_INVALIDARG, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        BSTR text = nullptr;
        EXPECT_EQ(common_->FormatError(c.code, &text), c.answer);
        if (c.text == nullptr) {
            EXPECT_EQ(text, nullptr);
        } else {
            EXPECT_EQ(qvt::com::BstrToUtf8(text), c.text);
        }
        // The caller owns the string. SysFreeString accepts null, so the refused codes need no
        // branch of their own.
        SysFreeString(text);
    }
    EXPECT_EQ(common_->FormatError(static_cast<HRESULT>(0x80046001), nullptr), PSUI_E_INVALIDARG);
}

// A failed call gives its code as HRESULT and lResult and the product's text for it; a
// successful one leaves the description as it was.
TEST_F(ServerTest, FailedCallsDescribeTheirCode) {
    // A container with neither data nor policy. It is readable, so the failures below that use it
    // come from the arguments or from the absent policy, and the successful call at the end can
    // use it too. The null passed for the description shows that this out parameter may be left
    // out.
    const fs::path bare = folder_ / "bare.qvt";
    Bstr empty = Bstr::FromUtf8("");
    Variant none;
    LONG made = -1;
    ASSERT_EQ(common_->CreateQVTFile(Bstr::FromUtf8(bare.string()).get(), empty.get(), empty.get(),
                                     0, &none, 0, nullptr, &made),
              S_OK);
    ASSERT_EQ(made, 0);
    const fs::path text = folder_ / "text.txt";
    WriteFile(text, std::string("not a container"));

    struct Case {
        const char* what;
        std::function<HRESULT(VARIANT*, LONG*)> call;
        HRESULT code;
        const char* description;
    };
    // Each case wraps its method in a call that takes just the two out parameters, so one loop can
    // check methods with different signatures. The lambdas refer to the local paths and run while
    // these still exist.
    const Case cases[] = {
        {"description of a file that is no container",
         [&](VARIANT* d, LONG* r) {
             Variant a, b;
             return common_->GetQVTFileDesc(Bstr::FromUtf8(text.string()).get(), &a, &b, d, r);
         },
         PSUI_E_DECODING, "Failure in decoding policy or QVT file."},
        {"description without out parameters",
         [&](VARIANT* d, LONG* r) {
             return common_->GetQVTFileDesc(Bstr::FromUtf8(bare.string()).get(), nullptr, nullptr,
                                            d, r);
         },
         PSUI_E_INVALIDARG, "Invalid input parameter."},
        {"viewing a container without a policy",
         [&](VARIANT* d, LONG* r) {
             return common_->ViewPolicy(Bstr::FromUtf8(bare.string()).get(), d, r);
         },
         PSUI_E_NO_POLICY_IN_FILE, "No policy present in file specified for viewing."},
        {"creating a container in a missing folder",
         [&](VARIANT* d, LONG* r) {
             Variant policy;
             return common_->CreateQVTFile(
                 Bstr::FromUtf8((folder_ / "missing" / "x.qvt").string()).get(), nullptr, nullptr,
                 0, &policy, 0, d, r);
         },
         PSUI_E_CREATE_FILE, "Failure in creating QVT file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Variant description;
        // Starts as 0, the value of success, so a method that fails without writing lResult is
        // caught.
        LONG result = 0;
        EXPECT_EQ(c.call(&description, &result), c.code);
        EXPECT_EQ(result, c.code);
        EXPECT_EQ(Text(description), c.description);
    }
    // The certificate utility is shared by the objects: the last one alive still has it.
    ComPtr<ICommon3_1> second = Create(u"CommonAPI.Common");
    common_.Reset();
    Variant reason;
    LONG code = 0;
    EXPECT_EQ(second->ViewPolicy(nullptr, &reason, &code), PSUI_E_INVALIDARG);
    EXPECT_EQ(Text(reason), "Invalid input parameter.");
    // The second object takes the place of the released one, so the checks below and TearDown have
    // an object to work with.
    common_ = std::move(second);

    // Filled with a number beforehand: had the successful call cleared or written the description,
    // its type would no longer be VT_I4 at the end.
    Variant kept(42);
    LONG result = -1;
    Variant a, b;
    EXPECT_EQ(common_->GetQVTFileDesc(Bstr::FromUtf8(bare.string()).get(), &a, &b, &kept, &result),
              S_OK);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(kept.vt, VT_I4);
}

TEST_F(ServerTest, ListingsArePathArraysInListOrder) {
    // The files hold a single letter and no policy. They are still expected in the lists, so
    // listing must not depend on decoding what it finds.
    for (const char* name : {"alpha.pol", "beta.pol"}) WriteFile(PolicyFolder() / name, "x");
    WriteFile(ProfileFolder() / "mine.pol", "x");
    std::string credentials;
    ASSERT_EQ(GetDirectoryForCredentials(credentials), S_OK);
    WriteFile(Native(credentials) / "key.eid", "x");

    using Lister = HRESULT (ICommon3_1::*)(VARIANT*, VARIANT*, LONG*);
    struct Case {
        const char* what;
        Lister list;
        std::function<void(std::vector<std::string>&)> expected;
    };
    // The expected paths come from the server's own enumeration functions. The test therefore
    // checks that the COM methods pass on the same paths in the same order, and leaves open what
    // that order is. A pointer to member lets one loop run all three methods.
    const Case cases[] = {
        {"policies", &ICommon3_1::EnumeratePolicies,
         [](auto& f) { EnumeratePolicyFiles("Document Policies", f); }},
        {"profiles", &ICommon3_1::EnumerateProfiles, [](auto& f) { EnumerateProfileFiles(f); }},
        {"credentials", &ICommon3_1::EnumerateCredentials,
         [](auto& f) { EnumerateCredentialFiles(f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> expected;
        c.expected(expected);
        // Two empty lists would compare equal and prove nothing, so each folder has to have given
        // at least one path.
        ASSERT_FALSE(expected.empty());
        Variant list, description;
        LONG result = 77;
        ASSERT_EQ(((*common_).*c.list)(&list, &description, &result), S_OK);
        EXPECT_EQ(result, 77);  // success does not write lResult
        ASSERT_EQ(list.vt, VT_ARRAY | VT_VARIANT);
        LONG lower = -1, upper = -1;
        ASSERT_EQ(SafeArrayGetLBound(list.parray, 1, &lower), S_OK);
        ASSERT_EQ(SafeArrayGetUBound(list.parray, 1, &upper), S_OK);
        EXPECT_EQ(lower, 0);
        std::vector<std::string> paths;
        // The upper bound of a SAFEARRAY is inclusive: a list of one file has the bounds 0 and 0
        // and is read in one round.
        for (LONG i = lower; i <= upper; ++i) {
            Variant element;
            ASSERT_EQ(SafeArrayGetElement(list.parray, &i, &element), S_OK);
            paths.push_back(Text(element));
        }
        EXPECT_EQ(paths, expected);
        // With no place for the list the call is refused, and here lResult is written, unlike on
        // success; starting from 0 makes that visible.
        LONG failed = 0;
        EXPECT_EQ(((*common_).*c.list)(nullptr, &description, &failed), PSUI_E_INVALIDARG);
        EXPECT_EQ(failed, PSUI_E_INVALIDARG);
    }
}

// ---- Containers ----------------------------------------------------------------------------

// What a container holds, read back with the container object.
struct ContainerParts {
    std::string name, description, content;
    Bytes policy;
    bool hasContent = false;
};

// Reads the file through the container object and not through the server that wrote it, so an
// error in writing is not hidden by the same error in reading. A part that is absent leaves its
// field empty. Content has a flag besides, because embedded data of length zero would otherwise
// look like none.
ContainerParts ReadContainer(const fs::path& file) {
    ContainerParts parts;
    ComPtr<IQVTFileMgmt> files;
    EXPECT_EQ(CoCreateInstance(CLSID_QVTFileMgmt, nullptr, CLSCTX_INPROC_SERVER, IID_IQVTFileMgmt,
                               files.OutVoid()),
              S_OK);
    if (files.get() == nullptr) return parts;
    QVT_HANDLE container = 0;
    EXPECT_EQ(files->DecodeQVTObject(QVTOBJ_FILE, file.string().c_str(), nullptr, 0, &container),
              S_OK);
    // Copies one value out and gives the buffer back to the object that allocated it, whether or
    // not the call succeeded. The output string is changed only on success, which is why each use
    // tests the result first. The type is taken by value because the call wants its address.
    auto read = [&](QVT_HANDLE object, DWORD type, std::string& out) {
        BYTE* data = nullptr;
        DWORD size = 0;
        const HRESULT hr = files->GetQVTObjectValues(object, &type, &data, &size);
        if (SUCCEEDED(hr)) out.assign(reinterpret_cast<char*>(data), size);
        if (data != nullptr) files->QVTFree(data);
        return hr;
    };
    std::string value;
    // The stored texts end with their terminating zero: the text ends there.
    // NOLINTNEXTLINE(readability-redundant-string-cstr)
    if (SUCCEEDED(read(container, QVTFILE_FILENAME, value))) parts.name = value.c_str();
    // NOLINTNEXTLINE(readability-redundant-string-cstr)
    if (SUCCEEDED(read(container, QVTFILE_DESCRIPTION, value))) parts.description = value.c_str();
    // A policy is DER and may contain zero bytes, so it is copied by length and not cut at the
    // first zero as the texts are.
    if (SUCCEEDED(read(container, QVTFILE_POLICY, value)))
        parts.policy.assign(value.begin(), value.end());
    std::string handle;
    // The value read here is not the content but the bytes of a handle to the data object, hence
    // the check of its size and the memcpy, which does not care about alignment. The first datum
    // under that handle holds the content itself.
    if (SUCCEEDED(read(container, QVTFILE_DATA, handle)) && handle.size() >= sizeof(QVT_HANDLE)) {
        QVT_HANDLE data = 0;
        std::memcpy(&data, handle.data(), sizeof data);
        QVT_HANDLE datum = 0;
        EXPECT_EQ(files->EnumerateQVTObjects(data, QVTDATA_DATUM, 0, &datum, 0), S_OK);
        if (datum != 0 && SUCCEEDED(read(datum, QVTDATUM_VALUE, parts.content)))
            parts.hasContent = true;
        // The handles obtained along the way are released from the inside out, with the container
        // last.
        if (datum != 0) files->ReleaseQVTObject(datum);
        files->ReleaseQVTObject(data);
    }
    files->ReleaseQVTObject(container);
    return parts;
}

TEST_F(ServerTest, ContainersRecordTheNameEmbedTheDataAndAttachThePolicy) {
    const fs::path data = folder_ / "report.txt";
    WriteFile(data, std::string("Quarterly report, final."));
    // Two different policies are used so that the result shows where it came from: one can reach a
    // container by way of the profile that attaches it, the other when it is selected directly.
    const Bytes policy = DocumentPolicy("attached");
    const Bytes other = DocumentPolicy("other");
    const Bytes profile = UserProfile("attaching", policy);
    const Bytes plainProfile = UserProfile("plain");
    const fs::path policyFile = folder_ / "attached.pol", profileFile = folder_ / "attaching.pol";
    WriteFile(policyFile, policy);
    WriteFile(profileFile, profile);

    auto variantOf = [](const Bytes& bytes) {
        return Variant::OwnBstr(qvt::com::AllocBstrFromBytes(bytes.data(), bytes.size()));
    };
    struct Case {
        const char* what;
        std::string dataFile;
        LONG attach;
        Variant selected;
        LONG isPolicy;
        const char* name;
        bool embedded;
        Bytes expectedPolicy;
    };
    // The attach flag decides whether the data goes in or only its name is recorded. The isPolicy
    // flag says how to take the selected bytes: 1 attaches them as they are, 0 treats them as a
    // profile and attaches the policy found inside it. So the fifth case passes the bytes of a
    // profile and expects those of the policy. The recorded name is the last part of the path,
    // "report.txt", in each case.
    Case cases[] = {
        {"name only", data.string(), 0, Variant(), 0, "report.txt", false, {}},
        {"data embedded", data.string(), 1, Variant(), 0, "report.txt", true, {}},
        // A bare name is its own name part (a name of the current folder).
        {"a bare name records itself", "report.txt", 0, Variant(), 0, "report.txt", false, {}},
        {"a selected policy", data.string(), 1, variantOf(other), 1, "report.txt", true, other},
        {"a profile's attached policy", data.string(), 0, variantOf(profile), 0, "report.txt",
         false, policy},
        {"a profile without one",
         data.string(),
         0,
         variantOf(plainProfile),
         0,
         "report.txt",
         false,
         {}},
    };
    // A bare name is one of the current folder, where the data is (the test's own folder put
    // back however the loop ends).
    struct ScopedFolder {
        // Members are initialised before the constructor's body runs, so this holds the folder
        // from before the change, and the destructor goes back to it even when an ASSERT leaves
        // the test early.
        fs::path started = fs::current_path();
        explicit ScopedFolder(const fs::path& folder) { fs::current_path(folder); }
        ~ScopedFolder() { fs::current_path(started); }
    } inData(data.parent_path());
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path target = folder_ / "made.qvt";
        // An earlier container is replaced whole.
        WriteFile(target, std::string(100000, 'z'));
        LONG result = -1;
        ASSERT_EQ(common_->CreateQVTFile(Bstr::FromUtf8(target.string()).get(),
                                         Bstr::FromUtf8("Board papers").get(),
                                         Bstr::FromUtf8(c.dataFile).get(), c.attach, &c.selected,
                                         c.isPolicy, nullptr, &result),
                  S_OK);
        EXPECT_EQ(result, 0);
        const ContainerParts parts = ReadContainer(target);
        EXPECT_EQ(parts.name, c.name);
        EXPECT_EQ(parts.description, "Board papers");
        EXPECT_EQ(parts.hasContent, c.embedded);
        if (c.embedded) {
            EXPECT_EQ(parts.content, "Quarterly report, final.");
        }
        EXPECT_EQ(parts.policy, c.expectedPolicy);
        // openssl reads it as one DER structure that holds the data only when embedded.
        const auto parsed =
            qvt::test::Openssl({"asn1parse", "-inform", "DER", "-in", target.string()});
        EXPECT_EQ(parsed.exitCode, 0) << parsed.errors;
        // asn1parse need not print the octets as text, so the raw file is searched as well; a hit
        // in either place counts. For a container that only names its data, both searches have to
        // come up empty.
        EXPECT_EQ(parsed.output.find("Quarterly report") != std::string::npos ||
                      ReadText(target).find("Quarterly report") != std::string::npos,
                  c.embedded);
        // The file held 100000 bytes before. Writing over its start without cutting off the rest
        // would leave the size unchanged.
        EXPECT_LT(fs::file_size(target), 100000u);
    }

    // The file forms: a policy or profile read from a file, a missing file creating nothing.
    struct FileCase {
        fs::path file;
        LONG isPolicy;
        Bytes expectedPolicy;
    };
    // The selection is now the path of a file and no longer its bytes. Both cases end with the
    // same attached policy: the first file is that policy, the second a profile that carries it.
    for (const FileCase& c : {FileCase{policyFile, 1, policy}, FileCase{profileFile, 0, policy}}) {
        const fs::path target = folder_ / "from-file.qvt";
        LONG result = -1;
        ASSERT_EQ(common_->CreateQVTFile2(Bstr::FromUtf8(target.string()).get(), nullptr,
                                          Bstr::FromUtf8(data.string()).get(), 1,
                                          Bstr::FromUtf8(c.file.string()).get(), c.isPolicy,
                                          nullptr, &result),
                  S_OK);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(ReadContainer(target).policy, c.expectedPolicy);
    }
    // A policy file that cannot be read, or holds no policy, and data to embed that is not
    // there create nothing, and the result says why.
    const fs::path never = folder_ / "never.qvt";
    // Opening a folder as if it were a file is answered with "access denied" on Windows, and the
    // server is expected to give that same code.
    fs::create_directory(folder_ / "folder.pol");
    const fs::path empty = folder_ / "empty.pol";
    WriteFile(empty, std::string());
    const fs::path junk = folder_ / "junk.pol";
    WriteFile(junk, std::string("not a policy at all"));
    // A policy with one byte of its rules changed after signing still reads as a policy, but
    // no signing under it can go on: its signature no longer covers it. Nor does a policy
    // that was never signed.
    Bytes changedPolicy = policy;
    const std::string rule = "Documents are signed.";
    // The rule text stands in the DER as plain characters, so it can be found by a byte search.
    // Replacing "D" with "d" keeps every length as it was: the structure still decodes, and the
    // signature is the part that no longer fits.
    const auto ruleAt =
        std::search(changedPolicy.begin(), changedPolicy.end(), rule.begin(), rule.end());
    ASSERT_NE(ruleAt, changedPolicy.end());
    *ruleAt = 'd';
    const fs::path changed = folder_ / "changed.pol";
    WriteFile(changed, changedPolicy);
    const fs::path unsignedPolicy = folder_ / "unsigned.pol";
    WriteFile(
        unsignedPolicy,
        Unsigned(BuildPolicy({Statement(kSignOp, {}, "Documents are signed.")}, "plain", "plain")));
    // Each row has one thing wrong, so its code can come from one cause alone: the first six use
    // data that exists, and the last selects no policy, leaving the missing data as the reason.
    const struct {
        fs::path policy;  // empty: none
        fs::path data;
        LONG result;
    } unreadable[] = {
        {folder_ / "none.pol", data, static_cast<LONG>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))},
        {folder_ / "folder.pol", data, static_cast<LONG>(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED))},
        {empty, data, static_cast<LONG>(PSUI_E_NO_POLICY_IN_FILE)},
        {junk, data, static_cast<LONG>(PSUI_E_NO_POLICY_IN_FILE)},
        {changed, data, static_cast<LONG>(NTE_BAD_SIGNATURE)},
        {unsignedPolicy, data, static_cast<LONG>(0x80049b5b)},  // no signature
        {{},
         folder_ / "no such data.txt",
         static_cast<LONG>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))},
    };
    for (const auto& c : unreadable) {
        SCOPED_TRACE(c.policy.string() + " " + c.data.string());
        LONG result = 0;
        EXPECT_EQ(
            common_->CreateQVTFile2(Bstr::FromUtf8(never.string()).get(), nullptr,
                                    Bstr::FromUtf8(c.data.string()).get(), 1,
                                    Bstr::FromUtf8(c.policy.string()).get(), 1, nullptr, &result),
            c.result);
        EXPECT_EQ(result, c.result) << c.policy;
        // All rows share this target, and none may create it; a file left by one row would fail
        // the rows after it as well.
        EXPECT_FALSE(fs::exists(never));
    }
    // Data that is only named is a file that is there too: a container named after a missing
    // file (or a folder) is refused as one that would embed it.
    const struct {
        fs::path data;
        LONG result;
    } unnamed[] = {
        {folder_ / "no such data.txt", static_cast<LONG>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))},
        {folder_, static_cast<LONG>(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED))},
    };
    // The attach flag is 0 here and no policy is selected, so the refusal can only come from the
    // check of the named file.
    for (const auto& c : unnamed) {
        SCOPED_TRACE(c.data.string());
        LONG result = 0;
        EXPECT_EQ(common_->CreateQVTFile2(Bstr::FromUtf8(never.string()).get(), nullptr,
                                          Bstr::FromUtf8(c.data.string()).get(), 0, nullptr, 0,
                                          nullptr, &result),
                  c.result);
        EXPECT_EQ(result, c.result);
        EXPECT_FALSE(fs::exists(never));
    }
}

// The default profile's attached policy goes into containers made without a selection.
TEST_F(ServerTest, TheDefaultProfilesPolicyIsAttachedWhenNothingIsSelected) {
    const Bytes policy = DocumentPolicy("default attached");
    // The default profile is found through two machine settings, a folder and a name without
    // extension: "Standard" stands for the file Standard.pol in that folder.
    SetMachineText("SystemProfileDirectory", "C:\\Quenda\\Qvt Profiles\\");
    SetMachineText("DefaultSystemProfile", "Standard");
    fs::create_directories(Native("C:\\Quenda\\Qvt Profiles"));
    // Signed with the root's own key. Its certificate lies in "ROOT", so the profile has a trusted
    // signer without an issuer in between.
    WriteFile(Native("C:\\Quenda\\Qvt Profiles\\Standard.pol"),
              SignPolicy(BuildPolicy({Statement(kSignOp, {}), Statement(kAttachOp, policy)},
                                     "Standard", "S-1"),
                         rootCa_, folder_ / "standard"));
    // No script is prepared for this test, so the server is told not to show dialogs.
    ASSERT_EQ(common_->SetSilentMode(1), S_OK);
    auto control = RecordingControl::Create();
    Variant none;
    LONG result = -1;
    // The selection is empty, which makes the server fall back on the default profile. The object
    // keeps what it decoded: the container call below is given an empty selection too and names no
    // profile, yet the policy ends up in the file. The two calls therefore have to be made on the
    // same object and in this order.
    ASSERT_EQ(common_->DecodeProfile(&none, control.get(), kProfileSigning, nullptr, &result),
              S_OK);
    EXPECT_EQ(result, 0);
    const fs::path target = folder_ / "default.qvt";
    Variant selected;
    ASSERT_EQ(common_->CreateQVTFile(Bstr::FromUtf8(target.string()).get(), nullptr, nullptr, 0,
                                     &selected, 0, nullptr, &result),
              S_OK);
    EXPECT_EQ(ReadContainer(target).policy, policy);
}

TEST_F(ServerTest, GetQVTFileDescGivesTheRecordedNameAndDescription) {
    const fs::path data = folder_ / "minutes.txt";
    WriteFile(data, std::string("Minutes."));
    struct Case {
        const char* description;
        const char* expectedDescription;
    };
    for (const Case& c : {Case{"Meeting minutes", "Meeting minutes"}, Case{"", "<none>"}}) {
        const fs::path target = folder_ / "described.qvt";
        Variant selected;
        ASSERT_EQ(common_->CreateQVTFile(
                      Bstr::FromUtf8(target.string()).get(), Bstr::FromUtf8(c.description).get(),
                      Bstr::FromUtf8(data.string()).get(), 1, &selected, 0, nullptr, nullptr),
                  S_OK);
        // Both start as the number 7, so a value that the call left alone would be noticed. The
        // absent description has to be cleared, not merely skipped.
        Variant description(7), name(7), error;
        LONG result = -1;
        EXPECT_EQ(common_->GetQVTFileDesc(Bstr::FromUtf8(target.string()).get(), &description,
                                          &name, &error, &result),
                  S_OK);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(Text(name), "minutes.txt");
        EXPECT_EQ(Text(description), c.expectedDescription);
        if (*c.description == '\0') {
            EXPECT_EQ(description.vt, VT_EMPTY);
        }
    }
}

// A name or description of other characters than ASCII is stored as the format holds such
// text, a BMPString (or beyond the Basic Multilingual Plane a UniversalString), not UTF-8
// inside a PrintableString; an ASCII one stays a PrintableString. Each reads back as it was
// given, and so does a name an earlier version stored as UTF-8 in a PrintableString.
TEST_F(ServerTest, TextsAreStoredInTheStringTypeThatHoldsThem) {
    struct Case {
        const char* name;
        const char* stringType;  // as openssl asn1parse names it
    };
    // The literal is broken before the "e" because a hex escape takes in every hex digit that
    // follows: "\x9Fe" would be read as one escape. The three names need one, two and four bytes
    // for a character, the last beyond what a BMPString can hold.
    for (const Case& c : {Case{"minutes.txt", "PRINTABLESTRING"},
                          Case{"Gr\xC3\xBC\xC3\x9F"
                               "e \xE5\x90\x8D\xE5\x89\x8D.txt",
                               "BMPSTRING"},
                          Case{"\xF0\x9D\x84\x9E score.txt", "UNIVERSALSTRING"}}) {
        SCOPED_TRACE(c.name);
        const fs::path data = folder_ / c.name;
        WriteFile(data, std::string("Minutes."));
        const fs::path target = folder_ / "named.qvt";
        Variant selected;
        ASSERT_EQ(common_->CreateQVTFile(
                      Bstr::FromUtf8(target.string()).get(), Bstr::FromUtf8(c.name).get(),
                      Bstr::FromUtf8(data.string()).get(), 0, &selected, 0, nullptr, nullptr),
                  S_OK);
        const auto parsed =
            qvt::test::Openssl({"asn1parse", "-inform", "DER", "-in", target.string()});
        ASSERT_EQ(parsed.exitCode, 0) << parsed.errors;
        // The file name and the description, both in the type that holds them.
        size_t found = 0;
        // Counts the hits by searching on from just behind the last one. The same text is given as
        // file name and as description, so a container with only one of them in the right type
        // gives 1 and fails.
        for (size_t at = parsed.output.find(c.stringType); at != std::string::npos;
             at = parsed.output.find(c.stringType, at + 1)) {
            ++found;
        }
        EXPECT_EQ(found, 2u) << parsed.output;
        Variant description, name, error;
        LONG result = -1;
        EXPECT_EQ(common_->GetQVTFileDesc(Bstr::FromUtf8(target.string()).get(), &description,
                                          &name, &error, &result),
                  S_OK);
        EXPECT_EQ(Text(name), c.name);
        EXPECT_EQ(Text(description), c.name);
    }

    // What an earlier version wrote: UTF-8 in the PrintableString.
    const std::string earlier =
        "Gr\xC3\xBC\xC3\x9F"
        "e.txt";
    // This container is put together with the container object directly, since the server would
    // store such a name as a BMPString and could not produce the form to be read here.
    ComPtr<IQVTFileMgmt> files;
    ASSERT_EQ(CoCreateInstance(CLSID_QVTFileMgmt, nullptr, CLSCTX_INPROC_SERVER, IID_IQVTFileMgmt,
                               files.OutVoid()),
              S_OK);
    QVT_HANDLE file = 0;
    ASSERT_EQ(files->CreateQVTObject(QVTOBJ_FILE, 2, &file), S_OK);
    ASSERT_EQ(files->SetQVTObjectValues(file, QVTFILE_FILENAME_ANSI,
                                        reinterpret_cast<BYTE*>(const_cast<char*>(earlier.data())),
                                        static_cast<DWORD>(earlier.size())),
              S_OK);
    BYTE* der = nullptr;
    DWORD size = 0;
    ASSERT_EQ(files->EncodeQVTObject(QVTOBJ_FILE, file, nullptr, &der, &size), S_OK);
    const fs::path old = folder_ / "earlier.qvt";
    // The encoded bytes belong to the container object, so they are copied to the file before they
    // are freed.
    WriteFile(old, Bytes(der, der + size));
    files->QVTFree(der);
    files->ReleaseQVTObject(file);
    Variant description, name, error;
    LONG result = -1;
    EXPECT_EQ(common_->GetQVTFileDesc(Bstr::FromUtf8(old.string()).get(), &description, &name,
                                      &error, &result),
              S_OK);
    EXPECT_EQ(Text(name), earlier);
}

// ---- Selection ------------------------------------------------------------------------------

TEST_F(ServerTest, NoPageOnANonPkiInstallationOrForAnEmptyPolicyFolder) {
    // Both pages are switched on first. Otherwise a page might stay away because a new user has it
    // off, and the test would pass for the wrong reason.
    EnableSelection(false);
    EnableSelection(true);
    // An empty policy folder: no page, nothing selected.
    PolicyFolder();
    Selection empty = Select(false);
    EXPECT_EQ(empty.hr, S_OK);
    EXPECT_EQ(empty.result, 0);
    EXPECT_EQ(empty.selected.vt, VT_EMPTY);
    // Security framework 4: neither page.
    qvt::win::RegKey vendor;
    ASSERT_EQ(vendor.Create(HKEY_LOCAL_MACHINE, kVendorKey, KEY_ALL_ACCESS), 0);
    ASSERT_EQ(vendor.WriteDword("Sec_Frk", 4), 0);
    // With a policy in the folder, the empty folder can no longer be what keeps the policy page
    // away; the setting has to be the cause.
    WriteFile(PolicyFolder() / "doc.pol", DocumentPolicy("doc"));
    for (bool profiles : {true, false}) {
        Selection s = Select(profiles);
        EXPECT_EQ(s.hr, S_OK);
        EXPECT_EQ(s.result, 0);
        EXPECT_EQ(s.selected.vt, VT_EMPTY);
    }
    // Looks back over all three calls: none of them may have opened a dialog.
    EXPECT_TRUE(qvt::ui::ClosedDialogs().empty());
}

TEST_F(ServerTest, TheProfilePageWithoutProfilesOffersOnlyToGoOnWithout) {
    EnableSelection(true);
    ProfileFolder();
    // The script is queued before the call because Select returns only when the page is closed.
    // Its actions run in order, so the state is inspected before a button is clicked.
    TestScript()
        .On(kPage)
        .Inspect([](const qvt::ui::WindowSnapshot& s) {
            EXPECT_EQ(s.Control(kUseNone).check, BST_CHECKED);
            EXPECT_EQ(s.Control(kList).items.size(), 0u);
            EXPECT_TRUE(s.Control(kProfileManager).visible);
        })
        .Click(kHelp)
        .Click(IDOK);
    Selection s = Select(true);
    EXPECT_EQ(s.hr, S_OK);
    EXPECT_EQ(s.selected.vt, VT_EMPTY);
    ASSERT_EQ(qvt::ui::ClosedDialogs().size(), 1u);
    // OK with the "none" choice checked does not close the page with IDOK but with a result of its
    // own.
    EXPECT_EQ(qvt::ui::ClosedDialogs()[0].result, 5);
    // The profile page's help context.
    ASSERT_EQ(qvt::ui::HelpCalls().size(), 1u);
    // The path starts with the InstallDirectory value from SetUp. What follows ">" names the
    // window that HTML Help opens the file in.
    EXPECT_EQ(qvt::ui::HelpCalls()[0].file, "C:\\Quenda\\qvt.chm>$global_show");
    EXPECT_EQ(qvt::ui::HelpCalls()[0].command, HH_HELP_CONTEXT);
    EXPECT_EQ(qvt::ui::HelpCalls()[0].data, 1401u);
}

TEST_F(ServerTest, PoliciesAreListedByTheirLowerCaseNamesAndTheChosenOneIsReturned) {
    EnableSelection(false);
    const Bytes alpha = DocumentPolicy("Alpha"), beta = DocumentPolicy("Beta");
    // The names are written with mixed case on purpose: the page shows "alpha" and "beta", and the
    // upper-case extension of the second still counts as a policy file and is cut from the shown
    // name.
    WriteFile(PolicyFolder() / "Alpha.pol", alpha);
    WriteFile(PolicyFolder() / "beta.POL", beta);
    TestScript()
        .On(kPage)
        .Inspect([](const qvt::ui::WindowSnapshot& s) {
            ASSERT_EQ(s.Control(kList).items.size(), 2u);
            EXPECT_EQ(s.Control(kList).items[0].cells[0], "alpha");
            EXPECT_EQ(s.Control(kList).items[1].cells[0], "beta");
            EXPECT_EQ(s.Control(kTitle).text, "Select Policy");
            EXPECT_FALSE(s.Control(kProfileManager).visible);
            EXPECT_EQ(s.Control(kUseCandidate).text, "&Use a Policy");
        })
        .SelectRow(kList, "beta")
        .Inspect([](const qvt::ui::WindowSnapshot& s) {
            // The text has to follow the newly selected row. "Beta policy" is the description that
            // DocumentPolicy gave this one file, so it cannot come from the first row.
            EXPECT_NE(s.Control(kDescription).text.find("Beta policy"), std::string::npos);
        })
        .Help()
        .Click(IDOK);
    Selection s = Select(false);
    EXPECT_EQ(s.hr, S_OK);
    EXPECT_EQ(s.result, -1);  // a choice leaves lResult as it was
    EXPECT_EQ(BytesOf(s.selected), beta);
    // The policy page's help context, asked with F1.
    ASSERT_EQ(qvt::ui::HelpCalls().size(), 1u);
    EXPECT_EQ(qvt::ui::HelpCalls()[0].data, 1400u);
}

// Each row stands for its own file: names that differ in case only show alike but still
// choose their own policy, and only a trailing ".pol" is cut from a name.
TEST_F(ServerTest, EachRowChoosesItsOwnPolicyFile) {
    EnableSelection(false);
    const Bytes upper = DocumentPolicy("Upper"), lower = DocumentPolicy("Lower"),
                polish = DocumentPolicy("Polish");
    // Needs a file system that keeps names apart by case, as is usual on Linux; elsewhere the
    // second write would replace the first file.
    WriteFile(PolicyFolder() / "Alpha.pol", upper);
    WriteFile(PolicyFolder() / "alpha.pol", lower);
    WriteFile(PolicyFolder() / "alpha.polish-office.pol", polish);
    std::vector<Bytes> chosen;
    // Rows 0 and 1 are expected to be the two "alpha" entries. Which of the files comes first is
    // left open, so the loop collects what each row returns and the checks after it accept either
    // order.
    for (int row = 0; row < 2; ++row) {
        // Filled by the second inspection while Select runs, so it has to be declared outside the
        // script's lambda.
        std::string described;
        TestScript()
            .On(kPage)
            .Inspect([](const qvt::ui::WindowSnapshot& s) {
                ASSERT_EQ(s.Control(kList).items.size(), 3u);
                std::vector<std::string> names;
                for (const auto& item : s.Control(kList).items) names.push_back(item.cells[0]);
                std::sort(names.begin(), names.end());
                EXPECT_EQ(names,
                          (std::vector<std::string>{"alpha", "alpha", "alpha.polish-office"}));
            })
            .SelectRow(kList, row)
            .Inspect(
                [&](const qvt::ui::WindowSnapshot& s) { described = s.Control(kDescription).text; })
            .Click(IDOK);
        const Selection s = Select(false);
        EXPECT_EQ(s.hr, S_OK);
        chosen.push_back(BytesOf(s.selected));
        // The row's description and the policy returned are of the same file.
        EXPECT_NE(described.find(chosen.back() == upper ? "Upper policy" : "Lower policy"),
                  std::string::npos)
            << described;
    }
    // The two "alpha" rows are the two files, whichever comes first.
    ASSERT_EQ(chosen.size(), 2u);
    // Each row returned one of the two files, and not the same one twice. Together the three
    // checks show that both files can be reached.
    EXPECT_NE(chosen[0], chosen[1]);
    EXPECT_TRUE(chosen[0] == upper || chosen[0] == lower);
    EXPECT_TRUE(chosen[1] == upper || chosen[1] == lower);
    TestScript().On(kPage).SelectRow(kList, "alpha.polish-office").Click(IDOK);
    EXPECT_EQ(BytesOf(Select(false).selected), polish);
}

TEST_F(ServerTest, AStrangerSignedChoiceIsRefusedWithItsReasonAndThePageComesBack) {
    EnableSelection(false);
    // Signed with a key whose certificate is not in the trusted root's chain, so the signature
    // itself verifies and the trust in its signer is what fails.
    WriteFile(PolicyFolder() / "forged.pol", DocumentPolicy("forged", &stranger_));
    TestScript().On(kPage).SelectRow(kList, "forged").Click(IDOK);
    // The reason in the message is the certificate utility's text for the code. The test asks that
    // utility instead of writing the text out, and does so before the message box is queued, since
    // the script compares the whole message.
    qvt::facades::CUnionWbUtil wbUtil(qvt::facades::FacadeVariant::kSelectionServer);
    ASSERT_EQ(wbUtil.CreateInstances(), S_OK);
    LPSTR reason = nullptr;
    ASSERT_EQ(wbUtil.FormatErrorMessage(static_cast<DWORD>(PSUI_E_UNTRUSTED_SIGNER), &reason),
              S_OK);
    const std::string expected =
        std::string(
            "Signature verification of selected Policy failed. Please select some other "
            "Policy\r\nReason: ") +
        reason;
    // The utility allocated the text, so it has to free it. By now the text has been copied into
    // the expected message, and the utility is released afterwards.
    wbUtil.VqWBUtilFree(eByteArr, reason);
    wbUtil.Release();
    // Script entries follow the order in which things appear: the page with the refused choice,
    // this message box, then the page once more, which is cancelled.
    TestScript().ExpectMessageBox(expected, IDOK);
    TestScript().On(kPage).Click(IDCANCEL);
    Selection s = Select(false);
    // A cancelled page is not a failed call: the HRESULT stays S_OK, and the cancellation is found
    // in lResult only.
    EXPECT_EQ(s.hr, S_OK);
    EXPECT_EQ(s.result, PSUI_E_CANCELLED);
    EXPECT_EQ(s.selected.vt, VT_EMPTY);
    ASSERT_EQ(qvt::ui::ShownMessageBoxes().size(), 1u);
    EXPECT_EQ(qvt::ui::ShownMessageBoxes()[0].caption, "Quenda QVT");
    EXPECT_EQ(qvt::ui::ShownMessageBoxes()[0].type & MB_ICONERROR, MB_ICONERROR);
}

// "Do not show this step again" stores the choice: the next call answers with the file and
// no page; once the file is gone, an interactive call shows the page and a silent one answers
// nothing; a stored file whose signer is a stranger is never returned.
TEST_F(ServerTest, AStoredChoiceIsUsedOnlyWhileItReadsAndItsSignatureHolds) {
    EnableSelection(true);
    const Bytes mine = UserProfile("mine");
    const fs::path file = ProfileFolder() / "mine.pol";
    WriteFile(file, mine);
    TestScript().On(kPage).Check(kDoNotShow).SelectRow(kList, "mine").Click(IDOK);
    EXPECT_EQ(BytesOf(Select(true).selected), mine);
    ASSERT_EQ(qvt::ui::ClosedDialogs().size(), 1u);

    // Nothing is queued for this call. A page would be reported as unanswered, and the count of
    // closed dialogs would no longer be 1.
    Selection again = Select(true);
    EXPECT_EQ(BytesOf(again.selected), mine);
    EXPECT_EQ(qvt::ui::ClosedDialogs().size(), 1u);  // no page

    // A stranger's profile in its place: refused, silent or not.
    WriteFile(file, SignPolicy(BuildPolicy({Statement(kSignOp, {})}, "mine", "mine"), stranger_,
                               folder_ / "forged"));
    ASSERT_EQ(common_->SetSilentMode(1), S_OK);
    Selection refused = Select(true);
    EXPECT_EQ(refused.selected.vt, VT_EMPTY);
    EXPECT_EQ(refused.result, PSUI_E_UNTRUSTED_SIGNER);
    // Unlike a page that the user cancels, a refusal in silent mode is given as the HRESULT as
    // well as in lResult.
    EXPECT_EQ(refused.hr, refused.result);

    fs::remove(file);
    Selection silent = Select(true);
    // Only the fact of the failure is held here, not which code a missing file gives.
    EXPECT_TRUE(FAILED(silent.result));
    EXPECT_EQ(silent.selected.vt, VT_EMPTY);
    EXPECT_EQ(qvt::ui::ClosedDialogs().size(), 1u);

    // The stored choice is still there, but its file is not. Once dialogs are allowed again the
    // page opens, so the user can choose anew instead of being left with an error.
    ASSERT_EQ(common_->SetSilentMode(0), S_OK);
    TestScript().On(kPage).Click(IDCANCEL);
    Selection shown = Select(true);
    EXPECT_EQ(shown.result, PSUI_E_CANCELLED);
    EXPECT_EQ(qvt::ui::ClosedDialogs().size(), 2u);
}

// The profile manager program runs while the page waits; the page then comes back with the
// profile the program wrote.
TEST_F(ServerTest, TheProfileManagerWritesAProfileAndThePageListsIt) {
    EnableSelection(true);
    const fs::path profiles = ProfileFolder();
    // The signed profile waits outside the profile folder, so the first page finds nothing to
    // list.
    const fs::path made = folder_ / "made.pol";
    WriteFile(made, UserProfile("made"));
    const fs::path program = Native("C:\\Quenda\\prefdesk.exe");
    fs::create_directories(program.parent_path());
    // The program is a shell script that copies the waiting profile into the profile folder. The
    // second page can list "made" only if the script has run and has finished by then. The paths
    // are quoted for the shell.
    WriteFile(program,
              "#!/bin/sh\ncp '" + made.string() + "' '" + (profiles / "made.pol").string() + "'\n");
    // Without the execute permission the script could not be started.
    fs::permissions(program, fs::perms::owner_all);
    TestScript()
        .On(kPage)
        .Inspect(
            [](const qvt::ui::WindowSnapshot& s) { EXPECT_EQ(s.Control(kList).items.size(), 0u); })
        .Click(kProfileManager);
    // A second entry for the same template: clicking the button ends the first page, and a new one
    // is opened after the program is done.
    TestScript()
        .On(kPage)
        .Inspect([](const qvt::ui::WindowSnapshot& s) {
            ASSERT_EQ(s.Control(kList).items.size(), 1u);
            EXPECT_EQ(s.Control(kList).items[0].cells[0], "made");
        })
        .Click(IDCANCEL);
    Selection s = Select(true);
    EXPECT_EQ(s.result, PSUI_E_CANCELLED);
    ASSERT_EQ(qvt::ui::ClosedDialogs().size(), 2u);
    // The first page closed with the identifier of the button that was clicked. This and the count
    // of two show that the page is closed and opened again, not refreshed in place.
    EXPECT_EQ(qvt::ui::ClosedDialogs()[0].result, 218);
    ASSERT_EQ(qvt::ui::StartedPrograms().size(), 1u);
    EXPECT_EQ(qvt::ui::StartedPrograms()[0].file, "C:\\Quenda\\prefdesk.exe");
}

TEST_F(ServerTest, TheViewerShowsTheAttachedPolicyAndItsSigner) {
    const fs::path policyFile = folder_ / "doc.pol";
    WriteFile(policyFile, DocumentPolicy("viewed"));
    const fs::path target = folder_ / "viewed.qvt";
    ASSERT_EQ(
        common_->CreateQVTFile2(Bstr::FromUtf8(target.string()).get(), nullptr, nullptr, 0,
                                Bstr::FromUtf8(policyFile.string()).get(), 1, nullptr, nullptr),
        S_OK);
    TestScript()
        .On(kViewer)
        .Inspect([](const qvt::ui::WindowSnapshot& s) {
            // The description is compared whole, blanks and line ends included, so a change of the
            // layout shows. The signer's text is only searched for the name, as it holds more of
            // the certificate.
            EXPECT_EQ(s.Control(kDescription).text,
                      "Description  :\r\n         viewed policy\r\n\r\nDocument Name:\r\n        "
                      "None.\r\n\r\nType          :\r\n        Document Policy .");
            EXPECT_NE(s.Control(kAdministrator).text.find("Policy Administrator"),
                      std::string::npos);
        })
        .Close();
    // Starts as a number and has to end up empty: on success this method clears the description,
    // where GetQVTFileDesc leaves it as it was.
    Variant description(3);
    LONG result = -1;
    EXPECT_EQ(common_->ViewPolicy(Bstr::FromUtf8(target.string()).get(), &description, &result),
              S_OK);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(description.vt, VT_EMPTY);
    ASSERT_EQ(qvt::ui::ClosedDialogs().size(), 1u);
    // Closing the viewer by its window frame counts as OK, not as a cancellation.
    EXPECT_EQ(qvt::ui::ClosedDialogs()[0].result, IDOK);
}

// A run whose script does not answer the viewer fails once with "no answer for" the viewer,
// and the viewer is not shown again (it was, for ever: each showing ended at once with
// Cancel, which was taken as a reason to show it again).
TEST_F(ServerTest, AViewerNoAnswerCoversIsShownOnceAndFailsTheRun) {
    const fs::path policyFile = folder_ / "doc.pol";
    WriteFile(policyFile, DocumentPolicy("unanswered"));
    const fs::path target = folder_ / "unanswered.qvt";
    ASSERT_EQ(
        common_->CreateQVTFile2(Bstr::FromUtf8(target.string()).get(), nullptr, nullptr, 0,
                                Bstr::FromUtf8(policyFile.string()).get(), 1, nullptr, nullptr),
        S_OK);
    std::vector<std::string> failures;
    // The failure is wanted here, so it is collected and not reported. The lambda refers to a
    // local list, so the usual handler is put back right after the call, before any ASSERT can
    // leave the test.
    qvt::ui::SetFailureHandler(
        [&failures](const std::string& message) { failures.push_back(message); });
    LONG result = -1;
    EXPECT_EQ(common_->ViewPolicy(Bstr::FromUtf8(target.string()).get(), nullptr, &result), S_OK);
    qvt::ui::SetFailureHandler([](const std::string& message) { ADD_FAILURE() << message; });
    ASSERT_EQ(failures.size(), 1u);
    // rfind with the position 0 looks for the text at the very start only, so this reads as
    // "begins with"; 216 is kViewer.
    EXPECT_EQ(failures[0].rfind("no answer for dialog \"Policy Viewer\" (template 216)", 0), 0u)
        << failures[0];
    ASSERT_EQ(qvt::ui::ClosedDialogs().size(), 1u);
    // The unanswered viewer ended with Cancel, yet ViewPolicy gave S_OK above: how the viewer is
    // closed does not make the call fail.
    EXPECT_EQ(qvt::ui::ClosedDialogs()[0].result, IDCANCEL);
}

// The viewer shows a policy's signer as its administrator only when the signature verifies
// and the signer is trusted; otherwise the text says so before the certificate.
TEST_F(ServerTest, TheViewerWarnsOfAPolicyWhoseSignerIsNotTrusted) {
    const struct {
        const char* name;
        const Party* signer;
        const char* warning;  // what the administrator text starts with; none for the trusted
    } cases[] = {
        {"trusted", &admin_, nullptr},
        {"stranger", &stranger_, "WARNING: the policy's signer is not trusted."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qvt::ui::ClearRecords();
        const fs::path policyFile = folder_ / (std::string(c.name) + ".pol");
        WriteFile(policyFile, DocumentPolicy(c.name, c.signer));
        const fs::path target = folder_ / (std::string(c.name) + ".qvt");
        ASSERT_EQ(
            common_->CreateQVTFile2(Bstr::FromUtf8(target.string()).get(), nullptr, nullptr, 0,
                                    Bstr::FromUtf8(policyFile.string()).get(), 1, nullptr, nullptr),
            S_OK);
        std::string administrator;
        TestScript()
            .On(kViewer)
            .Inspect([&](const qvt::ui::WindowSnapshot& s) {
                administrator = s.Control(kAdministrator).text;
            })
            .Close();
        LONG result = -1;
        // A signer who is not trusted does not keep the policy from being viewed; both cases
        // succeed and differ in the text alone.
        EXPECT_EQ(common_->ViewPolicy(Bstr::FromUtf8(target.string()).get(), nullptr, &result),
                  S_OK);
        // The text is filled in by the inspection. Were it empty, the search for "WARNING" below
        // would find nothing and the trusted case would pass without having looked at anything.
        EXPECT_FALSE(administrator.empty());
        if (c.warning != nullptr) {
            EXPECT_EQ(administrator.rfind(c.warning, 0), 0u) << administrator;
        } else {
            EXPECT_EQ(administrator.find("WARNING"), std::string::npos) << administrator;
        }
    }
}

// ---- Pictures (Qt, offscreen) -------------------------------------------------------------

class PagePictureTest : public ServerTest {
protected:
    // With this backend the dialogs are real Qt windows, which can be saved as pictures, while the
    // same scripts go on driving them.
    PagePictureTest() : ServerTest(qvt::ui::BackendKind::Qt) {}

    // Saves the live dialog as a PNG and checks it has the template's size and shows the
    // text of the control `shown` (black, or a selected row's colour) where that control
    // lies, left of its scroll bar.
    static void Picture(HWND hwnd, const fs::path& png, int shown) {
        // The template gives its size in dialog units, which depend on the dialog's font.
        // MapDialogRect turns them into pixels for this very window, so the check holds for
        // whatever font is in use.
        RECT expected{0, 0, 307, 265};
        MapDialogRect(hwnd, &expected);
        const RECT place = qvt::ui::testing::PlaceInPicture(qvt::ui::TakeSnapshot(hwnd), shown);
        ASSERT_TRUE(qvt::ui::SaveScreenshot(hwnd, png.string()));
        // Reading the file back shows that a valid picture was written, not just that the call
        // reported success.
        const QImage picture(QString::fromStdString(png.string()));
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(picture.width(), expected.right - expected.left);
        EXPECT_EQ(picture.height(), expected.bottom - expected.top);
        // An area without width has no pixels to count. Checked by itself, a misplaced control is
        // told apart from one that is drawn blank.
        ASSERT_GT(place.right, place.left) << shown;
        RECT text = place;
        // The arrows and frame of a scroll bar would count as ink even if no text were drawn.
        text.right -= 20;
        // Saturation runs from 0 to 255 and is 0 for white, grey and black. The limit of 80
        // therefore takes in the strong colour of a selected row and leaves out a pale background.
        const auto ink = [](const QColor& c) {
            return qvt::ui::testing::DarkInk(c) || c.saturation() > 80;
        };
        EXPECT_GT(qvt::ui::testing::CountPixels(picture, text, ink, 2), 20)
            << "the text of " << shown << " is not drawn where it lies";
    }
};

TEST_F(PagePictureTest, TheProfilePageWithTwoProfiles) {
    EnableSelection(true);
    WriteFile(ProfileFolder() / "Alpha.pol", UserProfile("alpha"));
    WriteFile(ProfileFolder() / "beta.POL", UserProfile("beta"));
    const fs::path png = folder_ / "profiles.png";
    // Copied out of the snapshot, because the two places are compared after the page has closed.
    RECT list{}, manager{};
    TestScript()
        .On(kPage)
        .Inspect([&](const qvt::ui::WindowSnapshot& s) {
            EXPECT_EQ(s.Control(kTitle).text, "Select Profile");
            ASSERT_EQ(s.Control(kList).items.size(), 2u);
            EXPECT_EQ(s.Control(kList).items[0].cells[0], "alpha");
            EXPECT_EQ(s.Control(kList).items[1].cells[0], "beta");
            // No action has selected a row yet: the page itself starts on the first one and shows
            // its description.
            EXPECT_EQ(s.Control(kList).SelectedRow(), 0);
            EXPECT_NE(s.Control(kDescription).text.find("alpha profile"), std::string::npos);
            EXPECT_TRUE(s.Control(kProfileManager).visible);
            EXPECT_EQ(s.Control(kProfileManager).text, "C&reate Profiles...");
            list = s.Control(kList).rect;
            manager = s.Control(kProfileManager).rect;
        })
        .Do([&](HWND hwnd) { Picture(hwnd, png, kList); })
        .Click(IDCANCEL);
    EXPECT_EQ(Select(true).result, PSUI_E_CANCELLED);
    // The button stands to the right of the list without overlapping it. The policy page has no
    // such button, and there the list takes up that room.
    EXPECT_LT(list.right, manager.left);
}

TEST_F(PagePictureTest, ThePolicyPageHasNoProfileManagerAndAWiderList) {
    EnableSelection(false);
    WriteFile(PolicyFolder() / "doc.pol", DocumentPolicy("doc"));
    const fs::path png = folder_ / "policies.png";
    TestScript()
        .On(kPage)
        .Inspect([&](const qvt::ui::WindowSnapshot& s) {
            EXPECT_EQ(s.Control(kTitle).text, "Select Policy");
            EXPECT_FALSE(s.Control(kProfileManager).visible);
            // Checked besides being hidden: in a Win32 dialog a hidden control that is still
            // enabled can be reached by its mnemonic key.
            EXPECT_FALSE(s.Control(kProfileManager).enabled);
            // The list reaches the right margin the description keeps.
            EXPECT_EQ(s.Control(kList).rect.right, s.Control(kDescription).rect.right);
        })
        .Do([&](HWND hwnd) { Picture(hwnd, png, kList); })
        .Click(IDCANCEL);
    EXPECT_EQ(Select(false).result, PSUI_E_CANCELLED);
}

TEST_F(PagePictureTest, TheViewerOfADocumentPolicy) {
    const fs::path policyFile = folder_ / "doc.pol";
    WriteFile(policyFile, DocumentPolicy("pictured"));
    const fs::path target = folder_ / "pictured.qvt";
    ASSERT_EQ(
        common_->CreateQVTFile2(Bstr::FromUtf8(target.string()).get(), nullptr, nullptr, 0,
                                Bstr::FromUtf8(policyFile.string()).get(), 1, nullptr, nullptr),
        S_OK);
    const fs::path png = folder_ / "viewer.png";
    TestScript()
        .On(kViewer)
        .Inspect([](const qvt::ui::WindowSnapshot& s) {
            // Only the kind of policy is looked for here; the full wording is compared in
            // TheViewerShowsTheAttachedPolicyAndItsSigner, and this test is about what is drawn.
            EXPECT_NE(s.Control(kDescription).text.find("Document Policy ."), std::string::npos);
            EXPECT_FALSE(s.Control(kAdministrator).text.empty());
        })
        .Do([&](HWND hwnd) { Picture(hwnd, png, kDescription); })
        .Click(IDOK);
    LONG result = -1;
    EXPECT_EQ(common_->ViewPolicy(Bstr::FromUtf8(target.string()).get(), nullptr, &result), S_OK);
    // Leaving by the OK button gives 0, as closing the viewer does in the scripted test.
    EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace psuitest
