/*
 * Makes new credentials and counter-signs existing ones. CreateCredential has the token utility
 * make a key pair and a certificate, puts them with the images into a container in a temporary
 * file and returns its name. CounterSign checks the administrator's password, joins the user's
 * certificate and preview, has SignFile sign them with the administrator's key and stores the
 * result as element 9 beside the old MAC. Buffers go back to whichever component allocated them,
 * and scope guards undo temporary files and token imports on early returns, so the order in which
 * locals are declared matters.
 */
#include "CredentialMaker.h"

#include <openssl/rand.h>

#include <cstdlib>

#include "vqcreds/SubjectName.h"
#include "asnkit/asnkit.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "log/QvtLog.h"
#include "mscapi/Base64.h"
#include "resource.h"
#include "vqcreds/Vqcreds.h"
#include "win/paths.h"
#include "win/scope_exit.h"
#include "workbench/IVqSign.h"
#include "workbench/IVqWBUtil.h"

namespace qvt::vqcreds {
namespace {

constexpr LONG kKeyLength = 2048;
// The top bit is set, so the cast makes this a negative LONG. SignFile passes the same value to
// the lookup, the import and the removal, which must agree on it.
constexpr LONG kOwnCredential = static_cast<LONG>(0x80000001);
constexpr char kTokenProvider[] = "Quenda Stand Alone Cryptographic Provider";
constexpr char kSha1[] = "1.3.14.3.2.26";
constexpr DWORD kSigningKey = 2;
// 32 bytes are 256 bits and become 64 hexadecimal digits in RandomSeed.
constexpr size_t kSeedBytes = 32;

bool Empty(LPCSTR text) { return text == nullptr || *text == '\0'; }

// The seed text of a new key pair: fresh bytes of the system's random source, as hexadecimal.
win::SecretString RandomSeed() {
    // Anything but 1 from RAND_bytes means that no random bytes were delivered. The seed is then
    // empty, and the caller stops before making a key.
    win::SecretBytes bytes(kSeedBytes);
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return {};
    static constexpr char kDigits[] = "0123456789ABCDEF";
    win::SecretString seed;
    for (const uint8_t byte : bytes.view()) {
        // High half first: the byte 0xA7 adds 'A' and then '7'.
        seed.push_back(kDigits[byte >> 4]);
        seed.push_back(kDigits[byte & 0xf]);
    }
    return seed;
}

// A malloc'ed buffer of the base64 codec, wiped and freed when it goes.
struct DecodedImage {
    ZUL_DATA_BLOB blob{0, nullptr};
    DecodedImage() = default;
    // Copying is barred because two owners would wipe and free the same buffer.
    DecodedImage(const DecodedImage&) = delete;
    DecodedImage& operator=(const DecodedImage&) = delete;
    ~DecodedImage() {
        if (blob.pbData != nullptr) win::CleanseMemory(blob.pbData, blob.cbData);
        std::free(blob.pbData);
    }
    // A borrowed view, valid only while this object lives.
    std::span<const BYTE> bytes() const { return {blob.pbData, blob.cbData}; }
};

// Decodes a base64 text argument (Base64StrToBin of the controls' codec).
bool Base64StrToBin(BSTR text, DecodedImage* image) {
    // The text is a local copy that can be changed, as the blob wants a pointer to non-const
    // bytes. The decoded buffer goes straight into `image`, which owns it from then on.
    std::string ascii = com::BstrToUtf8(text);
    ZUL_DATA_BLOB in{static_cast<DWORD>(ascii.size()), reinterpret_cast<BYTE*>(ascii.data())};
    return mscapi::Base64DecodeBlob(&in, &image->blob) == 1;
}

// The bytes of a byte-string BSTR, borrowed (a missing BSTR gives none).
std::span<const BYTE> BstrToBlob(BSTR bstr) {
    // The length comes from the BSTR itself, in bytes, so zero bytes inside an image do not cut it
    // short.
    return {reinterpret_cast<const BYTE*>(bstr), SysStringByteLen(bstr)};
}

}  // namespace

// Finds the string in a VARIANT passed by value, by reference or inside another VARIANT. The
// result is borrowed from the caller's argument and must not be freed; an empty string counts as
// no image.
BSTR ImageOf(const VARIANT& value) {
    if (value.vt == VT_BSTR) return SysStringByteLen(value.bstrVal) != 0 ? value.bstrVal : nullptr;
    if (value.vt == (VT_BYREF | VT_BSTR) && value.pbstrVal != nullptr) {
        return SysStringByteLen(*value.pbstrVal) != 0 ? *value.pbstrVal : nullptr;
    }
    // A variant that refers to itself is turned away, as following it would recurse without end.
    if (value.vt == (VT_BYREF | VT_VARIANT) && value.pvarVal != nullptr &&
        value.pvarVal != &value) {
        return ImageOf(*value.pvarVal);
    }
    // Other types, such as an omitted argument, mean that there is no image; they are not an
    // error.
    return nullptr;
}

// Arguments and folders are checked before the key pair is made. On success the returned file
// belongs to the caller, who has to move or delete it.
std::string CCredentialMaker::CreateCredential(LPCSTR lpszSubjectDN, LPCSTR lpszUniqueID,
                                               const win::SecretString& password,
                                               const VARIANT& handwritten, const VARIANT& preview,
                                               LONG bBase64Encoded) {
    // Reset first, so that a write error of an earlier call is not taken for one of this call.
    writeError_ = ERROR_SUCCESS;
    SetStatus(IDS_CLEAR_STATUS);
    // A subject must name someone: one without a common name (or with one of blanks) would
    // make a credential of nobody.
    SubjectNameInfo subject;
    // "CN=Ann;O=Acme;" passes. "O=Acme;" fails for want of a common name, and so does "CN=Ann",
    // because text after the last ';' is ignored.
    if (!Empty(lpszSubjectDN)) FillSubjectNameInfo(lpszSubjectDN, subject);
    if (Empty(lpszSubjectDN) || Empty(lpszUniqueID) || !subject.NamesSomeone()) {
        SetStatus(IDS_INVALID_INPUT);
        return {};
    }
    const BSTR handwrittenImage = ImageOf(handwritten);
    const BSTR previewImage = ImageOf(preview);
    // Only the presence of a store path is checked here; the credential itself is written to the
    // temporary folder.
    if (GetCredentialStorePath().empty()) {
        QVT_LOG_ERROR(kLogTag, "Error in getting credential store path");
        SetStatus(IDS_NO_STORE_PATH);
        return {};
    }
    const WidePassword wide(password);

    char temporaryFolder[MAX_PATH + 1] = {};
    char output[MAX_PATH + 1] = {};
    // GetTempPath returns 0 on failure and the needed length when the buffer is too small, so both
    // ends are tested. With 0 as its number, GetTempFileName also creates the file, which is why
    // it has to be removed on failure.
    const DWORD folderLength = GetTempPath(MAX_PATH, temporaryFolder);
    if (folderLength == 0 || folderLength > MAX_PATH ||
        GetTempFileName(temporaryFolder, "Zul", 0, output) == 0) {
        QVT_LOG_ERROR(kLogTag, "error creating out file.");
        SetStatus(IDS_NO_STORE_PATH);
        return {};
    }
    QVT_LOG_TRACE(kLogTag, "Output eid filename : %s", output);
    // A credential that could not be made leaves no file behind.
    auto removeOutput = win::ScopeExit([&] { DeleteFile(output); });

    com::Apartment apartment;
    const com::ComPtr<IVqWBUtil> util = CreateTokenUtility();
    if (!util) {
        SetStatus(IDS_NO_UTILITY);
        return {};
    }
    HRESULT hr = S_OK;
    ZUL_DATA_BLOB publicKey{0, nullptr};
    ZUL_DATA_BLOB privateKey{0, nullptr};
    ZUL_DATA_BLOB certificate{0, nullptr};
    AU_BLOB pkcs8{0, nullptr};
    // Runs on every return from here on, which is why the blobs start out null. Private key bytes
    // are wiped before they are freed. The utility frees its own three blobs, while the PKCS#8
    // buffer came from the AU library and goes back through AU_Free. `util` is declared earlier
    // and is still alive here.
    const auto release = win::ScopeExit([&] {
        if (privateKey.pbData != nullptr) win::CleanseMemory(privateKey.pbData, privateKey.cbData);
        if (pkcs8.pbData != nullptr) win::CleanseMemory(pkcs8.pbData, pkcs8.cbData);
        for (ZUL_DATA_BLOB* blob : {&publicKey, &privateKey, &certificate}) {
            if (blob->pbData != nullptr) {
                util->VqWBUtilFree(eZULDataBlob, reinterpret_cast<LPSTR>(blob));
            }
        }
        AU_Free(pkcs8.pbData);
    });

    const win::SecretString seed = RandomSeed();
    // The cast changes only the pointer type: GenKey receives the narrow hexadecimal digits, not
    // wide characters. Without a seed it is not called at all.
    hr = seed.empty() ? E_FAIL
                      : util->GenKey(&publicKey, &privateKey,
                                     reinterpret_cast<LPCWSTR>(seed.c_str()), kKeyLength);
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "GenKey failed. hr = %x", static_cast<unsigned>(hr));
        SetStatus(IDS_KEY_PAIR);
        return {};
    }
    // Only a view of the private key, which stays owned by `privateKey`. The element stores the
    // PKCS#8 form made from it.
    const AU_BLOB rsaKey{privateKey.cbData, privateKey.pbData};
    if (const int encoded = AU_EncodePrivateKey(&rsaKey, &pkcs8); encoded != 0) {
        QVT_LOG_ERROR(kLogTag, "AU_EncodePrivateKey failed. %d", encoded);
        SetStatus(IDS_PKCS8);
        return {};
    }
    // The record points into the strings of `subject`, so that object must stay alive and
    // unchanged until the call returns.
    hr = util->GenCert(&certificate, subject.Record(), &publicKey, nullptr, &privateKey);
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "GenCert failed. hr = %x", static_cast<unsigned>(hr));
        SetStatus(IDS_CERTIFICATE);
        return {};
    }

    std::span<const BYTE> handwrittenBytes;
    std::span<const BYTE> previewBytes;
    DecodedImage decodedHandwritten;
    DecodedImage decodedPreview;
    if (bBase64Encoded != 0) {
        // The flag covers both images, so either one failing to decode ends the call; a missing
        // image is skipped.
        if ((previewImage != nullptr && !Base64StrToBin(previewImage, &decodedPreview)) ||
            (handwrittenImage != nullptr &&
             !Base64StrToBin(handwrittenImage, &decodedHandwritten))) {
            QVT_LOG_ERROR(kLogTag, " Base64StrToBin() failed");
            SetStatus(IDS_BASE64);
            return {};
        }
        handwrittenBytes = decodedHandwritten.bytes();
        previewBytes = decodedPreview.bytes();
    } else {
        // Here the spans point into the caller's arguments, in the other branch into the decoded
        // buffers. Both last until the elements have been added.
        handwrittenBytes = BstrToBlob(handwrittenImage);
        previewBytes = BstrToBlob(previewImage);
    }

    EidObject credential(VQEID_CreateEIDObject(wide.get(), output));
    if (credential.get() == 0) {
        SetStatus(IDS_CREDENTIAL_OBJECT);
        return {};
    }
    // Without a password there is nothing to encrypt with, so the key and the handwritten
    // signature are then stored unencrypted. The certificate and the preview are stored so in
    // either case, because GetPublicElements reads them without a password.
    const bool sealed = !password.empty();
    if (!AddElement(credential.get(), USER_CERTIFICATE, "0", kElementLabel, false,
                    {certificate.pbData, certificate.cbData})) {
        SetStatus(IDS_INSERT_CERTIFICATE);
        return {};
    }
    if (!AddElement(credential.get(), USER_PRIVATE_KEY, "0", kElementLabel, sealed,
                    {pkcs8.pbData, pkcs8.cbData})) {
        SetStatus(IDS_INSERT_PRIVATE_KEY);
        return {};
    }
    if (handwrittenImage != nullptr && !AddElement(credential.get(), HANDWRITTEN_SIGNATURE, "0",
                                                   kElementLabel, sealed, handwrittenBytes)) {
        SetStatus(IDS_INSERT_SIGNATURE_IMAGE);
        return {};
    }
    if (previewImage != nullptr &&
        !AddElement(credential.get(), PREVIEW_BITMAP, "0", kPreviewLabel, false, previewBytes)) {
        SetStatus(IDS_INSERT_PREVIEW);
        return {};
    }
    if (!WriteCredential(credential.get())) {
        // Read at once, before SetStatus or another call can change the last error.
        writeError_ = GetLastError();
        SetStatus(IDS_CREDENTIAL_FILE);
        return {};
    }
    // The file is complete and now the caller's; without this the guard would delete the file
    // whose name is returned.
    removeOutput.Release();
    return output;
}

