// The two certificate utilities as their callers use them, created in this process: error
// texts in their two lookup orders, handed out and given back through the free method, the
// free method's kinds, and shredding, the same in both but for the codes of file errors.
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "ProviderFixture.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "testing/Files.h"
#include "win/reg_key.h"
#include "workbench/ErrorMessageTable.h"

namespace workbench::test {
namespace {

using qvt::com::ComPtr;

// The literal has its top bit set, so it does not fit the signed 32-bit HRESULT without the cast;
// the same bit makes the value a failure code.
constexpr HRESULT kFreeTypeNotSupported = static_cast<HRESULT>(0x83ff0403);
constexpr HRESULT kNotSupported = static_cast<HRESULT>(0x83ff0414);

// Both utilities are held through the one interface IVqWBUtil, so a test can run the same calls on
// either and vary only the expected answer.
class WBUtilTest : public ProviderTest {
protected:
    void SetUp() override {
        // A function-local static is built once, at the first SetUp, and shared by the later tests
        // of the process.
        static qvt::test::RegistryTemplate registrations;
        registrations.Apply([] {
            SetSecurityFramework(1);
            ASSERT_EQ(Regsvr(ProviderServers()[0]), 0);
            ASSERT_EQ(Regsvr(ProviderServers()[5]), 0);
        });
        // An ASSERT inside the lambda returns from the lambda only, so without this check a failed
        // registration would carry on into creating the objects.
        if (HasFatalFailure()) return;
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_VqWBUtil, nullptr, CLSCTX_INPROC_SERVER, IID_IVqWBUtil,
                                   cryptoApi_.OutVoid()),
                  S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_KQWBUtil, nullptr, CLSCTX_INPROC_SERVER, IID_IVqWBUtil,
                                   token_.OutVoid()),
                  S_OK);
    }
    void TearDown() override {
        // The references must go before the libraries are freed and COM is closed. The ComPtr
        // members are destroyed only after TearDown, when a release could call into a server that
        // is already unloaded.
        cryptoApi_.Reset();
        token_.Reset();
        CoFreeUnusedLibraries();
        CoUninitialize();
    }

    // The text is copied before it is handed back, because the pointer is dead after the free
    // call. A null text becomes "<null>", since a std::string cannot be built from a null pointer,
    // and the comparison then fails readably.
    static std::string Format(IVqWBUtil* utility, DWORD code) {
        LPSTR text = nullptr;
        EXPECT_EQ(utility->FormatErrorMessage(code, &text), S_OK);
        std::string copy = text != nullptr ? text : "<null>";
        EXPECT_EQ(utility->VqWBUtilFree(eByteArr, text), S_OK);
        return copy;
    }

    // What the utilities release must come from malloc, so test data is built with it rather than
    // with new. The size counts the terminator: "kept" takes 5 bytes.
    static LPSTR Malloced(const char* text) {
        const size_t size = std::strlen(text) + 1;
        auto* copy = static_cast<LPSTR>(std::malloc(size));
        std::memcpy(copy, text, size);
        return copy;
    }
    // The blob's length leaves out the terminator that the buffer still carries: "bytes" gives
    // length 5 in a 6-byte allocation.
    static ZUL_DATA_BLOB MallocedBlob(const char* bytes) {
        return ZUL_DATA_BLOB{static_cast<DWORD>(std::strlen(bytes)),
                             reinterpret_cast<BYTE*>(Malloced(bytes))};
    }

    ComPtr<IVqWBUtil> cryptoApi_;
    ComPtr<IVqWBUtil> token_;
};

TEST_F(WBUtilTest, TableFirstAndSystemFirst) {
    // Each code is compared with the shared formatter in the order that utility should use; the
    // literal texts after the loop also pin the wording, which a comparison with the formatter
    // alone would not.
    const DWORD codes[] = {0x8004b006, 0x83ff0414, 0x8004b0ff, 0x80070005,
                           0x80040154, 0x8004e801, 0x00000000};
    for (DWORD code : codes) {
        EXPECT_EQ(
            Format(cryptoApi_.get(), code),
            qvt::workbench::FormatErrorMessage(code, qvt::workbench::MessageOrder::TableFirst))
            << std::hex << code;
        EXPECT_EQ(Format(token_.get(), code), qvt::workbench::FormatErrorMessage(
                                                  code, qvt::workbench::MessageOrder::SystemFirst))
            << std::hex << code;
    }
    // A COM code that selects the utilities' own group: the table answers first for the
    // CryptoAPI utility, the system for the token utility.
    EXPECT_EQ(Format(cryptoApi_.get(), 0x80040154),
              "Unknown error, QVT error code :: 0x80040154\n");
    EXPECT_EQ(Format(token_.get(), 0x80040154), "Class not registered.");
    // The system lookup comes first here but has no text for this code, so the answer is the
    // fallback. Its "::" has no spaces around it, unlike the CryptoAPI text above.
    EXPECT_EQ(Format(token_.get(), 0x8004b0ff), "Unknown error, QVT error code::0x8004b0ff\n");
    EXPECT_EQ(cryptoApi_->FormatErrorMessage(0x8004b006, nullptr), 0x83ff0401);
}

