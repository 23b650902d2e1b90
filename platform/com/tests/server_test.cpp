// A real server, registered into a fresh registry and created through the runtime.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "com/com_ptr.h"
#include "com/control_host.h"
#include "com/dispatch_driver.h"
#include "com/registrar.h"
#include "com/runtime.h"
#include "com/unavailable.h"
#include "res/resources.h"
#include "test_server.h"
#include "testing/Registry.h"
#include "testing/SystemRoot.h"
#include "win/registry.h"

namespace {

using qvt::com::Bstr;
using qvt::com::ComPtr;
using qvt::com::Variant;
using qvt::test::CallServerExport;

using ServerFunction = HRESULT (*)();

// A fresh system root per test, with COM initialised on the test's thread.
class ServerTest : public qvt::test::SystemRootTest {
protected:
    void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
    void TearDown() override {
        CoFreeUnusedLibraries();
        CoUninitialize();
    }

    static std::string Export(HKEY root, const char* key) {
        std::string text;
        EXPECT_EQ(qvt::win::RegExportText(root, key, text), ERROR_SUCCESS);
        return text;
    }
    static bool KeyExists(const std::string& key) {
        HKEY opened = nullptr;
        if (RegOpenKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
            return false;
        }
        RegCloseKey(opened);
        return true;
    }
    static std::string Text(const std::string& key, const char* value = "") {
        return qvt::test::ClassesText(key, value);
    }
    static void SetText(const std::string& key, const char* value, const std::string& text) {
        HKEY opened = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                 nullptr, &opened, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(
            RegSetValueEx(opened, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1)),
            ERROR_SUCCESS);
        RegCloseKey(opened);
    }
};

// (A failure to build them ends the test program before any test.)
const std::string kCalcKey =  // NOLINT(cert-err58-cpp)
    "CLSID\\" + qvt::com::GuidToString(CLSID_TestCalc);
const std::string kLibKey =  // NOLINT(cert-err58-cpp)
    "TypeLib\\" + qvt::com::GuidToString(LIBID_QvtTestLib);

TEST_F(ServerTest, RegistersWithTheModulePathAndTheTypeLibrary) {
    ASSERT_EQ(CallServerExport(TEST_SERVER, "DllRegisterServer"), S_OK);
    const std::string path = std::filesystem::canonical(TEST_SERVER).string();
    EXPECT_EQ(Text(kCalcKey), "TestCalc Class");
    EXPECT_EQ(Text(kCalcKey + "\\InprocServer32"), path);
    EXPECT_EQ(Text(kCalcKey + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(Text(kCalcKey + "\\ProgID"), "QvtTest.Calc.1");
    EXPECT_EQ(Text(kCalcKey + "\\TypeLib"), qvt::com::GuidToString(LIBID_QvtTestLib));
    EXPECT_EQ(Text("QvtTest.Calc\\CurVer"), "QvtTest.Calc.1");
    EXPECT_TRUE(KeyExists("CLSID\\" + qvt::com::GuidToString(CLSID_TestPlain) + "\\Programmable"));

    EXPECT_EQ(Text(kLibKey + "\\1.0"), "QvtTest 1.0 Type Library");
    EXPECT_EQ(Text(kLibKey + "\\1.0\\409\\win32"), path);
    EXPECT_EQ(Text(kLibKey + "\\1.0\\FLAGS"), "0");
    EXPECT_EQ(Text(kLibKey + "\\1.0\\HELPDIR"), std::filesystem::path(path).parent_path().string());
    // The dual interface is registered for automation; the custom one is not.
    const std::string calcInterface = "Interface\\" + qvt::com::GuidToString(IID_ITestCalc);
    EXPECT_EQ(Text(calcInterface), "ITestCalc");
    EXPECT_EQ(Text(calcInterface + "\\ProxyStubClsid32"), "{00020424-0000-0000-C000-000000000046}");
    EXPECT_EQ(Text(calcInterface + "\\TypeLib", "Version"), "1.0");
    EXPECT_FALSE(KeyExists("Interface\\" + qvt::com::GuidToString(IID_ITestPlain)));

    // Registering again changes nothing.
    const std::string before = Export(HKEY_LOCAL_MACHINE, "Software\\Classes");
    ASSERT_EQ(CallServerExport(TEST_SERVER, "DllRegisterServer"), S_OK);
    EXPECT_EQ(Export(HKEY_LOCAL_MACHINE, "Software\\Classes"), before);
}

TEST_F(ServerTest, CreatesByClsidAndByProgId) {
    ASSERT_EQ(CallServerExport(TEST_SERVER, "DllRegisterServer"), S_OK);

    ComPtr<ITestCalc> calc;
    ASSERT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCalc,
                               calc.OutVoid()),
              S_OK);
    LONG sum = 0;
    EXPECT_EQ(calc->Add(2, 40, &sum), S_OK);
    EXPECT_EQ(sum, 42);
    ComPtr<ITestPlain> wrong;
    EXPECT_EQ(calc.QueryInterface(IID_ITestPlain, wrong), E_NOINTERFACE);
    EXPECT_FALSE(wrong);
    calc.Reset();

    for (const char16_t* progId : {u"QvtTest.Calc.1", u"QvtTest.Calc"}) {
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
        EXPECT_EQ(clsid, CLSID_TestCalc);
    }
    CLSID none{};
    EXPECT_EQ(CLSIDFromProgID(u"QvtTest.Nothing", &none), CO_E_CLASSSTRING);
    LPOLESTR progId = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(CLSID_TestPlain, &progId), S_OK);
    EXPECT_EQ(std::u16string(progId), u"QvtTest.Plain.1");
    CoTaskMemFree(progId);

    CLSID plainClsid{};
    ASSERT_EQ(CLSIDFromProgID(u"QvtTest.Plain.1", &plainClsid), S_OK);
    ComPtr<ITestPlain> plain;
    ASSERT_EQ(CoCreateInstance(plainClsid, nullptr, CLSCTX_ALL, IID_ITestPlain, plain.OutVoid()),
              S_OK);
    LONG twice = 0;
    EXPECT_EQ(plain->Twice(21, &twice), S_OK);
    EXPECT_EQ(twice, 42);
    ComPtr<IDispatch> dispatch;
    EXPECT_EQ(plain.QueryInterface(IID_IDispatch, dispatch), E_NOINTERFACE);
    // The server was loaded once for both classes.
    EXPECT_EQ(qvt::com::LoadedServerCount(), 1u);
}

