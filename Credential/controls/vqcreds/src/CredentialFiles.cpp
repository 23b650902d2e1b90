/*
 * Checks passwords, tells kinds, reads elements, imports credentials and writes public copies, all
 * on credential files opened through the VQEID container calls. An operation opens the file into
 * EidObjects of its own and keeps nothing between calls; only the status object is shared. When a
 * MAC fails, VerifyCredential and ImportCredential drop a verifying counter-signature from an
 * in-memory copy and try the password on the rest, with the old MAC retained.
 * CreatePublicCredential goes through VerifyCredential, picks a name, takes its contents from
 * GetPublicElements and writes a new container. Failures set a status and return at once, so the
 * order of the checks decides which status a host sees.
 */
#include "CredentialFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "com/com_ptr.h"
#include "com/runtime.h"
#include "log/QvtLog.h"
#include "resource.h"
#include "vqcreds/Vqcreds.h"
#include "win/files.h"
#include "win/paths.h"
#include "win/scope_exit.h"
#include "workbench/IVqWBUtil.h"

namespace qvt::vqcreds {
namespace {

// Credential files are read whole; no credential comes near this size.
constexpr size_t kMaxCredentialSize = 8u << 20;

// A null pointer and an empty string both count as a missing argument.
bool Empty(LPCSTR text) { return text == nullptr || *text == '\0'; }

// The file-name part of a credential name: the text after its last separator.
std::string FileNamePart(const std::string& name) {
    // Both separators count, whichever comes last: "in\new/ann.crd" gives "ann.crd". A name that
    // ends in a separator gives an empty string.
    const size_t separator = name.find_last_of("\\/");
    return separator == std::string::npos ? name : name.substr(separator + 1);
}

// Compares the files themselves, not the spelling of their names, so two paths that reach one file
// through a link are the same. A path without a file, such as a copy not yet written, gives false.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return std::filesystem::equivalent(win::MapPath(a), win::MapPath(b), error) && !error;
}

// Reserves a name beside `taken` that no file has: "<stem>-public<ext>", then
// "<stem>-public-2<ext>" and so on, made as an empty file so that no one else takes it.
std::string ReserveNameBeside(const std::string& taken) {
    // A backslash is an ordinary character to a POSIX path, yet the parts still add up. For
    // "/s/ann.crd" the folder is "/s/" and the stem "ann"; for "C:\s\ann.crd" the folder is empty
    // and the stem is "C:\s\ann". Either way "-public" lands before ".crd".
    const std::filesystem::path path(taken);
    const std::string stem = path.stem().string();
    const std::string extension = path.extension().string();
    const std::string folder = taken.substr(0, taken.size() - path.filename().string().size());
    // The first round has no number and the second adds "-2"; the search gives up after "-999".
    for (int n = 1; n < 1000; ++n) {
        std::string name = folder + stem + "-public";
        if (n > 1) name.append("-").append(std::to_string(n));
        name += extension;
        // O_EXCL makes the test for a free name and its taking one step, so two callers cannot get
        // the same name. The descriptor closes at the end of the round, but the empty file stays
        // as the reservation.
        const win::UniqueFd file(
            open(win::MapPath(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (file.Valid()) return name;
        // Only a taken name is worth another number. Other errors, such as a missing folder, would
        // come back for every name.
        if (errno != EEXIST) break;
    }
    // An empty result means that nothing was reserved and no file was left.
    return {};
}

// Whether the credential verifies without its counter-signature (element 9): a
// counter-signature added in place keeps the MAC the credential had before it, so that the
// MAC covers the rest. Only a counter-signature that verifies itself is set aside so.
bool VerifiesBesideItsCounterSignature(LPCSTR file, const WidePassword& wide) {
    // Opened without the password, which is needed only for the MAC check at the end.
    EidObject opened;
    if (VQEID_RetrieveEIDObject(nullptr, file, nullptr, opened.Out()) != EID_S_OK) return false;
    if (!HasElement(opened.get(), COUNTER_SIGNATURE) || !CounterSignatureVerifies(opened.get())) {
        return false;
    }
    // The old MAC has to be kept before the container is written to memory, because it is what the
    // password is checked against below. This all happens in memory; the file itself is not
    // changed.
    VQEID_RetainOldMAC(opened.get(), 1);
    ElementDetails counterSignature{COUNTER_SIGNATURE, nullptr, nullptr, 0, nullptr};
    VQEID_DeleteElement(opened.get(), counterSignature);
    eid_data_blob* rest = nullptr;
    const EID_RESULT read = VQEID_GetEIDObject(opened.get(), &rest);
    // The blob is given back through the object it came from. `opened` is declared before this
    // guard and so outlives it, while `verified`, declared after it, is gone before the blob is
    // freed.
    const auto release = win::ScopeExit([&] {
        if (rest != nullptr) VQEID_FreeElementData(opened.get(), rest);
    });
    if (read != EID_S_OK) return false;
    EidObject verified;
    // The blob takes the place of the file name here, so the MAC is checked over the contents
    // without element 9.
    return VQEID_VerifyEIDObject(rest, nullptr, wide.get(), verified.Out()) == EID_S_OK;
}

}  // namespace

// The file is tried as it stands first; only when that fails is it read again without its
// counter-signature. The logged result is that of the first try.
BOOL CCredentialFiles::VerifyCredential(LPCSTR lpszFilename, const win::SecretString& password) {
    const WidePassword wide(password);
    // A null name becomes an empty string, so both checks below get a valid pointer.
    const char* file = Empty(lpszFilename) ? "" : lpszFilename;
    EidObject credential;
    const EID_RESULT result = VQEID_VerifyEIDObject(nullptr, file, wide.get(), credential.Out());
    if (result != EID_S_OK && !VerifiesBesideItsCounterSignature(file, wide)) {
        QVT_LOG_ERROR(kLogTag, "VQEID_VerifyEIDObject failed. lResult : %ld",
                      static_cast<long>(result));
        SetStatus(IDS_INVALID_PASSWORD);
        return FALSE;
    }
    return TRUE;
}

// Needs no password: the kind follows from which elements are present and whether the
// counter-signature verifies.
LONG CCredentialFiles::GetCredentialType(LPCSTR strFilename) {
    SetStatus(IDS_CLEAR_STATUS);
    if (Empty(strFilename)) {
        SetStatus(IDS_INVALID_INPUT);
        return CREDENTIAL_UNREADABLE;
    }
    EidObject credential;
    const EID_RESULT result =
        VQEID_RetrieveEIDObject(nullptr, strFilename, nullptr, credential.Out());
    if (result != EID_S_OK) {
        QVT_LOG_ERROR(kLogTag, "VQEID_RetrieveEIDObject failed. lResult : %ld",
                      static_cast<long>(result));
        SetStatus(IDS_CREDENTIAL_OBJECT);
        return CREDENTIAL_UNREADABLE;
    }
    // A private key makes a credential private, password or not: a credential made without
    // password holds its key as much as one with.
    const bool isPrivate = VQEID_IsEncryptedDataPresent(credential.get()) != 0 ||
                           HasElement(credential.get(), USER_PRIVATE_KEY);
    LONG kind = PUBLIC_CREDENTIAL;
    if (isPrivate) {
        // Elements 0, 4 and a verifying 9 give 1. Elements 0 and 4 alone, or with a 9 that does
        // not verify, give 7, so a bad counter-signature is not reported apart from a missing one.
        // Elements 0 and 8 give 8.
        kind = HasElement(credential.get(), COUNTER_SIGNATURE) &&
                       CounterSignatureVerifies(credential.get())
                   ? PRIVATE_COUNTER_SIGNED
                   : PRIVATE_CREDENTIAL;
    }
    QVT_LOG_TRACE(kLogTag, "GetCredentialType of %s : %ld", strFilename, static_cast<long>(kind));
    return kind;
}

// On failure the outputs are left as they were. `*bstrData` must be null or a valid BSTR on entry,
// because a success frees it before storing the new one.
LONG CCredentialFiles::GetElement(LONG nElementID, LPCSTR lpszFilename,
                                  const win::SecretString& password, BSTR* bstrData, LONG* size) {
    // This only bounds the id; whether the file holds such an element shows when it is read.
    if (nElementID < 0 || nElementID > 11 || Empty(lpszFilename)) {
        SetStatus(IDS_INVALID_INPUT);
        return result::kInvalidInput;
    }
    // Asking for 5 reads element 9, from which the certificate is extracted below. Asking for 9
    // gives the signature bytes themselves.
    const uint32_t stored = nElementID == COUNTER_SIGNER_CERTIFICATE
                                ? static_cast<uint32_t>(COUNTER_SIGNATURE)
                                : static_cast<uint32_t>(nElementID);
    const WidePassword wide(password);
    EidObject credential;
    // One variable carries the outcome of both opening and reading, so the block below reports
    // whichever failed first.
    EID_RESULT read = VQEID_RetrieveEIDObject(nullptr, lpszFilename, wide.get(), credential.Out());
    SecretBytes bytes;
    if (read == EID_S_OK) read = ReadElement(credential.get(), stored, "0", &bytes);
    if (read != EID_S_OK) {
        QVT_LOG_ERROR(kLogTag, "Element %ld of %s could not be read. lResult : %ld",
                      static_cast<long>(nElementID), lpszFilename, static_cast<long>(read));
        SetStatus(IDS_RETRIEVE);
        return result::kUnreadable;
    }

    Bytes answer;
    if (nElementID != COUNTER_SIGNER_CERTIFICATE) {
        answer.assign(bytes.begin(), bytes.end());
    } else {
        // The certificate is given out only after the signature has been checked against this
        // credential; otherwise a host could be shown a signer who never signed it.
        if (!CounterSignatureVerifies(credential.get())) {
            SetStatus(IDS_COUNTER_SIGNER);
            return result::kUnreadable;
        }
        // The apartment is declared before the utility pointer, so that the interface is released
        // while COM is still initialized.
        com::Apartment apartment;
        const com::ComPtr<IVqWBUtil> util = CreateTokenUtility();
        if (!util) {
            SetStatus(IDS_NO_UTILITY);
            return result::kNoUtility;
        }
        ZUL_DATA_BLOB signature{static_cast<DWORD>(bytes.size()), bytes.data()};
        ZUL_DATA_BLOB certificate{0, nullptr};
        const HRESULT hr = util->GetSignerCertFromSignature(&signature, nullptr, 0, &certificate);
        // The utility allocated this buffer, so it is copied and handed back to the same utility.
        // That comes before the look at `hr`, so output left by a failed call is freed as well.
        if (certificate.pbData != nullptr) {
            answer.assign(certificate.pbData, certificate.pbData + certificate.cbData);
            util->VqWBUtilFree(eZULDataBlob, reinterpret_cast<LPSTR>(&certificate));
        }
        if (FAILED(hr)) {
            QVT_LOG_ERROR(kLogTag, "GetSignerCertFromSignature failed. hr = %x",
                          static_cast<unsigned>(hr));
            SetStatus(IDS_COUNTER_SIGNER);
            return result::kNoCounterSigner;
        }
    }
    // The length is counted in bytes, so zero bytes inside a certificate or key are kept: an
    // element of 900 bytes gives a size of 900.
    const BSTR data = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(answer.data()),
                                            static_cast<UINT>(answer.size()));
    // The answer may be the private key. It is wiped before the test of the allocation, so the
    // out-of-memory path wipes it too.
    win::CleanseMemory(answer.data(), answer.size());
    if (data == nullptr) {
        SetStatus(IDS_OUT_OF_MEMORY);
        return result::kOutOfMemory;
    }
    // The caller's earlier string is freed only once its replacement exists.
    SysFreeString(*bstrData);
    *bstrData = data;
    *size = static_cast<LONG>(SysStringByteLen(data));
    return result::kSuccess;
}

// Takes one of two ways: a file that verifies as it stands is copied byte for byte, and one that
// fails is taken apart, checked without its counter-signature and written anew.
LONG CCredentialFiles::ImportCredential(LPCSTR lpszFilename, const win::SecretString& password,
                                        LPCSTR lpszDestFilename) {
    SetStatus(IDS_CLEAR_STATUS);
    if (Empty(lpszFilename) || Empty(lpszDestFilename)) {
        SetStatus(IDS_INVALID_INPUT);
        return result::kInvalidInput;
    }
    const WidePassword wide(password);
    {
        EidObject verified;
        // The object serves only as proof of the password. The bytes of the file are copied rather
        // than the container written out again, so the destination keeps the MAC and layout of the
        // source.
        if (VQEID_VerifyEIDObject(nullptr, lpszFilename, wide.get(), verified.Out()) == EID_S_OK) {
            std::vector<uint8_t> bytes;
            // Reading stops at the limit of 8 << 20, that is 8,388,608 bytes.
            DWORD error =
                win::ReadRegularFile(win::MapPath(lpszFilename), kMaxCredentialSize, bytes);
            if (error == ERROR_SUCCESS) {
                error = win::ReplaceFile(
                    win::MapPath(lpszDestFilename),
                    std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                    0600);
            }
            // A failed read and a failed write both end here with the same result; the logged
            // error code tells them apart.
            if (error != ERROR_SUCCESS) {
                QVT_LOG_ERROR(kLogTag, "Copying %s to %s failed. error %u", lpszFilename,
                              lpszDestFilename, static_cast<unsigned>(error));
                SetStatus(IDS_CREDENTIAL_FILE);
                return result::kWriteFailed;
            }
            return result::kSuccess;
        }
    }

    // The MAC may predate a counter-signature added since: the credential is checked without
    // it, and sealed anew only when the counter-signature verifies.
    EidObject opened;
    EID_RESULT read = VQEID_RetrieveEIDObject(nullptr, lpszFilename, nullptr, opened.Out());
    if (read != EID_S_OK) {
        QVT_LOG_ERROR(kLogTag, "VQEID_RetrieveEIDObject failed. lResult : %ld",
                      static_cast<long>(read));
        SetStatus(IDS_CREDENTIAL_OBJECT);
        return result::kUnreadable;
    }
    SecretBytes counterSignature;
    // The signature bytes are saved now, because the element is deleted below and put back at the
    // end. Without such an element nothing but the password can explain the failed MAC, hence the
    // status.
    read = ReadElement(opened.get(), COUNTER_SIGNATURE, "", &counterSignature);
    if (read != EID_S_OK) {
        QVT_LOG_ERROR(kLogTag, "VQEID_GetElementData failed -- invalid password?. lResult : %ld",
                      static_cast<long>(read));
        SetStatus(IDS_INVALID_PASSWORD);
        return result::kInvalidPassword;
    }
    if (!CounterSignatureVerifies(opened.get())) {
        QVT_LOG_ERROR(kLogTag,
                      "The credential's MAC fails and its counter-signature does not "
                      "verify");
        SetStatus(IDS_INVALID_PASSWORD);
        return result::kInvalidPassword;
    }
    // The same steps as in VerifiesBesideItsCounterSignature, repeated here because the verified
    // object itself is needed afterwards. The MAC must be retained before the container is written
    // to memory.
    VQEID_RetainOldMAC(opened.get(), 1);
    ElementDetails counterSignatureElement{COUNTER_SIGNATURE, nullptr, nullptr, 0, nullptr};
    VQEID_DeleteElement(opened.get(), counterSignatureElement);
    eid_data_blob* withoutCounterSignature = nullptr;
    read = VQEID_GetEIDObject(opened.get(), &withoutCounterSignature);
    const auto release = win::ScopeExit([&] {
        if (withoutCounterSignature != nullptr) {
            VQEID_FreeElementData(opened.get(), withoutCounterSignature);
        }
    });
    if (read != EID_S_OK) {
        QVT_LOG_ERROR(kLogTag, "VQEID_GetEIDObject failed. lResult : %ld", static_cast<long>(read));
        SetStatus(IDS_CREDENTIAL_FILE);
        return result::kWriteFailed;
    }
    // Opening the blob with the password does two things: it proves the password against the old
    // MAC, and it yields an object from which the file can be sealed under that password.
    EidObject sealed;
    if (VQEID_VerifyEIDObject(withoutCounterSignature, nullptr, wide.get(), sealed.Out()) !=
        EID_S_OK) {
        QVT_LOG_ERROR(kLogTag,
                      "Credential verification failed even after removing counter-signature");
        SetStatus(IDS_INVALID_PASSWORD);
        return result::kInvalidPassword;
    }
    // Put back unencrypted, since GetCredentialType and the checks above read the
    // counter-signature without a password.
    if (!AddElement(sealed.get(), COUNTER_SIGNATURE, "0", kCounterSignatureLabel, false,
                    counterSignature)) {
        SetStatus(IDS_INSERT_COUNTER_SIGNATURE);
        return result::kCounterSignatureRefused;
    }
    // The object came from memory and has no file name of its own, so the destination must be set
    // before the write.
    VQEID_SetEIDDumpFileName(sealed.get(), lpszDestFilename);
    if (!WriteCredential(sealed.get())) {
        SetStatus(IDS_CREDENTIAL_FILE);
        return result::kWriteFailed;
    }
    return result::kSuccess;
}

// The password only decides whether a copy may be made: the elements are read without it, and the
// copy gets none.
std::string CCredentialFiles::CreatePublicCredential(LPCSTR lpszCredentialName,
                                                     const win::SecretString& password) {
    SetStatus(IDS_CLEAR_STATUS);
    if (Empty(lpszCredentialName)) {
        SetStatus(IDS_INVALID_INPUT);
        return {};
    }
    if (!VerifyCredential(lpszCredentialName, password)) {
        SetStatus(IDS_INVALID_PASSWORD);
        return {};
    }
    const std::string store = GetCredentialStorePath();
    if (store.empty()) {
        QVT_LOG_ERROR(kLogTag, "Error in getting credential store path");
        SetStatus(IDS_NO_STORE_PATH);
        return {};
    }
    // The two parts are joined without a separator, so the store path has to end in one.
    std::string name = store + FileNamePart(lpszCredentialName);
    // The public copy never takes the place of its source (which holds the private key).
    bool reserved = false;
    if (SameFile(name, lpszCredentialName)) {
        name = ReserveNameBeside(name);
        if (name.empty()) {
            QVT_LOG_ERROR(kLogTag, "No free name for the public copy of %s", lpszCredentialName);
            SetStatus(IDS_CREDENTIAL_FILE);
            return {};
        }
        reserved = true;
    }
    // Removes only a file that this call reserved; one that already stood under the plain name is
    // left alone. It holds until the copy is written, so an early return leaves no empty file.
    auto removeReserved = win::ScopeExit([&] {
        if (reserved) DeleteFile(name.c_str());
    });

    Bytes certificate;
    Bytes preview;
    if (!GetPublicElements(lpszCredentialName, &certificate, &preview)) return {};
    EidObject copy(VQEID_CreateEIDObject(nullptr, name.c_str()));
    if (copy.get() == 0) {
        SetStatus(IDS_CREDENTIAL_OBJECT);
        return {};
    }
    if (!AddElement(copy.get(), USER_CERTIFICATE, "0", kElementLabel, false, certificate)) {
        SetStatus(IDS_INSERT_CERTIFICATE);
        return {};
    }
    // A source without a preview is no error: the copy then holds the certificate alone.
    if (!preview.empty() &&
        !AddElement(copy.get(), PREVIEW_BITMAP, "0", kPreviewLabel, false, preview)) {
        SetStatus(IDS_INSERT_PREVIEW);
        return {};
    }
    if (!WriteCredential(copy.get())) {
        SetStatus(IDS_CREDENTIAL_FILE);
        return {};
    }
    // The reserved name now holds the finished credential, so the guard must let go of it before
    // the return.
    removeReserved.Release();
    QVT_LOG_TRACE(kLogTag, "Public credential : %s", name.c_str());
    return name;
}

// The null password suffices because CreateCredential stores elements 0 and 8 unencrypted. A
// missing certificate is a failure, a missing preview is not.
bool CCredentialFiles::GetPublicElements(LPCSTR file, Bytes* certificate, Bytes* preview) {
    // With nothing asked for, the file is not even opened, and the status stays as it was.
    if (certificate == nullptr && preview == nullptr) return true;
    EidObject credential;
    const EID_RESULT opened =
        VQEID_RetrieveEIDObject(nullptr, Empty(file) ? "" : file, nullptr, credential.Out());
    if (opened != EID_S_OK) {
        QVT_LOG_ERROR(kLogTag, "VQEID_RetrieveEIDObject failed. lResult : %ld",
                      static_cast<long>(opened));
        SetStatus(IDS_CREDENTIAL_OBJECT);
        return false;
    }
    SecretBytes bytes;
    if (certificate != nullptr) {
        const EID_RESULT read = ReadElement(credential.get(), USER_CERTIFICATE, "0", &bytes);
        if (read != EID_S_OK) {
            QVT_LOG_ERROR(kLogTag,
                          "VQEID_GetElementData() failed to users public key. "
                          "lResult : %ld",
                          static_cast<long>(read));
            SetStatus(IDS_NO_CERTIFICATE);
            return false;
        }
        certificate->assign(bytes.begin(), bytes.end());
    }
    if (preview != nullptr) {
        // The buffer still holds the certificate; without this a failed read could pass its bytes
        // off as the preview.
        bytes.clear();
        const EID_RESULT read = ReadElement(credential.get(), PREVIEW_BITMAP, "0", &bytes);
        if (read != EID_S_OK) {
            QVT_LOG_TRACE(kLogTag, "The credential has no preview. lResult : %ld",
                          static_cast<long>(read));
        }
        preview->assign(bytes.begin(), bytes.end());
    }
    return true;
}

}  // namespace qvt::vqcreds
