// KqOffice as the Office macros meet it: loaded by path, with ZulOffice (which it links) and
// the signing control, the encryption control and the certificate and key utility registered
// in a test system root. The rows that pass to ZulOffice are compared with ZulOffice's own
// export on the same inputs, so they hold whatever ZulOffice's flows answer.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "kqoffice/KqOffice.h"
#include "officetest/NewerWordSignature.h"
#include "storage/storage.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "ui/afxdlgs.h"
#include "ui/answers.h"
#include "ui/gdi.h"
#include "ui/recorder.h"
#include "ui/testing/scripted_test.h"
#include "ui/user.h"
#include "win/module.h"
#include "win/paths.h"
#include "win/reg_key.h"
#include "win/strings.h"
#include "workbench/IVqWBUtil.h"
#include "zuloffice/ZulOffice.h"

namespace {

namespace fs = std::filesystem;
using qvt::com::ComPtr;

// Outcome writes a box as " | caption: text", so the expected strings of the tests are put
// together from this caption and the message.
constexpr char kCaption[] = "MS Office Add-In Message";

// The exports of the loaded modules under the headers' names and types.
#define KQ(name) reinterpret_cast<decltype(&name)>(Bound(kq_, #name))
// The name is used twice: as text for GetProcAddress and in decltype for the type of the call. The
// compiler thus checks arguments against the header while the address comes from the loaded
// module. Both macros need the fixture's members in scope.
#define ZUL(name) reinterpret_cast<decltype(&name)>(Bound(zul_, #name))

// Runs calls on a thread of its own, one at a time, in order.
class Worker {
public:
    Worker() : thread_([this] { Loop(); }) {}
    // Calls still queued are run before the thread ends, since Loop leaves only on an empty queue.
    // The flag is set under the lock so that the thread cannot miss it between testing its
    // condition and going to sleep.
    ~Worker() {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Waits until the call has run on the worker's thread and hands back its result; an exception
    // from the call comes out of get(). Calling it from the worker's own thread would wait for
    // ever, as that thread is the one to run the queue.
    template <class F>
    auto Run(F call) {
        std::packaged_task<decltype(call())()> task(std::move(call));
        auto result = task.get_future();
        {
            const std::lock_guard<std::mutex> hold(lock_);
            // A std::function must be copyable and a packaged_task is not, so the queue holds a
            // small lambda that refers to the task on the waiting caller's stack.
            calls_.push_back([&task] { task(); });
        }
        wake_.notify_one();
        return result.get();
    }

private:
    void Loop() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            wake_.wait(hold, [this] { return done_ || !calls_.empty(); });
            // The wait ends with an empty queue only when done_ is set, so this is the way out of
            // the thread.
            if (calls_.empty()) return;
            std::function<void()> call = std::move(calls_.front());
            calls_.pop_front();
            // The lock is given up while the call runs, so that a long call does not block others
            // from queueing or the destructor from setting done_.
            hold.unlock();
            call();
            hold.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> calls_;
    bool done_ = false;
    // Declared last because members are initialised in the order of declaration: Loop starts at
    // once and uses the lock, the condition, the queue and the flag.
    std::thread thread_;
};

// Turns a result into text that can be compared and printed, such as vt 8 "1.0" for a string. For
// other types only the type number is given, so two results that differ just in their value look
// the same.
std::string Describe(const VARIANT& value) {
    std::string text = "vt " + std::to_string(value.vt);
    if (value.vt == VT_BSTR) text += " \"" + qvt::com::BstrToUtf8(value.bstrVal) + "\"";
    return text;
}

// Takes over a result that an export has just returned and clears it once described, so that a
// BSTR in it is freed. A VARIANT passed as an lvalue goes to the other overload and stays the
// caller's to clear.
std::string Describe(VARIANT&& value) {
    // Inside the function the parameter has a name and is an lvalue, so this calls the const
    // overload and not itself.
    const std::string text = Describe(value);
    VariantClear(&value);
    return text;
}

class KqOfficeTest : public qvt::ui::testing::ScriptedTest {
protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        // Made before the registry values and the server registrations below, which belong in this
        // root and not in the machine's real registry.
        root_ = std::make_unique<qvt::test::ComSystemRoot>();
        qvt::win::RegKey vendor;
        ASSERT_EQ(
            vendor.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies", KEY_ALL_ACCESS),
            ERROR_SUCCESS);
        ASSERT_EQ(vendor.WriteDword("Sec_Frk", 1), ERROR_SUCCESS);
        // Both products get the same install directory, and the help files and the configuration
        // manager are later expected under it. The directory itself is not created here; the
        // settings test makes the part it needs.
        for (const char* key : {"Software\\Quenda Technologies\\quenda QVT",
                                "Software\\Quenda Technologies\\Tarvisk Office"}) {
            qvt::win::RegKey product;
            ASSERT_EQ(product.Create(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS), ERROR_SUCCESS);
            ASSERT_EQ(product.WriteString("InstallDirectory", install_.string()), ERROR_SUCCESS);
        }
        for (const char* server : {ZULBNR_MODULE, ZEDIVAZ_MODULE, VQWBUTIL_SERVER}) {
            ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
        }
        kq_ = LoadLibrary(KQOFFICE_MODULE);
        ASSERT_NE(kq_, nullptr);
        // The ZulOffice that KqOffice linked.
        zul_ = LoadLibrary(ZULOFFICE_MODULE);
        ASSERT_NE(zul_, nullptr);
        // plain_ exists but is no compound document, while missing_ is never created. The two give
        // the tests different ways for an export to fail.
        qvt::test::WriteFile(plain_, "not a compound document\n");
    }
    // Runs even when an assertion stopped SetUp half way, hence the tests for null handles. The
    // modules are freed before the root is taken down, so they still find it while they unload.
    void TearDown() override {
        if (zul_ != nullptr) FreeLibrary(zul_);
        if (kq_ != nullptr) FreeLibrary(kq_);
        // The rules are kept outside the fixture, so without this the next test would inherit this
        // one's answers.
        qvt::ui::ClearAnswerRules();
        root_.reset();
        ScriptedTest::TearDown();
    }

    // Uses EXPECT because a gtest assertion that returns cannot stand in a function with a result.
    // A missing export is reported under its name and null goes back to the caller.
    static FARPROC Bound(HMODULE module, const char* name) {
        FARPROC bound = GetProcAddress(module, name);
        EXPECT_NE(bound, nullptr) << name;
        return bound;
    }

    // Every message box is answered with OK and every file dialog cancelled: the rows compare
    // what was shown instead of scripting it.
    static void AnswerEverything() {
        // A failed assertion here returns from this helper only; the test that called it goes on,
        // marked as failed.
        std::string error;
        ASSERT_TRUE(
            qvt::ui::SetAnswerRules("msgbox \"\" = 1\nfile = null\nfolder = null\n", &error))
            << error;
    }