TEST_F(ServerTest, DispatchDriverCallsByDispid) {
    ASSERT_EQ(CallServerExport(TEST_SERVER, "DllRegisterServer"), S_OK);
    qvt::com::DispatchDriver driver;
    ASSERT_EQ(driver.CreateDispatch(std::string_view("QvtTest.Calc.1")), S_OK);

    DISPID id = 0;
    ASSERT_EQ(driver.GetIDOfName("concat", &id), S_OK);
    EXPECT_EQ(id, 2);

    Variant result;
    ASSERT_EQ(driver.InvokeMethod(1, &result, 2, 40), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 42);

    ASSERT_EQ(driver.InvokeMethod(2, &result, "Grüße, ", Bstr(u"Welt").get()), S_OK);
    EXPECT_EQ(qvt::com::BstrToUtf8(result.bstrVal), "Grüße, Welt");

    // A byte string of odd length comes back reversed with its exact length.
    Bstr bytes = Bstr::FromBytes("\x01\x00\xFF\x7F\x80", 5);
    ASSERT_EQ(driver.InvokeMethod(3, &result, bytes.get()), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(SysStringByteLen(result.bstrVal), 5u);
    EXPECT_EQ(qvt::com::BstrBytes(result.bstrVal), std::string("\x80\x7F\xFF\x00\x01", 5));

    // SAFEARRAYs as arguments, of numbers and of variants, and as results.
    qvt::com::SafeArray numbers(VT_I4, 3);
    for (LONG i = 0; i < 3; ++i) {
        LONG value = 10 * (i + 1);
        SafeArrayPutElement(numbers.get(), &i, &value);
    }
    ASSERT_EQ(driver.InvokeMethod(4, &result, numbers.get()), S_OK);
    EXPECT_EQ(result.lVal, 60);
    qvt::com::SafeArray mixed(VT_VARIANT, 2);
    LONG index = 0;
    Variant first(5);
    SafeArrayPutElement(mixed.get(), &index, &first);
    index = 1;
    Variant second(std::string_view("37"));
    SafeArrayPutElement(mixed.get(), &index, &second);
    Variant mixedArg = Variant::OwnArray(mixed.Detach(), VT_VARIANT);
    ASSERT_EQ(driver.InvokeMethod(4, &result, static_cast<const VARIANT&>(mixedArg)), S_OK);
    EXPECT_EQ(result.lVal, 42);

    ASSERT_EQ(driver.InvokeMethod(5, &result, 4), S_OK);
    ASSERT_EQ(result.vt, VT_ARRAY | VT_UI1);
    LONG upper = 0;
    SafeArrayGetUBound(result.parray, 1, &upper);
    EXPECT_EQ(upper, 3);
    index = 3;
    BYTE last = 0;
    SafeArrayGetElement(result.parray, &index, &last);
    EXPECT_EQ(last, 9);

    ASSERT_EQ(driver.InvokeMethod(8, &result, "sign verify encrypt"), S_OK);
    ASSERT_EQ(result.vt, VT_ARRAY | VT_BSTR);
    index = 2;
    BSTR word = nullptr;
    SafeArrayGetElement(result.parray, &index, &word);
    EXPECT_EQ(qvt::com::BstrToUtf8(word), "encrypt");
    SysFreeString(word);

    // Properties and in/out BSTRs.
    ASSERT_EQ(driver.SetProperty(6, "first"), S_OK);
    ASSERT_EQ(driver.GetProperty(6, &result), S_OK);
    EXPECT_EQ(qvt::com::BstrToUtf8(result.bstrVal), "first");
    BSTR swapped = SysAllocString(u"second");
    ASSERT_EQ(driver.InvokeMethod(7, nullptr, &swapped), S_OK);
    EXPECT_EQ(std::u16string(swapped), u"first");
    SysFreeString(swapped);
    ASSERT_EQ(driver.GetProperty(6, &result), S_OK);
    EXPECT_EQ(qvt::com::BstrToUtf8(result.bstrVal), "second");

    EXPECT_EQ(driver.InvokeMethod(99, &result), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(driver.InvokeMethod(1, &result, 1), DISP_E_BADPARAMCOUNT);

    // Attaching to an existing pointer drives the same object.
    IDispatch* raw = driver.get();
    raw->AddRef();
    qvt::com::DispatchDriver attached;
    attached.AttachDispatch(raw);
    ASSERT_EQ(attached.GetProperty(6, &result), S_OK);
    EXPECT_EQ(qvt::com::BstrToUtf8(result.bstrVal), "second");

    qvt::com::DispatchDriver missing;
    EXPECT_EQ(missing.CreateDispatch(std::string_view("QvtTest.Missing")), CO_E_CLASSSTRING);
}

TEST_F(ServerTest, CanUnloadNowFollowsTheLockCount) {
    ASSERT_EQ(CallServerExport(TEST_SERVER, "DllRegisterServer"), S_OK);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_TestCalc, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    HMODULE module = GetModuleHandle(TEST_SERVER);
    ASSERT_NE(module, nullptr);
    auto canUnloadNow = reinterpret_cast<ServerFunction>(GetProcAddress(module, "DllCanUnloadNow"));
    ASSERT_NE(canUnloadNow, nullptr);
    EXPECT_EQ(canUnloadNow(), S_OK);

    IUnknown* first = nullptr;
    IUnknown* second = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&first)),
              S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&second)),
              S_OK);
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    first->Release();
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    second->Release();
    EXPECT_EQ(canUnloadNow(), S_OK);
    factory->LockServer(TRUE);
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    factory->LockServer(FALSE);
    EXPECT_EQ(canUnloadNow(), S_OK);

    // CoFreeUnusedLibraries unloads the server only when it can unload.
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&first)),
              S_OK);
    factory->Release();
    CoFreeUnusedLibraries();
    EXPECT_EQ(qvt::com::LoadedServerCount(), 1u);
    first->Release();
    CoFreeUnusedLibraries();
    EXPECT_EQ(qvt::com::LoadedServerCount(), 0u);
}