// The user's file is written only in the last step, so a failure before that leaves it as it was.
LONG CCredentialMaker::CounterSign(LPCSTR lpszUserCredName, LPCSTR lpszAdminCredName,
                                   const win::SecretString& adminPassword) {
    SetStatus(IDS_CLEAR_STATUS);
    if (Empty(lpszUserCredName) || Empty(lpszAdminCredName)) {
        SetStatus(IDS_INVALID_INPUT);
        return result::kInvalidInput;
    }
    // The administrator's password is proved before the user's credential is opened or the token
    // is used.
    if (!files_.VerifyCredential(lpszAdminCredName, adminPassword)) {
        SetStatus(IDS_INVALID_PASSWORD);
        return result::kInvalidPassword;
    }
    Bytes certificate;
    Bytes preview;
    if (!files_.GetPublicElements(lpszUserCredName, &certificate, &preview)) {
        return result::kUnreadable;
    }
    // GetPublicElements keeps no object open, so the user's file is opened again here as the
    // container to be extended.
    EidObject user;
    const EID_RESULT opened =
        VQEID_RetrieveEIDObject(nullptr, lpszUserCredName, nullptr, user.Out());
    if (opened != EID_S_OK) {
        QVT_LOG_ERROR(kLogTag, "VQEID_RetrieveEIDObject failed. lResult : %ld",
                      static_cast<long>(opened));
        SetStatus(IDS_CREDENTIAL_OBJECT);
        return result::kUnreadable;
    }
    // The container keeps the first element of an id: a second counter-signature would be
    // dropped without a word.
    if (HasElement(user.get(), COUNTER_SIGNATURE)) {
        QVT_LOG_ERROR(kLogTag, "%s is counter-signed already", lpszUserCredName);
        SetStatus(IDS_INSERT_COUNTER_SIGNATURE);
        return result::kCounterSignatureRefused;
    }
    // The signed content is the certificate followed directly by the preview: 900 and 400 bytes
    // make 1300. Without a preview it is the certificate alone. Whoever verifies the signature has
    // to join the same bytes in the same order.
    Bytes content = certificate;
    content.insert(content.end(), preview.begin(), preview.end());
    Bytes signature;
    // SignFile has set the status for the step that failed, so none is set here.
    if (!SignFile(content, lpszAdminCredName, adminPassword, &signature)) {
        QVT_LOG_ERROR(kLogTag, "SignFile() function failed");
        return result::kSigningFailed;
    }
    VQEID_AttestPartialFile(user.get(), 1);
    if (!AddElement(user.get(), COUNTER_SIGNATURE, "0", kCounterSignatureLabel, false, signature)) {
        SetStatus(IDS_INSERT_COUNTER_SIGNATURE);
        return result::kCounterSignatureRefused;
    }
    // The user's password is not known here: the stored MAC is kept. The file is replaced
    // only by the whole new container.
    VQEID_RetainOldMAC(user.get(), 1);
    VQEID_SetEIDDumpFileName(user.get(), lpszUserCredName);
    if (!WriteCredential(user.get())) {
        SetStatus(IDS_CREDENTIAL_FILE);
        return result::kWriteFailed;
    }
    return result::kSuccess;
}