    // A call's result and the message boxes it showed.
    static std::string Outcome(const std::function<std::string()>& call) {
        const size_t before = qvt::ui::ShownMessageBoxes().size();
        std::string text = call();
        const auto& shown = qvt::ui::ShownMessageBoxes();
        for (size_t i = before; i < shown.size(); ++i) {
            text += " | " + shown[i].caption + ": " + shown[i].text;
        }
        return text;
    }

    // What the certificate and key utility says of a code.
    static std::string UtilityText(HRESULT code) {
        ComPtr<IVqWBUtil> utility;
        EXPECT_EQ(CoCreateInstance(CLSID_VqWBUtil, nullptr, CLSCTX_INPROC_SERVER, IID_IVqWBUtil,
                                   utility.OutVoid()),
                  S_OK);
        LPSTR text = nullptr;
        if (!utility || FAILED(utility->FormatErrorMessage(static_cast<DWORD>(code), &text))) {
            return {};
        }
        // Copied first, because the next line gives the buffer back to the utility through its own
        // free function.
        std::string copy = text != nullptr ? text : "";
        utility->VqWBUtilFree(eByteArr, text);
        return copy;
    }

    std::unique_ptr<qvt::test::ComSystemRoot> root_;
    // Must stay ahead of install_, missing_ and plain_, whose initialisers call Path() on it.
    qvt::test::TempDir folder_{"kqoffice"};
    const fs::path install_ = folder_.Path() / "install";
    const std::string missing_ = (folder_.Path() / "missing.doc").string();
    const std::string plain_ = (folder_.Path() / "plain.doc").string();
    HMODULE kq_ = nullptr;
    HMODULE zul_ = nullptr;
};

TEST_F(KqOfficeTest, EveryExportIsBoundByNameAndByItsOrdinal) {
    std::ifstream list(KQOFFICE_EXPORTS);
    ASSERT_TRUE(list);
    std::string line;
    int ordinals = 0;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        int ordinal = 0;
        std::string name;
        // Blank lines, lines that start with "#" and lines without a number and a name are passed
        // over.
        if (line.empty() || line[0] == '#' || !(fields >> ordinal >> name)) continue;
        ++ordinals;
        // MAKEINTRESOURCEA puts the number into the pointer itself, which makes GetProcAddress
        // look it up as an ordinal and not read it as a name.
        const FARPROC byOrdinal = GetProcAddress(kq_, MAKEINTRESOURCEA(ordinal));
        EXPECT_NE(byOrdinal, nullptr) << ordinal;
        EXPECT_EQ(byOrdinal, GetProcAddress(kq_, name.c_str())) << ordinal << " " << name;
    }
    // A list that parsed to nothing would pass the loop without one check; the fixed count rules
    // that out. Adding or removing an export means changing this number as well.
    EXPECT_EQ(ordinals, 48);
    // These numbers are gaps in the export table, and an ordinal that turns up there would be
    // noticed.
    for (const int unused : {28, 34, 51}) {
        EXPECT_EQ(GetProcAddress(kq_, MAKEINTRESOURCEA(unused)), nullptr) << unused;
    }
    // The settings-page contract's help is KqOffice's own, not ZulOffice's of the same name.
    EXPECT_NE(GetProcAddress(kq_, "HelpDisplay"), GetProcAddress(zul_, "HelpDisplay"));
}

// A row that passes to ZulOffice: the same call through either module, in a folder of its
// own for the files a call changes.
struct ForwardRow {
    const char* name;
    // The flag picks the module. The returned text must hold whatever the row wants compared, but
    // not the path of its own folder, since the two modules get folders of different names.
    std::function<std::string(bool kq, const fs::path& own)> call;
};