TEST_F(WBUtilTest, FreeReleasesWhatItsKindNames) {
    for (IVqWBUtil* utility : {cryptoApi_.get(), token_.get()}) {
        EXPECT_EQ(utility->VqWBUtilFree(eByteArr, nullptr), S_OK);
        // A kind neither utility hands out releases nothing.
        LPSTR text = Malloced("kept");
        // The refusal must leave the buffer with the caller: it is read and freed below, which
        // would be a use after free and a double free had the utility released it.
        EXPECT_EQ(utility->VqWBUtilFree(eHashInfoArr, text), kFreeTypeNotSupported);
        EXPECT_STREQ(text, "kept");
        std::free(text);

        // Caller-held records stay; what the provider put in them goes and is nulled.
        CSPINFO csp{Malloced("Provider"), 1};
        // Every kind travels as an LPSTR, and the kind alone tells how the pointer is read, so it
        // must match the record passed. This record is on the stack and must not itself be freed.
        EXPECT_EQ(utility->VqWBUtilFree(eCSPInfo, reinterpret_cast<LPSTR>(&csp)), S_OK);
        EXPECT_EQ(csp.cspName, nullptr);

        // Value-initialising leaves the fields not set below null or zero, so the free method
        // meets no stray pointers.
        _KEYINFO key{};
        key.cspName = Malloced("Provider");
        key.keyContainer = Malloced("container");
        key.keyName = Malloced("key");
        // The certificate is two allocations, the blob record and its bytes, and both have to be
        // released.
        key.keyCert = static_cast<ZUL_DATA_BLOB*>(std::malloc(sizeof(ZUL_DATA_BLOB)));
        *key.keyCert = MallocedBlob("certificate");
        EXPECT_EQ(utility->VqWBUtilFree(eKeyInfo, reinterpret_cast<LPSTR>(&key)), S_OK);
        EXPECT_EQ(key.cspName, nullptr);
        EXPECT_EQ(key.keyCert, nullptr);

        ZUL_DATA_BLOB blob = MallocedBlob("bytes");
        EXPECT_EQ(utility->VqWBUtilFree(eZULDataBlob, reinterpret_cast<LPSTR>(&blob)), S_OK);
        EXPECT_EQ(blob.pbData, nullptr);

        // Unlike the stack blob above, this record is itself from malloc and is given up with its
        // bytes, so nothing can be read through it after the call.
        auto* owned = static_cast<ZUL_DATA_BLOB*>(std::malloc(sizeof(ZUL_DATA_BLOB)));
        *owned = MallocedBlob("bytes");
        EXPECT_EQ(utility->VqWBUtilFree(ePZULDataBlob, reinterpret_cast<LPSTR>(owned)), S_OK);

        // Three allocations hang off this list: the array and the bytes of its two blobs.
        st_VQ_DATA_BLOB_LIST list{
            2, static_cast<ZUL_DATA_BLOB*>(std::malloc(2 * sizeof(ZUL_DATA_BLOB)))};
        list.pListOfBlob[0] = MallocedBlob("first");
        list.pListOfBlob[1] = MallocedBlob("second");
        EXPECT_EQ(utility->VqWBUtilFree(eVQ_DATA_BLOB_LIST, reinterpret_cast<LPSTR>(&list)), S_OK);
        EXPECT_EQ(list.pListOfBlob, nullptr);
    }
}