// One thread creates and uses objects while another keeps unloading unused servers: no
// creation may find its server gone between loading it and holding an object of it.
TEST_F(ServerTest, UnloadingNeverPullsAServerFromUnderACreation) {
    ASSERT_EQ(CallServerExport(TEST_SERVER, "DllRegisterServer"), S_OK);
    constexpr int kRounds = 3000;
    std::atomic<bool> creating{true};
    int created = 0;
    std::thread creator([&] {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        for (int round = 0; round < kRounds; ++round) {
            ComPtr<ITestCalc> calc;
            if (CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCalc,
                                 calc.OutVoid()) != S_OK) {
                continue;
            }
            LONG sum = 0;
            if (calc->Add(round, 1, &sum) == S_OK && sum == round + 1) {
                ++created;
            }
        }
        CoUninitialize();
        creating = false;
    });
    std::thread freer([&] {
        while (creating) {
            CoFreeUnusedLibraries();
        }
    });
    creator.join();
    freer.join();
    EXPECT_EQ(created, kRounds);
    CoFreeUnusedLibraries();
    EXPECT_EQ(qvt::com::LoadedServerCount(), 0u);
}

// A host embeds any registered class; what the class lacks of a control gives its answer
// instead of a failure to embed.
TEST_F(ServerTest, ControlHostEmbedsByClassTextAndReportsMissingControlParts) {
    ASSERT_EQ(CallServerExport(TEST_SERVER, "DllRegisterServer"), S_OK);
    struct Case {
        const char* classText;
        HRESULT expected;
    };
    const Case cases[] = {
        {"QvtTest.Calc.1", S_OK},
        {"{5B0D2E51-7C1A-4F3B-9E64-2A8D0C1F3E71}", S_OK},
        {"QvtTest.Missing", CO_E_CLASSSTRING},
        {"{5B0D2E51-7C1A-4F3B}", CO_E_CLASSSTRING},
        {"{5B0D2E5F-7C1A-4F3B-9E64-2A8D0C1F3E71}", REGDB_E_CLASSNOTREG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.classText);
        qvt::com::ControlHost host;
        ASSERT_EQ(host.Create(std::string_view(c.classText)), c.expected);
        EXPECT_EQ(host.IsCreated(), c.expected == S_OK);
    }

    qvt::com::ControlHost host;
    ASSERT_EQ(host.Create(CLSID_TestCalc), S_OK);
    ASSERT_NE(host.Dispatch(), nullptr);
    qvt::com::DispatchDriver driver(host.Dispatch(), false);
    Variant result;
    ASSERT_EQ(driver.InvokeMethod(1, &result, 20, 22), S_OK);
    EXPECT_EQ(result.lVal, 42);
    EXPECT_EQ(host.SetRect({0, 0, 40, 20}), S_OK);
    EXPECT_EQ(host.Draw(nullptr), E_NOINTERFACE);
    EXPECT_EQ(host.SetFocus(true), S_FALSE);
    EXPECT_EQ(host.MiscStatus(), 0u);
    host.Close();
    EXPECT_FALSE(host.IsCreated());
    EXPECT_EQ(host.Draw(nullptr), E_UNEXPECTED);
}