TEST_F(KqOfficeTest, ForwardingRowsAnswerAsZulOffice) {
    AnswerEverything();
    const std::string missing = missing_;
    const std::string plain = plain_;
    const std::vector<ForwardRow> rows = {
        {"1 sign",
         [&](bool kq, const fs::path&) {
             return std::to_string(
                 kq ? KQ(KqOfficeSignCompoundDocument)(missing.c_str(), "a", "t", "c", "s")
                    : ZUL(ZulOfficeSignCompoundDocument)(missing.c_str(), "a", "t", "c", "s"));
         }},
        {"3 about",
         [&](bool kq, const fs::path&) {
             return std::to_string(kq ? KQ(KqOfficeAboutBox)() : ZUL(ZulOfficeAboutBox)());
         }},
        {"4 icon",
         [&](bool kq, const fs::path&) {
             std::string text;
             for (const int kind : {1, 3, 11}) {
                 text += std::to_string(kq ? KQ(KqOfficeCopyIconToClipboard)(kind)
                                           : ZUL(ZulOfficeCopyIconToClipboard)(kind));
             }
             return text;
         }},
        {"5 delete last",
         [&](bool kq, const fs::path&) {
             return std::to_string(kq ? KQ(KqOfficeDeleteLastSignature)(missing.c_str())
                                      : ZUL(ZulOfficeDeleteLastSignature)(missing.c_str()));
         }},
        {"6 encrypt",
         [&](bool kq, const fs::path&) {
             return std::to_string(kq ? KQ(KqOfficeEncryptCompoundDocument)(plain.c_str())
                                      : ZUL(ZulOfficeEncryptCompoundDocument)(plain.c_str()));
         }},
        {"7 free",
         [&](bool kq, const fs::path&) {
             // The block comes from malloc, so either export has to release memory of the C
             // runtime. The second call shows that null is accepted; there is no result, so
             // reaching the return is all that is checked.
             void* memory = std::malloc(16);
             kq ? KQ(KqOfficeFree)(memory) : ZUL(ZulOfficeFree)(memory);
             kq ? KQ(KqOfficeFree)(nullptr) : ZUL(ZulOfficeFree)(nullptr);
             return std::string("freed");
         }},
        {"9 container of a document",
         [&](bool kq, const fs::path&) {
             return std::to_string(
                 kq ? KQ(KqOfficeGetQVTFromCompoundFile)(missing.c_str(), nullptr)
                    : ZUL(ZulOfficeGetQVTFromCompoundFile)(missing.c_str(), nullptr));
         }},
        {"10 decrypt",
         [&](bool kq, const fs::path&) {
             return Describe(kq ? KQ(KqOfficeDecryptCompoundDocument)()
                                : ZUL(ZulOfficeDecryptCompoundDocument)());
         }},
        {"12 prepare sign-over",
         [&](bool kq, const fs::path&) {
             // KqOffice's export takes four more arguments. "6.0" sends the call to ZulOffice, and
             // equal answers show that the other three do not alter what comes back.
             return Describe(
                 kq ? KQ(KqOfficePrepareForSigningOver)(missing.c_str(), "a", "t", "c", "s", "6.0",
                                                        "x", nullptr, "y")
                    : ZUL(ZulOfficePrepareForSigningOver)(missing.c_str(), "a", "t", "c", "s"));
         }},
        {"18 temporary file name",
         [&](bool kq, const fs::path&) {
             VARIANT made = kq ? KQ(KqOfficeGetTempFileName)() : ZUL(ZulOfficeGetTempFileName)();
             if (made.vt != VT_BSTR) return Describe(std::move(made));
             const fs::path path = qvt::com::BstrToUtf8(made.bstrVal);
             VariantClear(&made);
             // Each call makes a different name, so only the stable parts are kept: folder, first
             // three characters, extension and size. file_size throws for a missing file, so the
             // name has to come with a file that exists.
             const std::string text =
                 path.parent_path().string() + " " + path.filename().string().substr(0, 3) + " " +
                 path.extension().string() + " " + std::to_string(fs::file_size(path));
             fs::remove(path);
             return text;
         }},
        {"19 clear state",
         [&](bool kq, const fs::path&) {
             return std::to_string(kq ? KQ(KqOfficeClearState)() : ZUL(ZulOfficeClearState)());
         }},
        {"21 shred",
         [&](bool kq, const fs::path& own) {
             const fs::path file = own / "shred.txt";
             qvt::test::WriteFile(file, "secret");
             std::string text;
             // The cast gives the null the same type as the other two elements; a bare nullptr
             // would keep the list's type from being deduced.
             for (const char* name : {file.c_str(), "", static_cast<const char*>(nullptr)}) {
                 text += std::to_string(kq ? KQ(KqOfficeShredFile)(name)
                                           : ZUL(ZulOfficeShredFile)(name));
             }
             return text + (fs::exists(file) ? " kept" : " gone");
         }},
        {"22 copy",
         [&](bool kq, const fs::path& own) {
             const fs::path target = own / "copy.doc";
             std::string text;
             // The missing source comes second, so the content read afterwards also shows whether
             // a failing copy disturbs the target of the first.
             for (const char* source : {plain.c_str(), missing.c_str()}) {
                 text += std::to_string(kq ? KQ(KqOfficeCopyFile)(source, target.c_str())
                                           : ZUL(ZulOfficeCopyFile)(source, target.c_str()));
             }
             return text + " " + qvt::test::ReadText(target);
         }},
        {"23 last signer",
         [&](bool kq, const fs::path&) {
             return Describe(kq ? KQ(KqOfficeGetLastSignerId)(missing.c_str())
                                : ZUL(ZulOfficeGetLastSignerId)(missing.c_str()));
         }},
        {"25 batch verification",
         [&](bool kq, const fs::path&) {
             std::string text;
             for (const char* document : {missing.c_str(), plain.c_str()}) {
                 text +=
                     std::to_string(kq ? KQ(KqOfficeBatchVerifyDocument)(document, TRUE, FALSE)
                                       : ZUL(ZulOfficeBatchVerifyDocument)(document, TRUE, FALSE)) +
                     " ";
             }
             return text;
         }},
        {"26 bitmap size",
         [&](bool kq, const fs::path&) {
             // Starting at -1 shows an export that leaves the sizes alone as -1x-1, which differs
             // from one that sets them to 0.
             int width = -1;
             int height = -1;
             const BYTE read = kq ? KQ(KqOfficeGetBMPWidthHt)(plain.c_str(), &width, &height)
                                  : ZUL(ZulOfficeGetBMPWidthHt)(plain.c_str(), &width, &height);
             return std::to_string(read) + " " + std::to_string(width) + "x" +
                    std::to_string(height);
         }},
        {"29 attach stream",
         [&](bool kq, const fs::path&) {
             return std::to_string(kq ? KQ(KqOfficeAttachStream)(missing.c_str(), plain.c_str())
                                      : ZUL(ZulOfficeAttachStream)(missing.c_str(), plain.c_str()));
         }},
        {"30 return stream",
         [&](bool kq, const fs::path& own) {
             const std::string target = (own / "stream.qvt").string();
             return std::to_string(kq ? KQ(KqOfficeReturnStream)(plain.c_str(), target.c_str())
                                      : ZUL(ZulOfficeReturnStream)(plain.c_str(), target.c_str())) +
                    (fs::exists(target) ? " written" : " none");
         }},
        {"38 temporary path",
         [&](bool kq, const fs::path&) {
             return Describe(kq ? KQ(KqOfficeGetTempFilePath)("")
                                : ZUL(ZulOfficeGetTempFilePath)(""));
         }},
        {"39 signature count of the older form",
         [&](bool kq, const fs::path&) {
             // The 2 asks for the count of the older form, which ZulOffice keeps; the value 1 asks
             // for the newer form, as the tests of the record exports do.
             return std::to_string(kq ? KQ(KqOfficeGetSignatureCount)(2)
                                      : ZUL(ZulOfficeGetSignatureCount)());
         }},
        {"40 signer of the older form",
         [&](bool kq, const fs::path&) {
             std::string text;
             for (const int index : {-1, 0}) {
                 // The VARIANT goes in without VariantInit, so both exports have to set it for
                 // either index before Describe reads it.
                 VARIANT id;
                 const int result = kq ? KQ(KqOfficeGetSignerIdAndVerfResult)(2, index, &id)
                                       : ZUL(ZulOfficeGetSignerIdAndVerfResult)(index, &id);
                 text += std::to_string(result) + " " + Describe(std::move(id)) + "; ";
             }
             return text;
         }},
        {"41 sign with a policy",
         [&](bool kq, const fs::path&) {
             return std::to_string(
                 kq ? KQ(KqOfficeSignDocWithPolicyBlob)(missing.c_str(), nullptr, nullptr, nullptr,
                                                        "", 0, 0)
                    : ZUL(ZulOfficeSignDocWithPolicyBlob)(missing.c_str(), nullptr, nullptr,
                                                          nullptr, "", FALSE, FALSE));
         }},
        {"46 verification complete",
         [&](bool kq, const fs::path&) {
             kq ? KQ(KqOfficeVerifyComplete)() : ZUL(ZulOfficeVerifyComplete)();
             return std::string("complete");
         }},
    };
    for (const ForwardRow& row : rows) {
        const fs::path zulFolder = folder_.Path() / "zul";
        const fs::path kqFolder = folder_.Path() / "kq";
        // Both folders are emptied for each row, so a file left by one row or by the other module
        // cannot change an answer.
        for (const fs::path& own : {zulFolder, kqFolder}) {
            fs::remove_all(own);
            fs::create_directories(own);
        }
        // ZulOffice runs first and its text, message boxes included, is the expected value. The
        // rows thus check that the two agree and not that an answer is right in itself.
        const std::string zul = Outcome([&] { return row.call(false, zulFolder); });
        const std::string kq = Outcome([&] { return row.call(true, kqFolder); });
        EXPECT_EQ(kq, zul) << row.name;
    }
}