// The recipients' list goes back whole to either utility, the certificates' bytes with it
// (the sanitizers report a byte string released twice or never).
TEST_F(WBUtilTest, RecipientCertificatesAreReleasedWithTheList) {
    for (IVqWBUtil* utility : {cryptoApi_.get(), token_.get()}) {
        ENCKEYINFO_ARR keys{1, static_cast<ENCKEYINFO*>(std::malloc(sizeof(ENCKEYINFO)))};
        keys.pkeyinfo[0] =
            ENCKEYINFO{Malloced("name"), Malloced("description"), MallocedBlob("certificate"), 0};
        EXPECT_EQ(utility->VqWBUtilFree(eEncKeyInfoArr, reinterpret_cast<LPSTR>(&keys)), S_OK);
        EXPECT_EQ(keys.pkeyinfo, nullptr);
    }
}

TEST_F(WBUtilTest, ShreddingOverwritesWhenSecureDeleteIsOn) {
    const struct {
        const char* name;
        IVqWBUtil* utility;
        HRESULT missingFile;  // the family's code, or the system's as an HRESULT
    } families[] = {
        {"CryptoAPI", cryptoApi_.get(), static_cast<HRESULT>(0x83ff040e)},
        {"token", token_.get(), static_cast<HRESULT>(0x80070002)},
    };
    const std::string content(1500, 'S');
    const struct {
        const char* what;
        DWORD secureDelete;
        std::string content;
        bool overwritten;
    } rows[] = {
        {"secure delete off", 0, content, false},
        {"secure delete on", 1, content, true},
        {"an empty file", 1, "", false},
    };
    for (const auto& family : families) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(family.name) + ", " + row.what);
            // Each utility exists before the value is written and serves all three rows, so
            // ShredFile has to follow the setting as it stands at the call; a value of 0
            // remembered from the first row would fail the second.
            qvt::win::RegKey key;
            ASSERT_EQ(key.Create(HKEY_CURRENT_USER, "Software\\Quenda Technologies\\quenda QVT",
                                 KEY_WRITE),
                      ERROR_SUCCESS);
            ASSERT_EQ(key.WriteDword("SecureDelete", row.secureDelete), ERROR_SUCCESS);
            const std::filesystem::path file = root_ / "secret.txt";
            const std::filesystem::path link = root_ / "same-data.txt";
            qvt::test::WriteFile(file, std::string_view(row.content));
            // A second name for the same data shows what the shredding left in it.
            std::filesystem::remove(link);
            // The link from the previous row outlives its shredding, and creating a hard link over
            // an existing name fails, hence the removal first.
            std::filesystem::create_hard_link(file, link);
            ASSERT_EQ(family.utility->ShredFile(file.c_str()), S_OK);
            EXPECT_FALSE(std::filesystem::exists(file));
            const std::string left = qvt::test::ReadText(link);
            // A shortened file would also differ from the original content, so the size is checked
            // separately: 1500 bytes must still be 1500 after overwriting.
            EXPECT_EQ(left.size(), row.content.size());
            // The empty file expects false even with the setting on, because there is no byte to
            // change and "" still equals "".
            EXPECT_EQ(left != row.content, row.overwritten);
        }
        EXPECT_EQ(family.utility->ShredFile((root_ / "missing.txt").c_str()), family.missingFile)
            << family.name;
        // A null path gives the same code from both utilities, unlike the missing file above.
        EXPECT_EQ(family.utility->ShredFile(nullptr), static_cast<HRESULT>(0x83ff0401))
            << family.name;
    }
}

TEST_F(WBUtilTest, OperationsTheCryptoApiUtilityDoesNotSupport) {
    ZUL_DATA_BLOB blob{};
    EXPECT_EQ(cryptoApi_->GenKey(&blob, &blob, u"seed", 1024), kNotSupported);
    EXPECT_EQ(cryptoApi_->GenCert(&blob, nullptr, &blob, nullptr, &blob), kNotSupported);
    EXPECT_EQ(cryptoApi_->GetCredentialInformation(0, &blob, 0, u"", &blob), kNotSupported);
    EXPECT_EQ(cryptoApi_->ImportCredential(u"name", u"", 0, 0, &blob), kNotSupported);
    EXPECT_EQ(cryptoApi_->DeleteCredential(u"name", &blob, u"", 0, 0), kNotSupported);
    EXPECT_EQ(cryptoApi_->SetSilentMode(1), kNotSupported);
    st_VQ_DATA_BLOB_LIST list{};
    // This one answers the standard E_NOTIMPL instead of kNotSupported, so a caller that tests for
    // one code alone misses the other.
    EXPECT_EQ(cryptoApi_->GetCRL(&blob, VQ_CA_CERTS, &list), E_NOTIMPL);
}

}  // namespace
}  // namespace workbench::test
