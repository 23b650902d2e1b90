// Signing as a host does it: policy enforcement ("QVTPolEnf.QVTPolEnf.1", Sign3_1) signs a
// datum of a container made with the container object, with the signing control created by
// its ProgID "DIDOV.didovCtrl.1" as the caller (DISPID 25), which policy enforcement calls
// back for the signer, the preferences and the attributes. Every signature made is checked
// with `openssl cms -verify` over the to-be-signed value rebuilt as verification rebuilds it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "SignatureCheck.h"
#include "com/com_ptr.h"
#include "com/dispatch_driver.h"
#include "polenf/IQVTPolEnf.h"
#include "testing/Files.h"
#include "testing/Tool.h"

namespace qvt::zulbnr::test {

inline constexpr HRESULT kCancelled = static_cast<HRESULT>(0x800704c7);
inline constexpr char kSha1[] = "1.3.14.3.2.26";
inline constexpr char kSha256[] = "2.16.840.1.101.3.4.2.1";
inline constexpr char kMd5[] = "1.2.840.113549.2.5";
// The authenticated attributes of a signature record by their container types.
inline constexpr DWORD kSigningTimeAttribute = 0x921;
inline constexpr DWORD kBitmapAttribute = 0x931;
inline constexpr DWORD kLiveSignatureAttribute = 0x991;
inline constexpr DWORD kApplicationAttribute = 0x9a1;

// What one signature left: its result and, when it was made, the stored signature.
struct Signed {
    HRESULT hr = E_FAIL;
    std::string description;
    std::optional<polenf::testing::StoredSignature> stored;

    std::vector<DWORD> AttributeTypes() const;
    // The first value of the first attribute of the type; nullopt when there is none.
    std::optional<std::string> Attribute(DWORD type) const;
};

// The servers registered, the container object, policy enforcement and the control made,
// the preference mode and the control's properties set by each test. The system root and
// the scripted dialog backend are the deriving fixture's.
class SigningHost {
public:
    // Registers the module and the servers of both families (paths from the test's
    // definitions), makes the objects.
    void SetUpHost(const std::filesystem::path& scratch);
    void TearDownHost();

    // A property method or callback of the control by DISPID: its long result.
    template <class... A>
    LONG Call(DISPID id, A&&... args) {
        com::Variant result;
        EXPECT_EQ(control_.InvokeMethod(id, &result, std::forward<A>(args)...), S_OK) << id;
        return result.vt == VT_I4 ? result.lVal : static_cast<LONG>(0xDEADBEEF);
    }
    std::string CallText(DISPID id);
    LONG SetKeyCert(const std::string& der);

    // "EnableSigningPreferences" of the user; nullopt removes it.
    static void SetPreferenceMode(std::optional<DWORD> mode);

    // Sign3_1 over a new container with one datum holding no value, the content given.
    Signed Sign(const std::string& content = "The contract, as read and approved.");
    // openssl's verdict on the last signature: 0 when it verifies over the rebuilt value.
    // `certificate` is the signer's certificate (DER), given to openssl from outside.
    int VerifyLast(const std::string& certificate);
    // The digest algorithm OIDs openssl reads from the last signature.
    std::string PrintedLast();

    com::ComPtr<IQVTFileMgmt> files_;
    com::ComPtr<IQVTPolEnf3_1> enforcement_;
    com::ComPtr<IDispatch> controlObject_;
    com::DispatchDriver control_;
    std::unique_ptr<polenf::CQVTFFOpns> operations_;
    std::filesystem::path scratch_;
    QVT_HANDLE file_ = 0;
    QVT_HANDLE datum_ = 0;
    std::string content_;
    std::optional<polenf::testing::StoredSignature> last_;
    std::vector<QVT_HANDLE> handles_;
};

}  // namespace qvt::zulbnr::test