TEST_F(KqOfficeTest, TheOlderDataVersionGoesToZulOffice) {
    AnswerEverything();
    const std::string missing = missing_;
    // The newer form's answers here: no thread record for a completion, no container text
    // to view, and no policy selection server in this system root.
    const std::string caption = std::string(" | ") + kCaption + ": ";
    // The leading 1 is the completion's failure result, followed by the one box it shows. The two
    // blanks at the end belong to the message.
    const std::string noRecord = "1" + caption + "Initialization of controls failed  ";
    const std::string noPolicy = std::to_string(kKqOfficeInvalidInput) + caption +
                                 "No policy present in file specified for Viewing.";
    // The code is COM's "class not registered", because SetUp registers three servers and the
    // policy selection is not among them. The preparation then returns VT_EMPTY, "vt 0", and shows
    // the utility's text for the code.
    const std::string noServer = "vt 0" + caption + UtilityText(static_cast<HRESULT>(0x80040154));
    const std::string noServerToVerify = std::to_string(static_cast<HRESULT>(0x83ff1105)) +
                                         caption + "Initialization of controls failed  ";
    struct Version {
        const char* text;
        bool older;
    };
    // "6.0" has no letters: that the comparison ignores case cannot show here.
    const Version versions[] = {{"6.0", true},    {"7.0", false},  {"6.00", false}, {"", false},
                                {nullptr, false}, {" 6.0", false}, {"6.0 ", false}};
    for (const Version& version : versions) {
        const char* v = version.text;
        const std::string name = v != nullptr ? std::string("\"").append(v).append("\"") : "null";

        // The handle shows the choice directly: the module that serves the version is the one
        // returned.
        EXPECT_EQ(KQ(KqOfficeGetModuleHandle)(v), version.older ? zul_ : kq_) << name;

        const std::string saved = Outcome(
            [&] { return std::to_string(KQ(KqOfficeSaveStoredResponse)(missing.c_str(), v)); });
        // For the older version the expected text comes from ZulOffice's own export at this
        // moment; the newer form answers 0 and shows nothing.
        EXPECT_EQ(saved, version.older ? Outcome([&] {
                      return std::to_string(ZUL(ZulOfficeSaveStoredResponse)(missing.c_str()));
                  })
                                       : "0")
            << name;

        // Only the result is compared. No preparation has run on this thread, so the newer form
        // has no record to complete and gives up with the message.
        const std::string signedOver = Outcome([&] {
            VARIANT container;
            const int result =
                KQ(KqOfficeSignOverAfterPreparation)(missing.c_str(), "7", v, &container);
            return std::to_string(result);
        });
        EXPECT_EQ(
            signedOver, version.older ? Outcome([&] {
                return std::to_string(ZUL(ZulOfficeSignOverAfterPreparation)(missing.c_str(), "7"));
            })
                                      : noRecord)
            << name;

        // The last argument is the container text. It is empty, so the newer form finds no policy,
        // while the older form looks at the document named first.
        const std::string viewed =
            Outcome([&] { return std::to_string(KQ(KqOfficePolicyView)(missing.c_str(), v, "")); });
        EXPECT_EQ(viewed, version.older ? Outcome([&] {
                      return std::to_string(ZUL(ZulOfficePolicyView)(missing.c_str()));
                  })
                                        : noPolicy)
            << name;

        const std::string prepared = Outcome([&] {
            return Describe(KQ(KqOfficeWordPrepareForSigningOver)(missing.c_str(), "doc", "a", "t",
                                                                  "c", "s", v, "", "", ""));
        });
        EXPECT_EQ(prepared, version.older ? Outcome([&] {
                      return Describe(ZUL(ZulOfficeWordPrepareForSigningOver)(
                          missing.c_str(), "a", "t", "c", "s", nullptr));
                  })
                                          : noServer)
            << name;

        // The verification of the older form takes its document from the data files.
        SAFEARRAY* files = SafeArrayCreateVector(VT_BSTR, 0, 1);
        ASSERT_NE(files, nullptr);
        LONG first = 0;
        BSTR document = qvt::com::AllocBstrFromUtf8(missing);
        ASSERT_EQ(SafeArrayPutElement(files, &first, document), S_OK);
        // SafeArrayPutElement has put a copy of the string into the array, so this one is freed at
        // once and the array's copy goes with SafeArrayDestroy.
        SysFreeString(document);
        const std::string verified = Outcome([&] {
            VARIANT container;
            const HRESULT hr = KQ(KqOfficeVerifyCompoundDocument)(1, v, "", "", nullptr, &files,
                                                                  FALSE, FALSE, &container);
            // Holds for both forms: neither the failing verification of the newer form nor the
            // call passed to ZulOffice hands out a container text.
            EXPECT_EQ(container.vt, VT_EMPTY);
            return std::to_string(hr);
        });
        SafeArrayDestroy(files);
        std::string expected = noServerToVerify;
        if (version.older) {
            expected = Outcome([&] {
                return std::to_string(ZUL(ZulOfficeVerifyCompoundDocument)(missing.c_str(), 1));
            });
        } else if (v == nullptr) {
            // Here null is refused as invalid input, unlike in the four calls above, where it
            // counts as the newer form. An empty version still reaches the newer form and fails
            // for want of a record.
            expected = std::to_string(kKqOfficeInvalidInput) + " | " + kCaption + ": Invalid input";
        }
        EXPECT_EQ(verified, expected) << name;
        // ZulOffice keeps a verification's controls (and their apartment) until it is
        // complete.
        ZUL(ZulOfficeVerifyComplete)();
    }

    // The older form without data files to take the document from.
    const std::string withoutFiles = Outcome([&] {
        return std::to_string(KQ(KqOfficeVerifyCompoundDocument)(1, "6.0", "", "", nullptr, nullptr,
                                                                 FALSE, FALSE, nullptr));
    });
    EXPECT_EQ(withoutFiles, std::to_string(kKqOfficeNoDataFileArray) + " | " + kCaption +
                                ": Verification failed: General failure.");
}

TEST_F(KqOfficeTest, IsDocumentSignedAsksZulOfficesTest) {
    // Makes a compound document whose root holds a single stream of the given name. The content
    // plays no part in the test, only the name does.
    auto compound = [&](const char* name, const char16_t* stream) {
        const fs::path path = folder_.Path() / name;
        ComPtr<IStorage> root;
        EXPECT_EQ(StgCreateDocfile(qvt::win::Utf8ToUtf16(path.string()).c_str(),
                                   STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &root),
                  S_OK);
        ComPtr<IStream> content;
        if (root) {
            EXPECT_EQ(
                root->CreateStream(stream, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                   0, &content),
                S_OK);
            if (content) content->Write("data", 4, nullptr);
            content.Reset();
            root->Commit(STGC_DEFAULT);
        }
        return path.string();
    };
    struct Document {
        std::string path;
        BOOL signedAnswer;
    };
    // Both "Quenda-30" and the bare "Quenda-" count as signed; an ordinary Word stream does not. A
    // file that is no compound document and one that does not exist answer FALSE without an error.
    const Document documents[] = {
        {compound("current.doc", u"Quenda-30"), TRUE},
        {compound("older.doc", u"Quenda-"), TRUE},
        {compound("unsigned.doc", u"WordDocument"), FALSE},
        {plain_, FALSE},
        {missing_, FALSE},
    };
    for (const Document& document : documents) {
        EXPECT_EQ(KQ(KqOfficeIsDocumentSigned)(document.path.c_str()), document.signedAnswer)
            << document.path;
        EXPECT_EQ(ZUL(ZulOfficeIsDocumentSigned)(document.path.c_str()), document.signedAnswer)
            << document.path;
    }
    // A document can be signed by the test above and still carry no newer Word signature: the two
    // exports look for different marks.
    EXPECT_EQ(KQ(KqOfficeIsNewVerSigPresent)(documents[0].path.c_str()), 0);
}