// Looks for the administrator's key on the token, imports the credential for the time of the call
// if it is not there, and signs `data` with it. Expects a password that CounterSign has already
// checked.
bool CCredentialMaker::SignFile(const Bytes& data, LPCSTR adminFile,
                                const win::SecretString& adminPassword, Bytes* signature) {
    com::Apartment apartment;
    const com::ComPtr<IVqWBUtil> util = CreateTokenUtility();
    if (!util) {
        SetStatus(IDS_NO_UTILITY);
        return false;
    }
    HRESULT hr = S_OK;
    // The password was given (and checked): an empty one is the credential's, not a reason
    // to ask the user.
    util->SetSilentMode(1);
    Bytes adminCertificate;
    if (!files_.GetPublicElements(adminFile, &adminCertificate, nullptr)) {
        QVT_LOG_ERROR(kLogTag, "Getting Signer cert from admin credential failed");
        SetStatus(IDS_NO_ADMIN_CERTIFICATE);
        return false;
    }
    // Borrows the bytes of `adminCertificate`. The lookup, the key choice for signing and the
    // removal guard all use this blob, so both must outlive the guard, as their earlier
    // declaration ensures.
    ZUL_DATA_BLOB certificate{static_cast<DWORD>(adminCertificate.size()), adminCertificate.data()};
    const LPCWSTR password = NarrowArgument(adminPassword.c_str());

    // The credential's key on the token: there already, or brought there for this call.
    ZUL_DATA_BLOB key{0, nullptr};
    // Only success or failure matters here: it tells whether the key is on the token. Key bytes
    // that come back are wiped and freed at once.
    hr = util->GetCredentialInformation(USER_PRIVATE_KEY, &certificate, kOwnCredential, password,
                                        &key);
    if (key.pbData != nullptr) {
        win::CleanseMemory(key.pbData, key.cbData);
        util->VqWBUtilFree(eZULDataBlob, reinterpret_cast<LPSTR>(&key));
    }
    // Separates a credential that this call brought to the token from one that was there before,
    // which must stay.
    bool imported = false;
    if (FAILED(hr)) {
        ZUL_DATA_BLOB importedCertificate{0, nullptr};
        hr = util->ImportCredential(reinterpret_cast<LPCWSTR>(adminFile), password, 1,
                                    kOwnCredential, &importedCertificate);
        if (importedCertificate.pbData != nullptr) {
            util->VqWBUtilFree(eZULDataBlob, reinterpret_cast<LPSTR>(&importedCertificate));
        }
        if (FAILED(hr)) {
            QVT_LOG_ERROR(kLogTag, "ImportCredential failed. hr = %x", static_cast<unsigned>(hr));
            SetStatus(IDS_IMPORT);
            return false;
        }
        // Set only after a successful import, so the guard below never removes what this call did
        // not add.
        imported = true;
    }
    // A temporary import lasts for this call only, whatever its outcome.
    const auto removeImport = win::ScopeExit([&] {
        if (!imported) return;
        const HRESULT removed = util->DeleteCredential(reinterpret_cast<LPCWSTR>(adminFile),
                                                       &certificate, password, 1, kOwnCredential);
        if (FAILED(removed)) {
            QVT_LOG_ERROR(kLogTag, "DeleteCredential failed. hr = %x",
                          static_cast<unsigned>(removed));
        }
    });

    com::ComPtr<IVqSign> signer;
    hr = CoCreateInstance(CLSID_KQSign, nullptr, CLSCTX_INPROC_SERVER, IID_IVqSign,
                          signer.OutVoid());
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "CoCreateInstance of KQSign failed. hr = %x",
                      static_cast<unsigned>(hr));
        SetStatus(IDS_NO_SIGNER);
        return false;
    }
    // The certificate tells the signer which key to use, and the provider name says where it is
    // kept. The const_cast is there because the field is a pointer to non-const text.
    _KEYINFO keyInfo{};
    keyInfo.cspName = const_cast<LPSTR>(kTokenProvider);
    keyInfo.dwKeyUsage = kSigningKey;
    keyInfo.keyCert = &certificate;
    // A copy, because the blob needs a non-const pointer and `data` is const.
    Bytes content = data;
    ZUL_DATA_BLOB in{static_cast<DWORD>(content.size()), content.data()};
    ZUL_DATA_BLOB out{0, nullptr};
    // The fields are filled by position, so their order must follow the declaration of
    // SIGN_OPN_PARAMS.
    SIGN_OPN_PARAMS params{&keyInfo,      kSha1,   nullptr, TRUE,    FALSE,
                           ADD_USER_CERT, nullptr, &in,     nullptr, &out};
    hr = signer->Sign(&params);
    // Copied out and then freed by the signer that allocated it, before the result is tested, so a
    // failed call leaks nothing.
    if (out.pbData != nullptr) {
        signature->assign(out.pbData, out.pbData + out.cbData);
        signer->VqSignFree(eZULDataBlob, reinterpret_cast<LPSTR>(&out));
    }
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "Sign call failed. hr = %x", static_cast<unsigned>(hr));
        SetStatus(IDS_COUNTER_SIGNING);
        // Bytes may have been copied from a failed call; they are dropped so that false never
        // comes with a signature.
        signature->clear();
        return false;
    }
    return true;
}

}  // namespace qvt::vqcreds