TEST_F(ServerTest, UnregistrationRemovesOnlyWhatRegistrationAdded) {
    // Others' entries: another class, a ProgID key of ours that also holds someone else's
    // value, another interface, and another version of our type library.
    SetText("CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32", "", "/other.so");
    SetText("QvtTest.Calc", "Owner", "someone else");
    SetText("Interface\\{11111111-2222-3333-4444-666666666666}", "", "IOther");
    SetText(kLibKey + "\\2.0", "", "Version two");
    const std::string before = Export(HKEY_LOCAL_MACHINE, "Software\\Classes");

    ASSERT_EQ(CallServerExport(TEST_SERVER, "DllRegisterServer"), S_OK);
    ASSERT_NE(Export(HKEY_LOCAL_MACHINE, "Software\\Classes"), before);
    ASSERT_EQ(CallServerExport(TEST_SERVER, "DllUnregisterServer"), S_OK);

    EXPECT_FALSE(KeyExists(kCalcKey));
    EXPECT_FALSE(KeyExists("QvtTest.Calc.1"));
    EXPECT_FALSE(KeyExists(kLibKey + "\\1.0"));
    EXPECT_FALSE(KeyExists("Interface\\" + qvt::com::GuidToString(IID_ITestCalc)));
    // The shared ProgID key stays for its other value; its subkeys from us are gone, and so
    // is everything else we wrote, except the default value we gave the shared key.
    EXPECT_EQ(Text("QvtTest.Calc", "Owner"), "someone else");
    EXPECT_EQ(Text("QvtTest.Calc"), "TestCalc Class");
    EXPECT_FALSE(KeyExists("QvtTest.Calc\\CurVer"));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, "QvtTest.Calc", 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    RegDeleteValue(key, "");
    RegCloseKey(key);
    EXPECT_EQ(Export(HKEY_LOCAL_MACHINE, "Software\\Classes"), before);
}