TEST_F(KqOfficeTest, EachThreadHasItsOwnRecordAndApartment) {
    auto getNrDispatch = KQ(KqOfficeGetNrDispatch);
    auto clearState = KQ(KqOfficeClearState);
    // A probe for the calling thread's apartment: creation works only where COM has been entered.
    // The object is released again as soon as the lambda returns.
    auto createUtility = [] {
        ComPtr<IVqWBUtil> utility;
        return CoCreateInstance(CLSID_VqWBUtil, nullptr, CLSCTX_INPROC_SERVER, IID_IVqWBUtil,
                                utility.OutVoid());
    };
    // The reference is given back straight away, so the pointer returned serves for comparing
    // identity and must not be called through.
    auto again = [&] {
        IDispatch* control = getNrDispatch();
        if (control != nullptr) control->Release();
        return control;
    };

    // Repeated set-up on one thread keeps one record; a cleared thread gets a new one.
    IDispatch* first = getNrDispatch();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(again(), first);
    EXPECT_EQ(clearState(), 0);
    IDispatch* next = getNrDispatch();
    EXPECT_NE(next, first);
    next->Release();
    first->Release();
    EXPECT_EQ(clearState(), 0);

    Worker a;
    Worker b;
    Worker c;
    // Each control is fetched and later released on its worker's own thread, because the record
    // and the apartment belong to that thread. Both are alive together, so different pointers mean
    // different objects.
    IDispatch* ofA = a.Run([&] { return getNrDispatch(); });
    IDispatch* ofB = b.Run([&] { return getNrDispatch(); });
    ASSERT_NE(ofA, nullptr);
    ASSERT_NE(ofB, nullptr);
    EXPECT_NE(ofA, ofB);
    // A thread without a record changes nothing.
    EXPECT_EQ(c.Run([&] { return clearState(); }), 0);
    EXPECT_EQ(a.Run(again), ofA);
    // A's release leaves B's record and apartment alone.
    a.Run([&] {
        // The control has to be released before clearState, which leaves the thread's apartment.
        ofA->Release();
        return clearState();
    });
    EXPECT_EQ(b.Run(again), ofB);
    // B can still create objects, so A's release did not leave an apartment on B's behalf.
    EXPECT_EQ(b.Run(createUtility), S_OK);
    // B leaves exactly the apartment its set-up entered.
    b.Run([&] {
        ofB->Release();
        return clearState();
    });
    // B was set up by one call and asked again by another, yet a single clearing takes it out of
    // COM altogether. A set-up that entered the apartment each time would leave a count behind,
    // and the creation would still succeed.
    EXPECT_EQ(b.Run(createUtility), CO_E_NOTINITIALIZED);
    EXPECT_TRUE(qvt::ui::ShownMessageBoxes().empty());
}

TEST_F(KqOfficeTest, RecordExportsWithoutARecordSayTheControlsFailed) {
    AnswerEverything();
    const std::string failed =
        std::string(" | ") + kCaption + ": Initialization of controls failed  ";
    // This export has no result, so an empty text is returned and the outcome consists of the box
    // alone.
    EXPECT_EQ(Outcome([&] {
                  KQ(KqOfficeSetSilentMode)(1);
                  return std::string();
              }),
              failed);
    EXPECT_EQ(Outcome([&] { return std::to_string(KQ(KqOfficeGetSignatureCount)(1)); }),
              "0" + failed);
    VARIANT id;
    // Index -1 gives the same code as index 0. Only the second call goes through Outcome, so only
    // there is the message part of what is compared.
    EXPECT_EQ(KQ(KqOfficeGetSignerIdAndVerfResult)(1, -1, &id), kKqOfficeNoResult);
    EXPECT_EQ(
        Outcome([&] { return std::to_string(KQ(KqOfficeGetSignerIdAndVerfResult)(1, 0, &id)); }),
        std::to_string(kKqOfficeNoResult) + failed);
    EXPECT_EQ(id.vt, VT_EMPTY);

    // Batch signing mode sets the record up; then the silent mode reaches its control.
    KQ(KqOfficeSetBatchSigningMode)(1);
    KQ(KqOfficeSetSilentMode)(1);
    // 0 is also the answer without a record, where it comes with a message box; the number alone
    // does not tell the two cases apart.
    EXPECT_EQ(KQ(KqOfficeGetSignatureCount)(1), 0);
    EXPECT_EQ(KQ(KqOfficeClearState)(), 0);
}

// A page that counts its destruction.
class CountedPage : public CPropertyPage {
public:
    // Keeps only the pointer, so the counter has to outlive the page.
    explicit CountedPage(int* destroyed) : destroyed_(destroyed) {}
    ~CountedPage() override { ++*destroyed_; }

private:
    int* destroyed_;
};

TEST_F(KqOfficeTest, SmallExports) {
    // Help of the add-in and of the product.
    KQ(KqOfficeHelp)();
    KQ(HelpDisplay)();
    const auto& help = qvt::ui::HelpCalls();
    // Asserted before the entries are read by index. They stand in the order of the calls, the
    // add-in's help first and the product's second.
    ASSERT_EQ(help.size(), 2u);
    EXPECT_EQ(help[0].file, install_.string() + "\\inkwright.CHM");
    EXPECT_EQ(help[0].command, HH_HELP_CONTEXT);
    EXPECT_EQ(help[0].data, 1806u);
    // What follows ">" is HTML Help's way of naming the window in which the file is to open.
    EXPECT_EQ(help[1].file, install_.string() + "\\qvt.CHM>$global_show");
    EXPECT_EQ(help[1].data, 2100u);

    HDC screen = GetDC(nullptr);
    EXPECT_EQ(KQ(KqOfficeGetPixelsPerInch)(), GetDeviceCaps(screen, LOGPIXELSX));
    ReleaseDC(nullptr, screen);
    KQ(KqOfficeProfileManager)();

    // The settings-page contract: the pages in the list are destroyed, the entries stay.
    KqOfficePageList pages;
    EXPECT_EQ(KQ(CreatePages)(&pages), 1);
    EXPECT_EQ(pages.size(), 1u);  // the "MS Office Settings" page
    EXPECT_EQ(KQ(DestroyPages)(&pages), 1);
    // The entry is still there but points to a page that has been destroyed, so it may be counted
    // and not used.
    EXPECT_EQ(pages.size(), 1u);
    // Drops the pointer to the destroyed page; otherwise the next DestroyPages would delete it a
    // second time.
    pages.clear();
    int destroyed = 0;
    // The unique_ptr gives up ownership, since the list holds plain pointers and DestroyPages is
    // what deletes them. The count rises through the virtual destructor of the page class.
    pages.push_back(std::make_unique<CountedPage>(&destroyed).release());
    pages.push_back(std::make_unique<CountedPage>(&destroyed).release());
    EXPECT_EQ(KQ(DestroyPages)(&pages), 1);
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(pages.size(), 2u);

    // KqOffice's own locks, apart from ZulOffice's.
    EXPECT_EQ(KQ(KqOfficeGetLock)(1, 0), 0);
    // With the first lock held the second kind is refused: 0 means taken and 1 means not taken.
    // ZulOffice grants the same kind at the same moment, so the two modules do not share their
    // state.
    EXPECT_EQ(KQ(KqOfficeGetLock)(2, 0), 1);
    EXPECT_EQ(ZUL(ZulOfficeGetLock)(2, FALSE), 0);
    EXPECT_EQ(KQ(KqOfficeReleaseLock)(), 1);
    // One release was enough, so the refused request left nothing behind; releasing with no lock
    // held answers 0.
    EXPECT_EQ(KQ(KqOfficeReleaseLock)(), 0);
    EXPECT_EQ(ZUL(ZulOfficeReleaseLock)(), TRUE);
    EXPECT_TRUE(qvt::ui::ShownMessageBoxes().empty());
}

