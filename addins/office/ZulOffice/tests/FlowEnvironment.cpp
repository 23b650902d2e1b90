/*
 * Builds the system on which the flow tests run, one layer upon another. Create registers the
 * token vendor and the CryptoAPI providers, writes the settings, registers the COM servers and
 * finally imports a fresh test credential into the software token. It stops at the first refusal
 * and names that step. WithRecordedName stands apart: it rewrites the file name inside a container
 * and needs the servers registered by then.
 */
#include "FlowEnvironment.h"

#include "TestCredentials.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "qvtff/QVTFF.h"
#include "qvtff/QVTText.h"
#include "softtoken/cryptoki.h"
#include "testing/CryptoApiFamily.h"
#include "testing/TokenTestSupport.h"
#include "token/PKCS11DriverList.h"
#include "win/reg_key.h"

namespace zuloffice::test {

namespace fs = std::filesystem;

namespace {

// Every step is chained through done with &&, so the first failure skips all later keys and values
// and the result is false.
bool WriteSettings(const fs::path& install) {
    qvt::win::RegKey vendor;
    bool done = vendor.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies",
                              KEY_ALL_ACCESS) == ERROR_SUCCESS &&
                vendor.WriteDword("Sec_Frk", 1) == ERROR_SUCCESS;
    for (const char* key : {"Software\\Quenda Technologies\\quenda QVT",
                            "Software\\Quenda Technologies\\Tarvisk Office"}) {
        qvt::win::RegKey product;
        done = done && product.Create(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS) == ERROR_SUCCESS &&
               product.WriteString("InstallDirectory", install.string()) == ERROR_SUCCESS;
    }
    // The signing pages without the preferences page.
    qvt::win::RegKey user;
    done = done &&
           user.Create(HKEY_CURRENT_USER, "Software\\Quenda Technologies\\quenda QVT",
                       KEY_ALL_ACCESS) == ERROR_SUCCESS &&
           user.WriteDword("EnableSigningPreferences", 0) == ERROR_SUCCESS;
    // The self-issued signer is validated by the token's own credentials.
    qvt::win::RegKey validation;
    return done &&
           validation.Create(HKEY_LOCAL_MACHINE,
                             "Software\\Quenda Technologies\\quenda QVT\\QVT Validation",
                             KEY_ALL_ACCESS) == ERROR_SUCCESS &&
           validation.WriteString("KQPINVSP", KQPINVSP_PROVIDER) == ERROR_SUCCESS;
}

}  // namespace

// Defined here because the header only forward-declares the driver types, and destroying their
// unique_ptr members needs the complete types.
FlowEnvironment::FlowEnvironment() = default;
FlowEnvironment::~FlowEnvironment() = default;

bool FlowEnvironment::Create(std::string* error) {
    qvt::test::RegisterVendors({qvt::test::SoftTokenVendor()});
    if (qvt::test::AdmitCryptoApiProviders() != S_OK) {
        *error = "the CryptoAPI providers";
        return false;
    }
    if (!WriteSettings(Folder() / "install")) {
        *error = "the settings";
        return false;
    }
    for (const char* server :
         {ZULBNR_SERVER, QVTFF_SERVER, QVTPOLENF_SERVER, VQWBUTIL_SERVER, KQWBUTIL_SERVER,
          VQSIGN_SERVER, KQSIGN_SERVER, KQVERF_SERVER, KQENCR_SERVER, KQDECR_SERVER, VQVERF_SERVER,
          VQENCR_SERVER, VQDECR_SERVER, VQCERTVAL_SERVER, ZULBPSUI_SERVER, ZEDIVAZ_SERVER,
          XFERLINK_SERVER}) {
        if (qvt::test::RegisterServer(server) != S_OK) {
            *error = std::string("registering ") + server;
            return false;
        }
    }
    const auto credential = softtoken::test::MakeTestCredential(Folder(), kPassword, "Deed Signer");
    certificate_.assign(credential.certificateDer.begin(), credential.certificateDer.end());
    keyFile_ = credential.key;
    certificateFile_ = credential.certificate;
    // The list and the driver are members, not locals, so they stay alive after Create returns.
    // The driver is declared after the list and is therefore destroyed before it.
    list_ = std::make_unique<qvt::token::CPKCS11DriverList>();
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
    // The || stops at a failed lookup, so driver_ is dereferenced only once the lookup has filled
    // it.
    if (list_->GetPKCS11DriverFromSlotName(kSoftTokenProviderName, kSoftTokenSlot, driver_) !=
            CKR_OK ||
        driver_->C_OpenSession(kSoftTokenSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) !=
            CKR_OK) {
        *error = "the software token";
        return false;
    }
    const CK_RV imported = qvt::test::ImportTemporary(*driver_, session, credential.file, kPassword,
                                                      CKC_QVT_OWN_CREDENTIAL, &handle);
    // Closed before the import's result is examined, so that neither outcome leaves the session
    // open.
    driver_->C_CloseSession(session);
    if (imported != CKR_OK) {
        *error = "the signer's credential on the token";
        return false;
    }
    return true;
}

// Decodes the container into an object, sets the name on it and encodes it again. The result is ""
// when any step fails, so callers must test for that before using it.
std::string WithRecordedName(const std::string& container, const std::string& name) {
    qvt::com::ComPtr<IQVTFileMgmt> files;
    if (FAILED(CoCreateInstance(CLSID_QVTFileMgmt, nullptr, CLSCTX_INPROC_SERVER, IID_IQVTFileMgmt,
                                files.OutVoid()))) {
        return {};
    }
    // A copy, because DecodeQVTObject takes a non-const pointer and the caller's container must
    // stay untouched.
    std::string bytes = container;
    QVT_HANDLE file = 0;
    if (FAILED(files->DecodeQVTObject(QVTOBJ_FILE, nullptr, reinterpret_cast<BYTE*>(bytes.data()),
                                      static_cast<DWORD>(bytes.size()), &file))) {
        return {};
    }
    // StoredTextOf decides how the name is stored and StoredTextType picks the attribute type to
    // match, so both must come from the same stored value. It is a local because its bytes have to
    // last through the call.
    qvt::qvtff::StoredText stored = qvt::qvtff::StoredTextOf(name);
    BYTE* encoded = nullptr;
    DWORD size = 0;
    std::string renamed;
    if (SUCCEEDED(files->SetQVTObjectValues(
            file, qvt::qvtff::StoredTextType(QVTFILE_FILENAME_ANSI, stored),
            reinterpret_cast<BYTE*>(stored.bytes.data()),
            static_cast<DWORD>(stored.bytes.size()))) &&
        SUCCEEDED(files->EncodeQVTObject(QVTOBJ_FILE, file, nullptr, &encoded, &size))) {
        // The size goes along with the pointer because the encoding is binary and may hold zeros.
        // The copy is taken before QVTFree gives the buffer back.
        renamed.assign(reinterpret_cast<const char*>(encoded), size);
    }
    if (encoded != nullptr) files->QVTFree(encoded);
    // Reached whether or not setting and encoding worked, so the decoded object is released on
    // both paths.
    files->ReleaseQVTObject(file);
    return renamed;
}

}  // namespace zuloffice::test