TEST_F(ServerTest, CreationFailuresAreDistinct) {
    const CLSID refused = qvt::com::MakeGuid("{5B0D2E5A-7C1A-4F3B-9E64-2A8D0C1F3E71}");
    const CLSID missingFile = qvt::com::MakeGuid("{5B0D2E5B-7C1A-4F3B-9E64-2A8D0C1F3E71}");
    const CLSID noExports = qvt::com::MakeGuid("{5B0D2E5C-7C1A-4F3B-9E64-2A8D0C1F3E71}");
    const CLSID notRegistered = qvt::com::MakeGuid("{5B0D2E5D-7C1A-4F3B-9E64-2A8D0C1F3E71}");
    const CLSID otherClass = qvt::com::MakeGuid("{5B0D2E5E-7C1A-4F3B-9E64-2A8D0C1F3E71}");
    auto inproc = [](const CLSID& clsid) {
        return "CLSID\\" + qvt::com::GuidToString(clsid) + "\\InprocServer32";
    };
    SetText(inproc(refused), "", TEST_SERVER_REFUSES);
    SetText(inproc(missingFile), "", (root_ / "nowhere.so").string());
    SetText(inproc(noExports), "", TEST_PLAIN_LIBRARY);
    SetText(inproc(otherClass), "", TEST_SERVER);
    SetText("CLSID\\" + qvt::com::GuidToString(notRegistered), "", "no InprocServer32");

    // Each case with the part named afterwards: the server file that did not load, which a
    // failure that loads no file leaves as it was.
    const std::string nowhere = (root_ / "nowhere.so").string() + " cannot be loaded";
    const std::string plain = std::string(TEST_PLAIN_LIBRARY) + " cannot be loaded";
    struct Case {
        const char* name;
        const CLSID& clsid;
        DWORD context;
        HRESULT expected;
        std::string part;
    };
    const Case cases[] = {
        {"refused to load", refused, CLSCTX_INPROC_SERVER,
         HRESULT_FROM_WIN32(ERROR_DLL_INIT_FAILED),
         std::string(TEST_SERVER_REFUSES) + " cannot be loaded"},
        {"file missing", missingFile, CLSCTX_INPROC_SERVER, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND),
         nowhere},
        {"not a server", noExports, CLSCTX_INPROC_SERVER, CO_E_ERRORINDLL, plain},
        {"not registered", notRegistered, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG, plain},
        {"unknown class", CLSID_NULL, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG, plain},
        {"server lacks the class", otherClass, CLSCTX_INPROC_SERVER, CLASS_E_CLASSNOTAVAILABLE,
         plain},
        {"out of process only", refused, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG, plain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, c.context, IID_IUnknown, &object), c.expected);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(qvt::com::LastUnavailablePart(), c.part);
    }
    // The refusing server cannot even be registered: its exports are out of reach.
    EXPECT_EQ(CallServerExport(TEST_SERVER_REFUSES, "DllRegisterServer"),
              HRESULT_FROM_WIN32(ERROR_DLL_INIT_FAILED));

    // A thread that has not initialised COM cannot create objects.
    HRESULT other = S_OK;
    std::thread([&] {
        void* object = nullptr;
        other = CoCreateInstance(otherClass, nullptr, CLSCTX_ALL, IID_IUnknown, &object);
    }).join();
    EXPECT_EQ(other, CO_E_NOTINITIALIZED);
}

TEST_F(ServerTest, ApartmentsCountPerThread) {
    // SetUp initialised this thread once.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
    std::thread([] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
        CoUninitialize();
        EXPECT_EQ(CoInitialize(nullptr), S_OK);  // the count was back at zero
        CoUninitialize();
    }).join();
}

TEST_F(ServerTest, ModuleResourcesAreFoundByModule) {
    HMODULE module = LoadLibrary(TEST_SERVER);
    ASSERT_NE(module, nullptr);
    char text[64];
    EXPECT_EQ(LoadString(module, IDS_SERVER_NAME, text, sizeof text), 18);
    EXPECT_STREQ(text, "Quenda test server");
    // The test program itself has no such string.
    EXPECT_EQ(LoadString(nullptr, IDS_SERVER_NAME, text, sizeof text), 0);
    EXPECT_FALSE(qvt::res::FindRegistryScript(module, 102).empty());
    FreeLibrary(module);
}

}  // namespace