TEST_F(KqOfficeTest, SettingsStartTheConfigurationManagerAndWaitForIt) {
    // Not installed: the start fails with "file not found", which is shown.
    script().ExpectMessageBox("The specified file was not found", IDOK);
    KQ(KqOfficeSettings)();
    ASSERT_EQ(qvt::ui::StartedPrograms().size(), 1u);
    // The start is recorded even though it fails, so the command line can be checked without a
    // program.
    EXPECT_EQ(qvt::ui::StartedPrograms()[0].file, install_.string() + "\\ZulConfig.exe");
    EXPECT_EQ(qvt::ui::StartedPrograms()[0].parameters, "-active zuloffice.dll 1");
    ASSERT_EQ(qvt::ui::ShownMessageBoxes().size(), 1u);
    EXPECT_EQ(qvt::ui::ShownMessageBoxes()[0].caption, kCaption);

    // Installed: it runs in the install directory and the export returns once it has ended.
    const fs::path program = install_ / "bin" / "ZulConfig";
    fs::create_directories(program.parent_path());
    const fs::path record = folder_.Path() / "started.txt";
    // The script waits before it writes, so the record can be read after the export's return only
    // if the export waited for the end of the program. It writes its working folder and its
    // arguments, which checks both in one line.
    qvt::test::WriteFile(program,
                         "#!/bin/sh\nsleep 0.2\necho \"$(pwd) $*\" > '" + record.string() + "'\n");
    // The file has just been written as plain text and cannot be started until it may be executed.
    fs::permissions(program, fs::perms::owner_all);
    KQ(KqOfficeSettings)();
    EXPECT_EQ(qvt::test::ReadText(record), install_.string() + " -active zuloffice.dll 1\n");
}

}  // namespace

// ---- The to-be-signed data of Word documents ------------------------------------------------

constexpr char kSectionsProperties[] =
    "[Title=Word sections title][Subject=Word sections subject][Author=Alice Author]"
    "[Manager=Mona Manager][Company=Quenda Test Company]";

struct DocumentData {
    // 99 is none of the codes these tests expect, which run from 0 to 3, so an export that leaves
    // the status alone is noticed.
    DWORD status = 99;
    bool isFile = false;  // a VT_BSTR naming a file
    std::string bytes;    // the file's content
};

// Makes a one-dimensional array counted from 0, which the caller has to destroy. The numbers are
// copied in, in the order given.
SAFEARRAY* Int32Sections(std::initializer_list<LONG> numbers) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(numbers.size()));
    LONG index = 0;
    for (LONG number : numbers) {
        EXPECT_EQ(SafeArrayPutElement(array, &index, &number), S_OK);
        ++index;
    }
    return array;
}

// A VARIANT array; `type` VT_EMPTY carries each number in the value field, as the batch
// verification passes them.
SAFEARRAY* VariantSections(VARTYPE type, std::initializer_list<LONG> numbers) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(numbers.size()));
    LONG index = 0;
    for (LONG number : numbers) {
        VARIANT element;
        VariantInit(&element);
        element.vt = type;
        // The number is stored whatever the type says. With VT_EMPTY it has to survive the copying
        // into the array, since the reader is meant to find it there.
        element.lVal = number;
        EXPECT_EQ(SafeArrayPutElement(array, &index, &element), S_OK);
        ++index;
    }
    return array;
}

class KqOfficeWordDataTest : public KqOfficeTest {
protected:
    void SetUp() override {
        KqOfficeTest::SetUp();
        // The tests write properties into these documents, so they work on copies in the temporary
        // folder and leave the shared data as it is.
        fs::copy_file(fs::path(VQDOCVWR_DATA) / "sections.doc", sections_);
        fs::copy_file(fs::path(VQDOCVWR_DATA) / "pictures.doc", pictures_);
        // LibreOffice keeps a manager and a company among the user-defined properties; Word
        // keeps them in the document summary information.
        for (const auto& [id, text] : {std::pair{PIDDSI_MANAGER, "Mona Manager"},
                                       std::pair{PIDDSI_COMPANY, "Quenda Test Company"}}) {
            // PROPVARIANT takes a pointer to characters that are not const, so the text is copied
            // into a string that lives until the property has been written.
            std::string copy = text;
            PROPVARIANT value;
            PropVariantInit(&value);
            value.vt = VT_LPSTR;
            value.pszVal = copy.data();
            WriteProperty(sections_, FMTID_DocSummaryInformation, id, value);
        }
    }

    // Changes one property of a set that the document already has; Open fails if the set is
    // missing. The document is opened for exclusive use, so nothing else may hold it, and it is
    // closed again by the time the method returns.
    static void WriteProperty(const std::string& document, const FMTID& set, PROPID id,
                              const PROPVARIANT& value) {
        ComPtr<IStorage> root;
        ASSERT_EQ(StgOpenStorage(qvt::win::Utf8ToUtf16(document).c_str(), nullptr,
                                 STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &root),
                  S_OK);
        ComPtr<IPropertySetStorage> sets;
        ASSERT_EQ(root->QueryInterface(IID_IPropertySetStorage, sets.OutVoid()), S_OK);
        ComPtr<IPropertyStorage> properties;
        ASSERT_EQ(sets->Open(set, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &properties), S_OK);
        PROPSPEC spec{};
        spec.ulKind = PRSPEC_PROPID;
        spec.propid = id;
        // The last argument matters only for properties given by name. This one is given by its
        // number, so nothing is assigned.
        ASSERT_EQ(properties->WriteMultiple(1, &spec, &value, PID_FIRST_USABLE), S_OK);
        // The order counts: the property set is committed and released first, then the storage
        // that contains it, so that the change is complete when the root is committed.
        ASSERT_EQ(properties->Commit(STGC_DEFAULT), S_OK);
        properties.Reset();
        sets.Reset();
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    }

    // Asks for the data, reads the file that comes back and deletes it, so a test can call this as
    // often as it likes. The caller keeps the section array. Null sections ask for the whole
    // document.
    DocumentData Data(const std::string& document, SAFEARRAY* sections,
                      const char* version = "1.0") {
        const KqOfficeDocumentRequest request{sections, document.c_str(), version};
        DocumentData data;
        VARIANT result = KQ(KqOfficeGetDocumentData)(&request, &data.status);
        if (result.vt == VT_BSTR) {
            data.isFile = true;
            const std::string file = qvt::com::BstrToUtf8(result.bstrVal);
            // The file's content is read through the mapped path, while DeleteFile takes the name
            // just as the export returned it.
            data.bytes = qvt::test::ReadText(qvt::win::MapPath(file));
            DeleteFile(file.c_str());
        }
        // A result is either a file name or empty; any other type is a failure, and the caller
        // sees isFile as false.
        EXPECT_TRUE(result.vt == VT_BSTR || result.vt == VT_EMPTY) << Describe(result);
        VariantClear(&result);
        return data;
    }

    const std::string sections_ = (folder_.Path() / "sections.doc").string();
    const std::string pictures_ = (folder_.Path() / "pictures.doc").string();
};

TEST_F(KqOfficeWordDataTest, SectionRequestsAreReadByElementType) {
    AnswerEverything();
    SAFEARRAY* one = Int32Sections({1});
    const DocumentData first = Data(sections_, one);
    SafeArrayDestroy(one);
    SAFEARRAY* three = Int32Sections({3});
    const DocumentData third = Data(sections_, three);
    SafeArrayDestroy(three);
    // Stops the test before the cuts below, since substr throws when the text is shorter than its
    // start position.
    ASSERT_TRUE(first.isFile && third.isFile);
    // Both carry the reader's header; the second section's text is in neither.
    const std::string header = first.bytes.substr(0, 28);
    // The first 28 bytes are the header. The data for {1, 3} must be one header, the rest of
    // section 1 and the rest of section 3, in the order asked for, and not two complete files one
    // after the other.
    const std::string both = header + first.bytes.substr(28) + third.bytes.substr(28);

    struct Case {
        const char* name;
        std::function<SAFEARRAY*()> make;
    };
    const Case cases[] = {
        {"VT_I4 {1, 3}",
         [] {
             return Int32Sections({1, 3});
         }},
        {"VT_EMPTY carrying {1, 3}",
         [] {
             return VariantSections(VT_EMPTY, {1, 3});
         }},
        {"VT_VARIANT of VT_I4 {1, 3}",
         [] {
             return VariantSections(VT_I4, {1, 3});
         }},
    };
    for (const Case& c : cases) {
        SAFEARRAY* array = c.make();
        const DocumentData data = Data(sections_, array);
        SafeArrayDestroy(array);
        EXPECT_EQ(data.status, 0u) << c.name;
        EXPECT_EQ(data.bytes, both) << c.name;
        // The summary properties belong to the data of the whole document and must not appear when
        // sections are named.
        EXPECT_EQ(data.bytes.find("[Title="), std::string::npos) << c.name;
    }

    // Numbers below 1 and elements that are no numbers cannot be read.
    const Case unreadable[] = {
        {"VT_I4 {0}", [] { return Int32Sections({0}); }},
        {"VT_I4 {1, -3}",
         [] {
             // The valid 1 does not help: one unreadable number fails the whole request, and no
             // partial data is made.
             return Int32Sections({1, -3});
         }},
        {"VT_EMPTY carrying {0}", [] { return VariantSections(VT_EMPTY, {0}); }},
        {"VT_VARIANT of a text",
         [] {
             SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 1);
             VARIANT element;
             VariantInit(&element);
             element.vt = VT_BSTR;
             element.bstrVal = qvt::com::AllocBstrFromUtf8("first");
             LONG index = 0;
             EXPECT_EQ(SafeArrayPutElement(array, &index, &element), S_OK);
             // The array holds its own copy of the text, so the local one is freed here.
             VariantClear(&element);
             return array;
         }},
        {"section 4 of 3", [] { return Int32Sections({4}); }},
    };
    for (const Case& c : unreadable) {
        SAFEARRAY* array = c.make();
        const DocumentData data = Data(sections_, array);
        SafeArrayDestroy(array);
        EXPECT_EQ(data.status, 3u) << c.name;
        EXPECT_FALSE(data.isFile) << c.name;
    }

    // A version the reader does not make.
    const DocumentData other = Data(sections_, nullptr, "7.0");
    EXPECT_EQ(other.status, 1u);
    EXPECT_FALSE(other.isFile);
    KQ(KqOfficeDoneGetDocumentData)(sections_.c_str());
}

TEST_F(KqOfficeWordDataTest, WholeDocumentDataEndsWithTheSummaryProperties) {
    AnswerEverything();
    // A bound is a number of elements and a lowest index, so this is an array of 1 by 2. Only a
    // one-dimensional array is read as a list of sections; this one is treated like null and gives
    // the whole document.
    SAFEARRAYBOUND bounds[2] = {{1, 0}, {2, 0}};
    SAFEARRAY* twoDimensions = SafeArrayCreate(VT_I4, 2, bounds);
    const DocumentData viaNull = Data(sections_, nullptr);
    const DocumentData viaTwoDimensions = Data(sections_, twoDimensions);
    SafeArrayDestroy(twoDimensions);
    for (const DocumentData* data : {&viaNull, &viaTwoDimensions}) {
        EXPECT_EQ(data->status, 0u);
        // Guards the subtraction below, which would wrap round if the data were shorter than the
        // expected ending.
        ASSERT_GT(data->bytes.size(), sizeof kSectionsProperties);
        // sizeof counts the closing zero of the literal, hence the 1 taken off.
        EXPECT_EQ(data->bytes.substr(data->bytes.size() - (sizeof kSectionsProperties - 1)),
                  kSectionsProperties);
    }
    EXPECT_EQ(viaNull.bytes, viaTwoDimensions.bytes);

    KQ(KqOfficeDoneGetDocumentData)(sections_.c_str());
}

TEST_F(KqOfficeWordDataTest, FileTimePropertiesDoNotDependOnTheTimeZone) {
    AnswerEverything();
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_FILETIME;
    // Monday 2 January 2006, 00:04:05 UTC.
    const ULONGLONG ticks = (1136160245ULL + 11644473600ULL) * 10000000ULL;
    value.filetime.dwLowDateTime = static_cast<DWORD>(ticks);
    value.filetime.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    // The title is normally a text. Storing a time under its number makes the reader format it in
    // a place that is easy to find.
    WriteProperty(sections_, FMTID_SummaryInformation, PIDSI_TITLE, value);
    std::vector<std::string> texts;
    for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York"}) {
        const qvt::test::ScopedEnv tz("TZ", zone);
        // The C library keeps the zone it has read, so it must be told after each change of the
        // variable.
        tzset();
        texts.push_back(Data(sections_, nullptr).bytes);
    }
    // The variable has its former value again once the loop is left, and the library has to read
    // it once more so that later tests are not affected.
    tzset();
    EXPECT_NE(texts[0].find("[Title=Mon 01/02/2006, 00:04.05 am]"), std::string::npos);
    EXPECT_EQ(texts[1], texts[0]);
    EXPECT_EQ(texts[2], texts[0]);
    KQ(KqOfficeDoneGetDocumentData)(sections_.c_str());
}

TEST_F(KqOfficeWordDataTest, LeftOutObjectsAreWarnedOf) {
    const std::string floating =
        "Floating Images were found in the sections which were signed. Contents of these "
        "images have not been included";
    const std::string drawing =
        "Contents of Word Art objects,Drawing objects and Autoshape objects have been excluded "
        "in the signature. Do you wish to continue?";
    struct Case {
        // The sections are passed in this order, and the order decides which kind of object is
        // asked about: {3, 2} asks about drawings and {2, 3} about floating images, with one
        // question each.
        std::initializer_list<LONG> sections;
        int answer;
        DWORD status;
        std::string shown;
    };
    // Sections 3 then 2 leave out {1, 0}: only the first kind is asked about.
    const Case cases[] = {
        {{3, 2}, IDYES, 0, " | " + std::string(kCaption) + ": " + drawing},
        {{2},
         IDYES,
         0,
         " | " + std::string(kCaption) + ": " + floating + ". Do you wish to continue?"},
        {{2, 3},
         IDNO,
         2,
         " | " + std::string(kCaption) + ": " + floating + ". Do you wish to continue?"},
        {{1}, IDNO, 0, ""},
    };
    for (const Case& c : cases) {
        std::string error;
        // The rule is set anew for each case with that case's answer. In the last case IDNO has no
        // effect: section 1 leaves nothing out, so no question is put and the status is 0.
        ASSERT_TRUE(
            qvt::ui::SetAnswerRules("msgbox \"\" = " + std::to_string(c.answer) + "\n", &error))
            << error;
        SAFEARRAY* array = Int32Sections(c.sections);
        DocumentData data;
        // The call gives an empty text, so shown holds the boxes alone; the data goes out through
        // the captured variable.
        const std::string shown = Outcome([&] {
            data = Data(pictures_, array);
            return std::string();
        });
        SafeArrayDestroy(array);
        EXPECT_EQ(data.status, c.status) << testing::PrintToString(c.sections);
        // Declining gives status 2 and no file, so nothing can be signed after a refusal.
        EXPECT_EQ(data.isFile, c.status == 0) << testing::PrintToString(c.sections);
        EXPECT_EQ(shown, c.shown) << testing::PrintToString(c.sections);
    }

    // During a verification the user is told once, whatever the sections leave out.
    AnswerEverything();
    // Holding the lock of kind 2 is what makes the following requests count as part of a
    // verification; without it they would put the questions seen above.
    ASSERT_EQ(KQ(KqOfficeGetLock)(2, 1), 0);
    // A verification's start clears the flag of a warning shown (here it ends at once).
    KQ(KqOfficeVerifyCompoundDocument)
    (0, nullptr, nullptr, nullptr, nullptr, nullptr, FALSE, FALSE, nullptr);
    const std::string shown = Outcome([&] {
        // The sections leave out different kinds, and the first is asked for twice, yet a single
        // notice is expected. It is no question, so each request ends with status 0.
        for (const LONG section : {3, 2, 3}) {
            SAFEARRAY* array = Int32Sections({section});
            EXPECT_EQ(Data(pictures_, array).status, 0u);
            SafeArrayDestroy(array);
        }
        return std::string();
    });
    EXPECT_EQ(shown, " | " + std::string(kCaption) +
                         ": Word art objects,Autoshape objects or Drawing objects were found. "
                         "Contents of these objects have not been included in verification "
                         "process.");
    // The answer 1 shows that the lock was still held: none of the data requests released it.
    EXPECT_EQ(KQ(KqOfficeReleaseLock)(), 1);
    KQ(KqOfficeDoneGetDocumentData)(pictures_.c_str());
}

TEST_F(KqOfficeWordDataTest, ReaderExports) {
    AnswerEverything();
    VARIANT version = KQ(KqOfficeGetTBSDataVersion)(sections_.c_str());
    EXPECT_EQ(Describe(std::move(version)), "vt 8 \"1.0\"");
    KQ(KqOfficeSetDocumentType)(sections_.c_str(), 4);
    KQ(KqOfficeDoneGetDocumentData)(sections_.c_str());
    // A name never used before and null must both be accepted quietly; there is no result to
    // check.
    KQ(KqOfficeDoneGetDocumentData)("never asked for");
    KQ(KqOfficeDoneGetDocumentData)(nullptr);

    // Section identifiers: random version-4 UUIDs in their 36-character form.
    std::set<std::string> ids;
    for (int i = 0; i < 4; ++i) {
        VARIANT id = KQ(KqOfficeGetSectionID)();
        ASSERT_EQ(id.vt, VT_BSTR);
        const std::string text = qvt::com::BstrToUtf8(id.bstrVal);
        VariantClear(&id);
        ASSERT_EQ(text.size(), 36u) << text;
        // Position 14 holds the version digit and position 19 the variant, which for a random UUID
        // is one of 8, 9, a or b. The search string also requires lower case there.
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
        for (const size_t dash : {8, 13, 18, 23}) EXPECT_EQ(text[dash], '-') << text;
        ids.insert(text);
    }
    // A set drops duplicates, so four entries mean that all four identifiers differ.
    EXPECT_EQ(ids.size(), 4u);
}

TEST_F(KqOfficeWordDataTest, NewerSignatureIsAUserDefinedProperty) {
    const std::string lower = (folder_.Path() / "lower.doc").string();
    // Only the copy is marked, which leaves sections_ as the same document without the newer
    // signature for the second case.
    fs::copy_file(sections_, lower);
    ASSERT_EQ(officetest::MarkNewerWordSignature(lower), S_OK);
    struct Case {
        const char* document;
        int present;
    };
    const Case cases[] = {{lower.c_str(), 1},
                          {sections_.c_str(), 0},
                          {plain_.c_str(), 0},
                          {missing_.c_str(), 0},
                          {"", 0},
                          {nullptr, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(KQ(KqOfficeIsNewVerSigPresent)(c.document), c.present)
            << (c.document ? c.document : "null");
    }
    // The mark of a newer signature is enough for the general question as well, although the
    // document has no signature stream of the kind the earlier test creates.
    EXPECT_EQ(KQ(KqOfficeIsDocumentSigned)(lower.c_str()), TRUE);
}
