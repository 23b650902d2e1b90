/*
 * Implements a signing provider over PKCS#11 tokens: it lists providers, keys and hash algorithms,
 * makes digested and signed data, and computes MACs. OpenToken puts one driver into helper_, and
 * the token operations after it share that driver. A signature runs through PrepareSigner,
 * SignOnToken and BuildSignedData, in that order. When a file is signed into a file, BeginAttached
 * comes before the token work, and ReadContent then hands each piece the token has accepted to
 * attached_, so one read serves both the signature and the output.
 */
#include "KQSign.h"

#include <cryptopp/hmac.h>
#include <cryptopp/sha.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "AttachedOutput.h"
#include "SignErrors.h"
#include "asnkit/asnkit.h"
#include "asnkit/owners.h"
#include "log/QvtLog.h"
#include "token/CertificateKey.h"
#include "token/FileBlocks.h"
#include "token/KeyUsage.h"
#include "token/ScopedSession.h"
#include "win/guard.h"
#include "win/paths.h"
#include "workbench/ProviderMemory.h"

namespace kqsign {
namespace {

using qvt::token::BlockOutcome;
using qvt::token::BlockRead;
using qvt::token::ContentInput;
using qvt::token::CPKCS11Driver;
using qvt::token::ScopedSession;

// An array and not a pointer, because LogGuardFailure takes it as a template argument, and a
// template argument cannot point into a string literal.
constexpr char kLogTag[] = "KQSIGN";
// Every failure that escapes an operation is an internal error of the provider.
constexpr qvt::win::GuardCodes<HRESULT> kGuard{KQS_E_INTERNAL, KQS_E_INTERNAL,
                                               LogGuardFailure<kLogTag>};

// SHA-1, the one hash that HmacData and DoPasswordBasedMac accept.
constexpr char kSha1Oid[] = "1.3.14.3.2.26";
// A content file goes to the token in pieces of this size.
constexpr size_t kContentPiece = size_t{1} << 20;

// The size of a digest of the token's hash algorithms; 0 for another.
size_t DigestSize(const char* hashOid) {
    // MD2 and MD5 digests have 16 bytes, SHA-1 digests 20. BeginAttached uses the size to predict
    // how long the signed attributes will be. For a hash missing here the prediction comes out too
    // short, which AttachedOutput notices from the head and answers with a second read of the
    // content.
    static constexpr struct {
        const char* oid;
        size_t size;
    } kSizes[] = {{"1.2.840.113549.2.2", 16}, {"1.2.840.113549.2.5", 16}, {kSha1Oid, 20}};
    for (const auto& row : kSizes) {
        if (std::strcmp(row.oid, hashOid) == 0) return row.size;
    }
    return 0;
}

// Whether the content of the caller's file goes into the caller's output file: the
// signature is then written by splicing the content into its encoding, never by the library.
bool AttachedFileToFile(const SIGN_OPN_PARAMS& params) {
    // Both ends must be files. With a blob at either end the library encodes the content itself,
    // so Sign and BuildSignedData must ask this same question to agree on who writes the output.
    return params.bDetached == 0 && params.lpszInFilename != nullptr &&
           params.lpszOutFilename != nullptr;
}

// The key usage of a _KEYINFO (token/KeyUsage.h); 0 when the certificate cannot be read.
DWORD KeyUsageOf(const ZUL_DATA_BLOB& certificate) {
    DWORD usage = 0;
    if (certificate.pbData == nullptr ||
        qvt::token::ReadKeyUsage({certificate.pbData, certificate.cbData}, &usage) != AU_SUCCESS) {
        // PrepareSigner reads 0 as "usage unknown" and lets the key through, so a certificate
        // whose usage cannot be read is still listed and may still be tried for signing.
        return 0;
    }
    return usage;
}

// The input a caller names: the file (mapped to this system's path) when given, else the
// blob.
ContentInput InputOf(const char* file, const ZUL_DATA_BLOB* blob, std::string& mapped) {
    // The result points into `mapped`, so the caller must keep that string alive and unchanged for
    // as long as it uses the ContentInput.
    if (file != nullptr) {
        mapped = qvt::win::MapPath(file);
        return ContentInput{mapped.c_str(), {}};
    }
    if (blob == nullptr || blob->pbData == nullptr) return ContentInput{};
    return ContentInput{nullptr, {blob->pbData, blob->cbData}};
}

// A new copy of bytes in the caller's output blob; false when memory runs out.
bool HandOut(std::span<const BYTE> bytes, ZUL_DATA_BLOB* out) {
    return qvt::workbench::CopyBlob(bytes, *out);
}

bool SameText(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

}  // namespace

// ---- Providers, keys and algorithms -----------------------------------------------------------

CK_RV CKQSign::OpenToken(const char* name, OpenMode mode) {
    // A driver already held is kept, whatever name and mode this call passes. ComputeHash relies
    // on this when SignOnOtherToken calls it: the software token's name is passed, but the digest
    // is made on the token opened for the signature.
    if (helper_.GetDriver() != nullptr) return CKR_OK;
    // The software token's slot stands when the scan fails or no provider matches the name, so an
    // unknown name is still tried and it is the driver lookup below that decides.
    CK_SLOT_ID slot = kSoftTokenSlot;
    CSPINFO_ARR providers{};
    if (list_.ScanProviders(&providers) == CKR_OK) {
        const std::string wanted = qvt::token::NormalizeProviderName(name != nullptr ? name : "");
        for (DWORD i = 0; i < providers.nCSPs; ++i) {
            // Names are compared without regard to case, after the caller's name has been
            // normalized. The first match wins.
            if (strcasecmp(providers.pCSPs[i].cspName, wanted.c_str()) == 0) {
                slot = static_cast<CK_SLOT_ID>(providers.pCSPs[i].cspType);
                break;
            }
        }
        // The slot number was copied out by value, so the list can go before the driver is looked
        // up.
        qvt::workbench::ReleaseCspInfoArr(providers);
    }
    std::unique_ptr<CPKCS11Driver> driver;
    const CK_RV rv = list_.GetPKCS11DriverFromSlotName(name, slot, driver);
    // The PKCS#11 library answers CKR_CRYPTOKI_ALREADY_INITIALIZED when something else in the
    // process has started it. Lenient callers go on with the driver they got; Strict ones treat it
    // as a failure.
    const bool accepted =
        rv == CKR_OK || (mode == OpenMode::Lenient && rv == CKR_CRYPTOKI_ALREADY_INITIALIZED);
    if (!accepted || driver == nullptr) {
        QVT_LOG_ERROR(kLogTag, "Unable to load %s , 0x%lx", name != nullptr ? name : "(null)", rv);
        // A lookup that says CKR_OK but yields no driver becomes CKR_GENERAL_ERROR. Otherwise the
        // caller would take the token as opened and use a driver that is not there.
        return rv != CKR_OK ? rv : CKR_GENERAL_ERROR;
    }
    helper_.SetDriver(std::move(driver));
    return CKR_OK;
}

STDMETHODIMP CKQSign::EnumCSPs(CSPINFO_ARR* pCSPList) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        if (pCSPList == nullptr) return KQS_E_INVALID_PARAMETER;
        // The entry and its name come from the C heap and pass to the caller, who gives them back
        // through VqSignFree. The caller's list is written only once both exist, so a failure
        // leaves it as it was.
        auto* entry = static_cast<CSPINFO*>(std::calloc(1, sizeof(CSPINFO)));
        if (entry == nullptr) return KQS_E_INTERNAL;
        entry->cspName = qvt::workbench::CopyText(kSoftTokenProviderName);
        if (entry->cspName == nullptr) {
            std::free(entry);
            return KQS_E_INTERNAL;
        }
        entry->cspType = static_cast<LONG>(kSoftTokenSlot);
        *pCSPList = CSPINFO_ARR{1, entry};
        return S_OK;
    });
}

STDMETHODIMP CKQSign::EnumCSPKeys(CSPINFO* pCSPInfo, KEYINFO_ARR* pKeyList) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        if (pCSPInfo == nullptr || pKeyList == nullptr) return KQS_E_INVALID_PARAMETER;
        QVT_LOG_TRACE(kLogTag, "Loading driver. %s",
                      pCSPInfo->cspName != nullptr ? pCSPInfo->cspName : "");
        // Whatever provider is named, the keys are those of the software token.
        if (const CK_RV rv = OpenToken(kSoftTokenProviderName, OpenMode::Lenient); rv != CKR_OK) {
            return MapSignError(SignErrorKind::Token, rv);
        }
        ENCKEYINFO_ARR certificates{};
        // The certificates found under the token's own credentials are the source of the key list:
        // each of them becomes one _KEYINFO below.
        const CK_RV rv = qvt::token::CTokenCredential::GetCertificates(
            kSoftTokenSlot, CKC_QVT_OWN_CREDENTIAL, Driver(), &certificates);
        if (rv != CKR_OK) {
            // The list is released on failure too, since the call may have filled part of it
            // before it stopped.
            qvt::workbench::ReleaseEncKeyInfoArr(certificates,
                                                 qvt::workbench::CertificateBytes::Release);
            return MapSignError(SignErrorKind::Token, rv);
        }
        KEYINFO_ARR keys{};
        // Turns false at the first allocation that fails and ends the loop, so that the clean-up
        // below runs in one place. With no certificates it stays true and the caller gets an empty
        // list with a null pKeys.
        bool complete = true;
        if (certificates.nkeys > 0) {
            keys.pKeys = static_cast<_KEYINFO*>(std::calloc(certificates.nkeys, sizeof(_KEYINFO)));
            complete = keys.pKeys != nullptr;
        }
        for (DWORD i = 0; complete && i < certificates.nkeys; ++i) {
            const ENCKEYINFO& from = certificates.pkeyinfo[i];
            // nKeys counts the entry before it is filled, so a half-filled one is released as
            // well. If the third of five entries fails, nKeys is 3 and VqSignFree goes over three
            // entries; the pointers not reached in the last one are still null from calloc.
            _KEYINFO& key = keys.pKeys[keys.nKeys++];
            key.cspName = qvt::workbench::CopyText(Driver().Name());
            key.cspType = static_cast<LONG>(Driver().SlotNumber());
            key.keyContainer = qvt::workbench::CopyText(Driver().Name());
            key.dwKeyUsage = KeyUsageOf(from.certblob);
            // The certificate's string is handed out twice, here and as keyCertInfo, in separate
            // copies because each field is released by itself. A missing string becomes empty
            // text, so a null pointer in a finished entry can only mean that memory ran out.
            key.keyDNName = qvt::workbench::CopyText(from.szcertstring ? from.szcertstring : "");
            key.keyName = qvt::workbench::CopyText(from.szname ? from.szname : "");
            key.keyCertInfo = qvt::workbench::CopyText(from.szcertstring ? from.szcertstring : "");
            key.lKeyExpired = from.lKeyExpired;
            // The blob header is an allocation of its own because _KEYINFO holds only a pointer to
            // it; HandOut then fills it with a copy of the certificate's bytes.
            key.keyCert = static_cast<ZUL_DATA_BLOB*>(std::calloc(1, sizeof(ZUL_DATA_BLOB)));
            complete = key.cspName != nullptr && key.keyContainer != nullptr &&
                       key.keyDNName != nullptr && key.keyName != nullptr &&
                       key.keyCertInfo != nullptr && key.keyCert != nullptr &&
                       HandOut({from.certblob.pbData, from.certblob.cbData}, key.keyCert);
        }
        // The entries hold copies of everything they took, so the token's list can go whether or
        // not the new list is complete.
        qvt::workbench::ReleaseEncKeyInfoArr(certificates,
                                             qvt::workbench::CertificateBytes::Release);
        if (!complete) {
            // A list that is not complete is released the same way a caller would release it, and
            // pKeyList is left untouched.
            VqSignFree(eKeyInfoArr, reinterpret_cast<LPSTR>(&keys));
            return KQS_E_INTERNAL;
        }
        *pKeyList = keys;
        return S_OK;
    });
}

STDMETHODIMP CKQSign::EnumHashAlgs(ZUL_DATA_BLOB*, CSPINFO* pCSPInfo, HASHINFO_ARR* pHashAlgsList) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        // pCSPInfo must be present, but the provider it names is not looked at: the algorithms
        // come from the driver this object holds.
        if (pCSPInfo == nullptr || pHashAlgsList == nullptr) return KQS_E_INVALID_PARAMETER;
        if (const CK_RV rv = OpenToken(kSoftTokenProviderName, OpenMode::Lenient); rv != CKR_OK) {
            return MapSignError(SignErrorKind::Token, rv);
        }
        const CK_RV rv = Driver().EnumHashMechanisms(pHashAlgsList);
        return rv == CKR_HOST_MEMORY ? KQS_E_INTERNAL : S_OK;
    });
}

// ---- Digests ----------------------------------------------------------------------------------

HRESULT CKQSign::ComputeHash(const char* hashOid, const ContentInput& content,
                             std::vector<BYTE>& digest, std::span<const CONTENT_PART> parts) {
    // The digest is made by the token, not in this process. A file or parts are streamed through
    // C_DigestUpdate, while a single blob goes through C_Digest in one call.
    if (const CK_RV rv = OpenToken(kSoftTokenProviderName, OpenMode::Strict); rv != CKR_OK) {
        return MapSignError(SignErrorKind::Token, rv);
    }
    CK_MECHANISM mechanism{0, nullptr, 0};
    if (qvt::token::GetDigestMechanism(hashOid, mechanism.mechanism) != CKR_OK) {
        QVT_LOG_ERROR(kLogTag, "Unknown hash algorithm %s.", hashOid);
        return KQS_E_INVALID_HASH;
    }
    CPKCS11Driver& driver = Driver();
    ScopedSession session(driver, driver.SlotNumber());
    if (session.Opened() != CKR_OK) return KQS_E_GENERAL;
    CK_RV rv = driver.C_DigestInit(session.Get(), &mechanism);
    if (rv != CKR_OK) return MapSignError(SignErrorKind::Token, rv);

    CK_ULONG length = 0;
    // Parts must take this route even though they may all be in memory, because C_Digest takes
    // only one contiguous buffer.
    if (content.file != nullptr || !parts.empty()) {
        // The blob slot stays null: a blob is served by the other branch, and FeedContent would
        // look at it only when there are neither parts nor a file.
        const SignContent whole{content.file, nullptr, parts};
        const BlockRead read = FeedContent(whole, [&](BYTE* block, CK_ULONG size) {
            return driver.C_DigestUpdate(session.Get(), block, size);
        });
        if (read.outcome == BlockOutcome::OpenFailed) return KQS_E_OUTPUT_FILE;
        if (read.outcome == BlockOutcome::ReadFailed) return KQS_E_INPUT_FILE;
        if (read.outcome == BlockOutcome::Refused) {
            return MapSignError(SignErrorKind::Token, read.rv);
        }
        // With a null buffer PKCS#11 reports only the length and keeps the digest operation
        // active, so the second call can still fetch the value. Some tokens answer this query with
        // CKR_BUFFER_TOO_SMALL, which is no error here.
        rv = driver.C_DigestFinal(session.Get(), nullptr, &length);
        if (rv != CKR_OK && rv != CKR_BUFFER_TOO_SMALL) {
            return MapSignError(SignErrorKind::Token, rv);
        }
        digest.assign(length, 0);
        rv = driver.C_DigestFinal(session.Get(), digest.data(), &length);
    } else {
        // PKCS#11 declares input buffers without const, hence the cast.
        auto* data = const_cast<BYTE*>(content.bytes.data());
        const auto size = static_cast<CK_ULONG>(content.bytes.size());
        // The length query already passes the data; the operation stays active, and the second
        // call must pass the same data again to get the digest.
        rv = driver.C_Digest(session.Get(), data, size, nullptr, &length);
        if (rv != CKR_OK && rv != CKR_BUFFER_TOO_SMALL) {
            return MapSignError(SignErrorKind::Token, rv);
        }
        digest.assign(length, 0);
        rv = driver.C_Digest(session.Get(), data, size, digest.data(), &length);
    }
    if (rv != CKR_OK) return MapSignError(SignErrorKind::Token, rv);
    // The first call may report more room than is needed; only the length set by the second call
    // is the digest's real size.
    digest.resize(length);
    return S_OK;
}

HRESULT CKQSign::DigestedData(LPCSTR hashOid, LONG detached, LONG bare, const ContentInput& content,
                              ZUL_DATA_BLOB* out) {
    std::vector<BYTE> digest;
    // The exact code from ComputeHash is not passed on: an unknown hash and a content file that
    // cannot be read both reach the caller as KQS_E_GENERAL, and the cause has to be taken from
    // the log.
    if (FAILED(ComputeHash(hashOid, content, digest))) {
        QVT_LOG_ERROR(kLogTag, "Hash computation failed.");
        return KQS_E_GENERAL;
    }
    // No value and an empty value differ here. A detached result carries no content at all, while
    // empty content that is not detached is still passed to the encoder as content.
    std::optional<ContentInput> encapsulated;
    if (detached == 0) encapsulated = content;
    qvt::token::AsnEncoding encoding;
    const int rc =
        qvt::token::EncodeDigestedData(hashOid, encapsulated, digest, bare != 0, &encoding);
    if (rc != AU_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "Encoding of digested data failed: %d", rc);
        return MapSignError(SignErrorKind::Asn, static_cast<unsigned long>(rc));
    }
    return HandOut(encoding.Bytes(), out) ? S_OK : KQS_E_INTERNAL;
}

STDMETHODIMP CKQSign::hashData(LPCSTR lpszHashAlg, LONG bDetached, LONG bBare,
                               ZUL_DATA_BLOB* pDataToHash, ZUL_DATA_BLOB* pHashedData) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        // A null pointer is accepted with a zero length, because empty data has a digest too. A
        // null pointer with a length is refused before anything reads from it.
        if (lpszHashAlg == nullptr || pDataToHash == nullptr || pHashedData == nullptr ||
            (pDataToHash->pbData == nullptr && pDataToHash->cbData != 0)) {
            return KQS_E_INVALID_PARAMETER;
        }
        const ContentInput content{nullptr, {pDataToHash->pbData, pDataToHash->cbData}};
        return DigestedData(lpszHashAlg, bDetached, bBare, content, pHashedData);
    });
}

STDMETHODIMP CKQSign::HashFileData(LPCSTR lpszHashAlg, LONG bDetached, LONG bBare,
                                   LPCSTR lpInputFileName, ZUL_DATA_BLOB* pHashedData) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        if (lpszHashAlg == nullptr || lpInputFileName == nullptr || pHashedData == nullptr) {
            return KQS_E_INVALID_PARAMETER;
        }
        // ContentInput keeps only a pointer to the mapped path, so the string needs a name and
        // must live until DigestedData returns.
        const std::string path = qvt::win::MapPath(lpInputFileName);
        return DigestedData(lpszHashAlg, bDetached, bBare, ContentInput{path.c_str(), {}},
                            pHashedData);
    });
}

// ---- Signing -----------------------------------------------------------------------------------

HRESULT CKQSign::PrepareSigner(const SIGN_OPN_PARAMS& params) {
    // S_OK alone means that a signature can follow. Without a usable certificate the output is
    // already finished when this returns, and the caller must pass the result on and stop.
    const _KEYINFO* key = params.pKeyInfo;
    if (key == nullptr || key->keyCert == nullptr || key->keyCert->pbData == nullptr ||
        key->keyCert->cbData == 0) {
        // Data without a signer: made as the CryptoAPI provider makes them, and answered
        // with its warning, never as a signature.
        QVT_LOG_ERROR(kLogTag, "Sign withought cert.");
        // Null for the signature gives an encoding without a signer, and null for the attached
        // output makes BuildSignedData write a file result in a single step, since no token read
        // has delivered any content.
        const HRESULT hr = BuildSignedData(params, nullptr, nullptr);
        return FAILED(hr) ? hr : KQS_W_NO_SIGNER;
    }
    // A usage of 0 means it is not known, and passes. A known usage must include the signing bits,
    // so a key meant only for encipherment is turned away before the token is opened.
    if (key->dwKeyUsage != 0 && (key->dwKeyUsage & qvt::token::kKeyUsageSigning) == 0) {
        QVT_LOG_ERROR(kLogTag, "Invalid key usage.");
        return KQS_E_INVALID_KEY;
    }
    if (const CK_RV rv = OpenToken(key->cspName, OpenMode::Lenient); rv != CKR_OK) {
        return MapSignError(SignErrorKind::Token, rv);
    }
    return S_OK;
}

STDMETHODIMP CKQSign::Sign(SIGN_OPN_PARAMS* pSignParams) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        if (pSignParams == nullptr) return KQS_E_INVALID_PARAMETER;
        const SIGN_OPN_PARAMS& params = *pSignParams;
        // Only presence is checked here. When the caller sets both forms, the file name wins over
        // the blob, for the input below and for the output in BuildSignedData.
        const bool hasInput = params.lpszInFilename != nullptr || params.pDataToSign != nullptr;
        const bool hasOutput = params.lpszOutFilename != nullptr || params.pSignedData != nullptr;
        if (!hasInput || !hasOutput) {
            QVT_LOG_ERROR(kLogTag, hasInput ? "Out parameters null" : "Input parameters null");
            return KQS_E_INPUT_FILE;
        }
        // The test is against S_OK and not FAILED, because KQS_W_NO_SIGNER must end the call as
        // well: its output has been written, and signing on would use a certificate that is not
        // there.
        if (const HRESULT hr = PrepareSigner(params); hr != S_OK) return hr;
        // A file's content going into a file is written while the token reads it.
        AttachedOutput attached;
        // This has to come before SignOnToken, which reads the content: pieces that pass before
        // the head is written would be missing from the one-read output. It comes after
        // PrepareSigner because the prediction needs the open driver and the certificate.
        if (AttachedFileToFile(params)) BeginAttached(params, attached);
        // ReadContent reaches the output through this member. It is set even when nothing was
        // begun, since Pass then does nothing.
        attached_ = &attached;
        // Clears attached_ on every way out, exceptions included. It is declared after `attached`
        // and so is destroyed before it; without it, a later read by this object would write into
        // an output that no longer exists.
        const struct Detach {
            AttachedOutput*& slot;
            ~Detach() { slot = nullptr; }
        } detach{attached_};
        // Holds the path that content.file points to, so it must outlive the signing call and must
        // not change after c_str() is taken.
        std::string mapped;
        SignContent content;
        if (params.lpszInFilename != nullptr) {
            mapped = qvt::win::MapPath(params.lpszInFilename);
            content.file = mapped.c_str();
        } else {
            content.bytes = params.pDataToSign;
        }
        Signature signature;
        if (const HRESULT hr = SignOnToken(params, content, signature); FAILED(hr)) return hr;
        return BuildSignedData(params, &signature, &attached);
    });
}

STDMETHODIMP CKQSign::SignParts(SIGN_OPN_PARAMS* pSignParams, const CONTENT_PART* pParts,
                                DWORD nParts) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        if (pSignParams == nullptr || (pParts == nullptr && nParts != 0)) {
            return KQS_E_INVALID_PARAMETER;
        }
        const SIGN_OPN_PARAMS& params = *pSignParams;
        // Parts are allowed for detached signatures only: BuildSignedData takes the content to
        // embed from params, which name no input here, so there would be nothing to put into an
        // attached one.
        if (params.bDetached == 0 || params.lpszInFilename != nullptr ||
            params.pDataToSign != nullptr) {
            return KQS_E_INVALID_PARAMETER;
        }
        if (params.lpszOutFilename == nullptr && params.pSignedData == nullptr) {
            QVT_LOG_ERROR(kLogTag, "Out parameters null");
            return KQS_E_INPUT_FILE;
        }
        const std::span<const CONTENT_PART> parts(pParts, nParts);
        // Every file holds what its part names before the token is asked for anything. The
        // token signs whole files only: a range inside a file is refused.
        for (const CONTENT_PART& part : parts) {
            // A part without a file name is bytes in memory. An empty one may have a null pointer,
            // and FeedContent skips it.
            if (part.lpszFilename == nullptr) {
                if (part.pbData == nullptr && part.cbData != 0) return KQS_E_INVALID_PARAMETER;
                continue;
            }
            if (part.qwOffset != 0) return KQS_E_INVALID_PARAMETER;
            struct stat st {};
            // This early test saves the token work when a file is plainly wrong. The file can
            // still change before it is read, so FeedContent counts the bytes once more.
            if (::stat(qvt::win::MapPath(part.lpszFilename).c_str(), &st) != 0 ||
                !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != part.cbData) {
                QVT_LOG_ERROR(kLogTag, "Input file %s is missing or changed size",
                              part.lpszFilename);
                return KQS_E_INPUT_FILE;
            }
        }
        if (const HRESULT hr = PrepareSigner(params); hr != S_OK) return hr;
        SignContent content;
        content.parts = parts;
        Signature signature;
        if (const HRESULT hr = SignOnToken(params, content, signature); FAILED(hr)) return hr;
        // No attached output is passed, as a detached signature has no content to splice in.
        return BuildSignedData(params, &signature, nullptr);
    });
}

HRESULT CKQSign::SignOnToken(const SIGN_OPN_PARAMS& params, const SignContent& content,
                             Signature& signature) {
    // The software token hashes and signs in one mechanism and can sign attributes. Any other
    // token is asked only for an RSA signature over a digest made beforehand.
    if (Driver().Name() == kSoftTokenProviderName) {
        return SignOnSoftToken(params, content, signature);
    }
    return SignOnOtherToken(params, content, signature);
}

HRESULT CKQSign::SignOnSoftToken(const SIGN_OPN_PARAMS& params, const SignContent& content,
                                 Signature& signature) {
    const char* hashOid = params.lpszHashAlg;
    if (hashOid == nullptr) return KQS_E_INVALID_HASH;
    CK_MECHANISM mechanism{0, nullptr, 0};
    CK_MECHANISM_TYPE digestMechanism = 0;
    // Both lookups must succeed before the token is touched: the first proves that the hash can be
    // used alone, which signed attributes need, and the second gives the combined hash-and-sign
    // mechanism used below.
    if (qvt::token::GetDigestMechanism(hashOid, digestMechanism) != CKR_OK ||
        qvt::token::GetMechanismTypeFromOID(hashOid, mechanism.mechanism) != CKR_OK) {
        QVT_LOG_ERROR(kLogTag, "Unknown mechanism specified by %s.", hashOid);
        return KQS_E_INVALID_HASH;
    }
    CPKCS11Driver& driver = Driver();
    CK_MECHANISM_INFO info{};
    // Asks the token itself whether it has the mechanism, so that a hash known to the table but
    // not to the token is reported as an invalid hash and not as a failed signature.
    if (driver.C_GetMechanismInfo(mechanism.mechanism, &info) != CKR_OK) {
        QVT_LOG_ERROR(kLogTag, "Mechanism specified by %s not supported.", hashOid);
        return KQS_E_INVALID_HASH;
    }
    ScopedSession session(driver, kSoftTokenSlot);
    if (session.Opened() != CKR_OK) return MapSignError(SignErrorKind::Token, session.Opened());

    const ZUL_DATA_BLOB& certificate = *params.pKeyInfo->keyCert;
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    // The prompt name applies to this key search only. It is cleared before the result is looked
    // at, so that the error return does not leave it set for the next operation.
    helper_.SetPromptName(params.pKeyInfo->cspName);
    const CK_RV found = helper_.FindPrivateKeyFromCert(
        driver, session.Get(), {certificate.pbData, certificate.cbData}, key, nullptr);
    helper_.SetPromptName("");
    // A search can report CKR_OK and still give no handle. That case is mapped as
    // CKR_KEY_HANDLE_INVALID, because passing CKR_OK to MapSignError would name no error.
    if (found != CKR_OK || key == CK_INVALID_HANDLE) {
        QVT_LOG_ERROR(kLogTag, "Unable to find private key from certificate. PKCS11 error %lx",
                      found);
        return MapSignError(SignErrorKind::Token, found != CKR_OK ? found : CKR_KEY_HANDLE_INVALID);
    }

    // From here on failures are kept in hr instead of being returned, so that the logout at the
    // end is reached.
    HRESULT hr = S_OK;
    // CMS requires signed attributes as soon as the content type is not plain data, and the token
    // then signs the attributes instead of the content. A missing OID counts as plain data.
    if (params.lpszInnerOID != nullptr &&
        !SameText(params.lpszInnerOID, qvt::token::kDataContentType)) {
        hr = SignWithAuthAttrs(session.Get(), key, mechanism.mechanism, params, content, signature);
    } else {
        CK_RV rv = driver.C_SignInit(session.Get(), &mechanism, key);
        if (rv != CKR_OK) {
            QVT_LOG_ERROR(kLogTag, "Sign Init failed. PKCS11 error %lx", rv);
            hr = KQS_E_GENERAL;
        } else {
            // The mechanism hashes for itself, so the content goes in piece by piece as it is. On
            // the attached path this is also the one read that fills the output file.
            const BlockRead read = FeedContent(content, [&](BYTE* block, CK_ULONG size) {
                return driver.C_SignUpdate(session.Get(), block, size);
            });
            if (read.outcome == BlockOutcome::OpenFailed) hr = KQS_E_OUTPUT_FILE;
            if (read.outcome == BlockOutcome::ReadFailed) hr = KQS_E_INPUT_FILE;
            if (read.outcome == BlockOutcome::Refused) {
                QVT_LOG_ERROR(kLogTag, "Sign update failed. PKCS11 error %lx", read.rv);
                hr = KQS_E_GENERAL;
            }
        }
        // C_SignFinal is called twice, first for the length and then for the value; the query
        // leaves the operation active. A reported length of 0 is treated as a failure, so an empty
        // signature is not taken for a real one.
        if (SUCCEEDED(hr)) {
            CK_ULONG length = 0;
            rv = driver.C_SignFinal(session.Get(), nullptr, &length);
            if ((rv == CKR_OK || rv == CKR_BUFFER_TOO_SMALL) && length == 0) {
                QVT_LOG_ERROR(kLogTag, "Unable to allocate memory for signature blob.");
                hr = KQS_E_GENERAL;
            } else if (rv == CKR_OK || rv == CKR_BUFFER_TOO_SMALL) {
                signature.value.assign(length, 0);
                rv = driver.C_SignFinal(session.Get(), signature.value.data(), &length);
                signature.value.resize(length);
            }
            // Covers an error of either call. The SUCCEEDED test keeps the zero-length case from
            // being logged a second time as a token error.
            if (SUCCEEDED(hr) && rv != CKR_OK) {
                QVT_LOG_ERROR(kLogTag, "Sign final failed.PKCS11 error %lx", rv);
                hr = KQS_E_GENERAL;
            }
        }
    }
    // PKCS#11 keeps one login for all sessions an application has with a token, so this ends it
    // for the others on the slot too, and the next use of a private key needs a new login.
    driver.C_Logout(session.Get());
    return hr;
}

// Signs the content indirectly: the token digests it, the digest and the content type are encoded
// as signed attributes, and the token signs that encoding. The same bytes stay in
// signature.signedAttributes for EncodeSignedData, and changing them after this point would break
// the signature.
HRESULT CKQSign::SignWithAuthAttrs(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                                   CK_MECHANISM_TYPE signMechanism, const SIGN_OPN_PARAMS& params,
                                   const SignContent& content, Signature& signature) {
    CPKCS11Driver& driver = Driver();
    CK_MECHANISM digestMechanism{0, nullptr, 0};
    if (qvt::token::GetDigestMechanism(params.lpszHashAlg, digestMechanism.mechanism) != CKR_OK) {
        QVT_LOG_ERROR(kLogTag, "Unable to get mechanism from %s", params.lpszHashAlg);
        return KQS_E_INVALID_HASH;
    }
    // The digest must be finished before C_SignInit below, since the signature covers attributes
    // that contain it. Both operations run one after the other in the caller's session, which is
    // also the one the key was found in.
    CK_RV rv = driver.C_DigestInit(session, &digestMechanism);
    if (rv != CKR_OK) {
        QVT_LOG_ERROR(kLogTag, "Digest init failed .PKCS 11 Error %lx", rv);
        return KQS_E_GENERAL;
    }
    const BlockRead read = FeedContent(content, [&](BYTE* block, CK_ULONG size) {
        return driver.C_DigestUpdate(session, block, size);
    });
    if (read.outcome == BlockOutcome::OpenFailed || read.outcome == BlockOutcome::ReadFailed) {
        QVT_LOG_ERROR(kLogTag, "Reading failed for %s ",
                      content.file != nullptr ? content.file : "the content");
        return KQS_E_INPUT_FILE;
    }
    // With the two read failures ruled out, only success or a refusal by the token is left, and
    // the token's code tells which.
    rv = read.rv;
    if (rv != CKR_OK) {
        QVT_LOG_ERROR(kLogTag, "Digest update failed . PKCS11 error %lx", rv);
        return KQS_E_GENERAL;
    }
    CK_ULONG length = 0;
    rv = driver.C_DigestFinal(session, nullptr, &length);
    // A length of 0 is refused here, because the attributes would otherwise carry an empty digest
    // and the signature would say nothing about the content.
    if ((rv != CKR_BUFFER_TOO_SMALL && rv != CKR_OK) || length == 0) {
        QVT_LOG_ERROR(kLogTag, "Digest calculation failed .PKCS11 error %lx ", rv);
        return KQS_E_INTERNAL;
    }
    std::vector<BYTE> digest(length);
    rv = driver.C_DigestFinal(session, digest.data(), &length);
    if (rv != CKR_OK) return MapSignError(SignErrorKind::Token, rv);
    digest.resize(length);

    const char* contentType =
        params.lpszInnerOID != nullptr ? params.lpszInnerOID : qvt::token::kDataContentType;
    const int rc =
        qvt::token::EncodeSignedAttributes(digest, contentType, &signature.signedAttributes);
    if (rc != AU_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "Encode for AUTH ATTRS failed");
        return KQS_E_ASN;
    }

    // The same combined mechanism that signs plain content is used, and it hashes its input
    // itself. The encoded attributes therefore go in whole and not as a digest.
    CK_MECHANISM mechanism{signMechanism, nullptr, 0};
    rv = driver.C_SignInit(session, &mechanism, key);
    if (rv != CKR_OK) {
        QVT_LOG_ERROR(kLogTag, "SignInit failed. PKCS11 error = %lx", rv);
        return KQS_E_GENERAL;
    }
    rv = driver.C_SignUpdate(session, signature.signedAttributes.data(),
                             static_cast<CK_ULONG>(signature.signedAttributes.size()));
    if (rv == CKR_OK) {
        length = 0;
        rv = driver.C_SignFinal(session, nullptr, &length);
        // The length query may answer CKR_BUFFER_TOO_SMALL. It is turned into CKR_OK so that the
        // single check below covers the update, the query and a zero length.
        if (rv == CKR_BUFFER_TOO_SMALL) rv = CKR_OK;
    }
    if (rv != CKR_OK || length == 0) {
        QVT_LOG_ERROR(kLogTag, "SignFinal failed. PKCS11 error = %lx", rv);
        return KQS_E_GENERAL;
    }
    signature.value.assign(length, 0);
    rv = driver.C_SignFinal(session, signature.value.data(), &length);
    if (rv != CKR_OK) return MapSignError(SignErrorKind::Token, rv);
    signature.value.resize(length);
    return S_OK;
}

// Makes the signature in two steps that ask little of the token: ComputeHash digests the content,
// then the digest, wrapped in a DigestInfo, is signed with plain RSA. The token needs no combined
// mechanism for the chosen hash.
HRESULT CKQSign::SignOnOtherToken(const SIGN_OPN_PARAMS& params, const SignContent& content,
                                  Signature& signature) {
    // Signed attributes are made on the software token only: a request for them elsewhere is
    // refused rather than answered without a signature.
    if (params.lpszInnerOID != nullptr &&
        !SameText(params.lpszInnerOID, qvt::token::kDataContentType)) {
        QVT_LOG_ERROR(kLogTag, "Signed attributes are not supported on %s.",
                      Driver().Name().c_str());
        return KQS_E_NOT_SUPPORTED;
    }
    if (params.lpszHashAlg == nullptr) return KQS_E_INVALID_HASH;
    // The file wins over the blob, and neither gives an empty input. Parts travel separately, as
    // the last argument of ComputeHash, and take precedence over this input there.
    const ContentInput input =
        content.file != nullptr ? ContentInput{content.file, {}}
        : content.bytes != nullptr && content.bytes->pbData != nullptr
            ? ContentInput{nullptr, {content.bytes->pbData, content.bytes->cbData}}
            : ContentInput{};
    std::vector<BYTE> digest;
    if (const HRESULT hr = ComputeHash(params.lpszHashAlg, input, digest, content.parts);
        FAILED(hr)) {
        return hr;
    }

    CPKCS11Driver& driver = Driver();
    // The slot comes from the driver and not from the constant, since this route serves whichever
    // token was opened.
    ScopedSession session(driver, driver.SlotNumber());
    if (session.Opened() != CKR_OK) return MapSignError(SignErrorKind::Token, session.Opened());
    const ZUL_DATA_BLOB& certificate = *params.pKeyInfo->keyCert;
    const std::span<const BYTE> der(certificate.pbData, certificate.cbData);
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    helper_.SetPromptName(params.pKeyInfo->cspName);
    CK_RV rv = helper_.FindPrivateKeyFromCert(driver, session.Get(), der, key, nullptr);
    helper_.SetPromptName("");
    // A token without credential objects keeps the key beside the certificate.
    if (rv == qvt::token::kCredentialNotFound) {
        rv = qvt::token::FindPrivateKeyByCertificateId(driver, session.Get(), der, key);
    }
    // A search that succeeds without a handle is turned into an error here, so that the steps
    // below can look at rv alone.
    if (rv == CKR_OK && key == CK_INVALID_HANDLE) rv = CKR_KEY_HANDLE_INVALID;

    std::vector<BYTE> digestInfo;
    // Each step from here on runs only while rv is CKR_OK, so the first token error skips the rest
    // and is the one logged and returned at the end.
    if (rv == CKR_OK) {
        // CKM_RSA_PKCS pads its input but does not say which hash was used, so the hash's
        // identifier has to be part of what is signed. For SHA-1 the 20 digest bytes become 35 in
        // the usual PKCS #1 encoding.
        const int rc = qvt::token::EncodeDigestInfo(params.lpszHashAlg, digest, &digestInfo);
        if (rc != AU_SUCCESS)
            return MapSignError(SignErrorKind::Asn, static_cast<unsigned long>(rc));
        CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
        rv = driver.C_SignInit(session.Get(), &mechanism, key);
    }
    CK_ULONG length = 0;
    if (rv == CKR_OK) {
        // The first call asks for the signature's length and leaves the operation active; the
        // second must pass the same DigestInfo again.
        rv = driver.C_Sign(session.Get(), digestInfo.data(),
                           static_cast<CK_ULONG>(digestInfo.size()), nullptr, &length);
        if (rv == CKR_BUFFER_TOO_SMALL) rv = CKR_OK;
    }
    if (rv == CKR_OK) {
        signature.value.assign(length, 0);
        rv = driver.C_Sign(session.Get(), digestInfo.data(),
                           static_cast<CK_ULONG>(digestInfo.size()), signature.value.data(),
                           &length);
        // Cuts the buffer to the length the second call reported, in case the first one gave only
        // an upper bound.
        signature.value.resize(length);
    }
    driver.C_Logout(session.Get());
    if (rv != CKR_OK) {
        QVT_LOG_ERROR(kLogTag, "Signing on %s failed. PKCS11 error %lx", driver.Name().c_str(), rv);
        return MapSignError(SignErrorKind::Token, rv);
    }
    return S_OK;
}

// Gives `consume` the content in order, from the first source present: parts, then the file, then
// the blob. With no source at all it reports Done without a call, so the token digests or signs
// empty content.
BlockRead CKQSign::FeedContent(const SignContent& content,
                               const std::function<CK_RV(BYTE*, CK_ULONG)>& consume) {
    if (content.parts.empty()) {
        if (content.file != nullptr) return ReadContent(content.file, consume);
        if (content.bytes == nullptr) return {BlockOutcome::Done};
        // A blob goes over in one call, whatever its size. Memory does not pass through
        // ReadContent, so attached_ sees nothing of it.
        const CK_RV rv = consume(content.bytes->pbData, content.bytes->cbData);
        return {rv == CKR_OK ? BlockOutcome::Done : BlockOutcome::Refused, rv};
    }
    for (const CONTENT_PART& part : content.parts) {
        if (part.lpszFilename == nullptr) {
            // An empty part adds nothing to the content and may have a null pointer, so it is not
            // offered to the token.
            if (part.cbData == 0) continue;
            const CK_RV rv = consume(const_cast<BYTE*>(part.pbData), part.cbData);
            if (rv != CKR_OK) return {BlockOutcome::Refused, rv};
            continue;
        }
        // Counts what the file really delivers, against the size the part promised. Take a part of
        // 1.5 MiB whose file has grown to 2.5 MiB: the 1 MiB pieces bring the count to 1, 2 and
        // 2.5 MiB, only the first reaches the token, and the part ends as ReadFailed.
        uint64_t taken = 0;
        const std::string path = qvt::win::MapPath(part.lpszFilename);
        const BlockRead read = ReadContent(path.c_str(), [&](BYTE* block, CK_ULONG size) {
            taken += size;
            return taken <= part.cbData ? consume(block, size) : CKR_OK;
        });
        // A refusal by the token or a read error is passed on before the count is compared,
        // because a read that stopped early is short for a known reason.
        if (read.outcome != BlockOutcome::Done) return read;
        // Catches a file that shrank as well as one that grew. A signature over other bytes than
        // the caller described must not be finished.
        if (taken != part.cbData) return {BlockOutcome::ReadFailed};
    }
    return {BlockOutcome::Done};
}

// Reads the file in pieces and offers each to the token first, then to the attached output. The
// order matters: Pass takes the buffer away and leaves another in `block`, so the token could no
// longer read the piece afterwards. A piece the token refuses is not passed on.
BlockRead CKQSign::ReadContent(const char* path,
                               const std::function<CK_RV(BYTE*, CK_ULONG)>& consume) {
    return qvt::token::ReadBlockBuffers(
        path,
        [&](std::vector<BYTE>& block) {
            const CK_RV rv = consume(block.data(), static_cast<CK_ULONG>(block.size()));
            // While attached_ is set, the content may be read only once. A second pass over it
            // would add every piece again, and the byte count would then no longer match the size
            // given to Begin.
            if (rv == CKR_OK && attached_ != nullptr) attached_->Pass(block);
            return rv;
        },
        kContentPiece);
}

// Prepares the one-read output by encoding the signature before it exists, with zeros in its
// place. It reports no failure: whenever something cannot be predicted it returns without Begin,
// and Finish later writes the output by reading the content again.
void CKQSign::BeginAttached(const SIGN_OPN_PARAMS& params, AttachedOutput& attached) {
    struct stat st {};
    const std::string input = qvt::win::MapPath(params.lpszInFilename);
    // The size must be known beforehand because it goes into the lengths at the head of the
    // encoding. Only a regular file has a size that can be relied on for this.
    if (params.lpszHashAlg == nullptr || ::stat(input.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return;
    }
    // The stand-in: an RSA signature is as long as the signer's modulus (RFC 8017 §8.2.1),
    // and signed attributes hold a digest of the hash's size.
    std::vector<BYTE> modulus;
    // Decoded only because the call yields both numbers; the prediction needs just the size of the
    // modulus.
    std::vector<BYTE> exponent;
    const ZUL_DATA_BLOB& certificate = *params.pKeyInfo->keyCert;
    if (qvt::token::DecodeRsaPublicKey({certificate.pbData, certificate.cbData}, &modulus,
                                       &exponent) != AU_SUCCESS) {
        return;
    }
    Signature standIn;
    // Only the length counts, because the signature lies behind the content and the head merely
    // includes it in its totals. A modulus of 256 bytes gives 256 zero bytes.
    standIn.value.assign(modulus.size(), 0);
    // This must stay the same choice that SignOnToken and SignOnSoftToken make together. If it
    // differed, the predicted attributes would be missing or too many, the heads would not match,
    // and every such signature would cost a second read.
    const bool withAttributes = Driver().Name() == kSoftTokenProviderName &&
                                params.lpszInnerOID != nullptr &&
                                !SameText(params.lpszInnerOID, qvt::token::kDataContentType);
    if (withAttributes && qvt::token::EncodeSignedAttributes(
                              std::vector<BYTE>(DigestSize(params.lpszHashAlg), 0),
                              params.lpszInnerOID, &standIn.signedAttributes) != AU_SUCCESS) {
        return;
    }
    qvt::token::AsnEncoding predicted;
    // Encoded without content and as a full ContentInfo even when a bare result is wanted.
    // AttachedOutput expects that form and applies bBare itself when it splits the encoding.
    if (EncodeSignedData(params, &standIn, false, &predicted) != AU_SUCCESS) return;
    attached.Begin(qvt::win::MapPath(params.lpszOutFilename), predicted.Bytes(), params.bBare != 0,
                   static_cast<uint64_t>(st.st_size));
}

// Serves both the prediction and the real signature, so that the two encodings differ only in what
// `signature` holds. Returns the encoder's status, AU_SUCCESS when `encoding` is filled.
int CKQSign::EncodeSignedData(const SIGN_OPN_PARAMS& params, const Signature* signature,
                              bool withContent, qvt::token::AsnEncoding* encoding) {
    // The input may point into this string, so it is declared ahead of it and lives until the
    // encoder returns.
    std::string mapped;
    qvt::token::SignedDataInput input;
    input.contentType =
        params.lpszInnerOID != nullptr ? params.lpszInnerOID : qvt::token::kDataContentType;
    // Without content, the bare and to-file choices are left at their defaults as well:
    // AttachedOutput adds the content, strips the outer wrapping for bBare and writes the file.
    // Setting them here too would give it an encoding it cannot split.
    if (withContent) {
        if (params.bDetached == 0)
            input.content = InputOf(params.lpszInFilename, params.pDataToSign, mapped);
        input.bare = params.bBare != 0;
        input.toFile = params.lpszOutFilename != nullptr;
    }
    qvt::token::SignerInput signer;
    // Without a signature there may be no key or certificate in params either, so nothing of
    // pKeyInfo is touched in that case.
    if (signature != nullptr) {
        const ZUL_DATA_BLOB& certificate = *params.pKeyInfo->keyCert;
        signer.certificate = {certificate.pbData, certificate.cbData};
        signer.hashOid = params.lpszHashAlg;
        // Empty when the content was signed directly, filled when SignWithAuthAttrs made the
        // signature over the attributes.
        signer.signedAttributes = signature->signedAttributes;
        signer.signature = signature->value;
        // CMS names the hash twice, once for the whole signed data and once for the signer. Both
        // must be the algorithm the token used, or a verifier would compute another digest.
        input.hashOid = params.lpszHashAlg;
        // With any other setting the certificate is left out, and whoever verifies the signature
        // must get it some other way.
        input.includeCertificate = params.certsToInclude == ADD_USER_CERT;
        // Points to a local, which is enough because the encoder runs before this method returns.
        input.signer = &signer;
    }
    return qvt::token::EncodeSignedData(input, encoding);
}

// Finishes the output in one of three ways: content spliced into the encoding for file to file,
// the encoder's own file copied over the caller's, or a blob handed out. A null `signature` gives
// data without a signer.
HRESULT CKQSign::BuildSignedData(const SIGN_OPN_PARAMS& params, const Signature* signature,
                                 AttachedOutput* attached) {
    const bool spliced = AttachedFileToFile(params);
    qvt::token::AsnEncoding encoding;
    // When splicing, the encoder is told to leave the content out, since AttachedOutput inserts
    // it. Otherwise it takes the content in itself, unless the signature is detached.
    int rc = EncodeSignedData(params, signature, !spliced, &encoding);
    // The library read the content file while it encoded: one it cannot read fails so here.
    struct stat st {};
    // A spliced encoding never opens the content file, so its absence is checked here to give the
    // caller the same KQS_E_ASN as the other route.
    if (rc == AU_SUCCESS && spliced &&
        ::stat(qvt::win::MapPath(params.lpszInFilename).c_str(), &st) != 0) {
        rc = AU_ERR_NOT_FOUND;
    }
    if (rc != AU_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "Encoding failed for signed data. %d", rc);
        return KQS_E_ASN;
    }
    if (spliced) {
        // The caller may have no output under way, as for data without a signer. An AttachedOutput
        // that was never begun then writes everything in Finish, reading the content for itself.
        AttachedOutput whole;
        AttachedOutput& output = attached != nullptr ? *attached : whole;
        if (output.Finish(qvt::win::MapPath(params.lpszOutFilename), encoding.Bytes(),
                          params.bBare != 0, params.lpszInFilename) != ERROR_SUCCESS) {
            QVT_LOG_ERROR(kLogTag, "Could not write %s.", params.lpszOutFilename);
            return KQS_E_OUTPUT_FILE;
        }
        return S_OK;
    }
    // A file name takes precedence over the blob. When both are given, pSignedData is not written.
    if (params.lpszOutFilename != nullptr) {
        if (qvt::token::CopyOverFile(encoding.File(), qvt::win::MapPath(params.lpszOutFilename)) !=
            ERROR_SUCCESS) {
            QVT_LOG_ERROR(kLogTag, "Could not write %s.", params.lpszOutFilename);
            return KQS_E_OUTPUT_FILE;
        }
        return S_OK;
    }
    // Reached only without an output file name. Sign and SignParts have made sure that pSignedData
    // is then set.
    return HandOut(encoding.Bytes(), params.pSignedData) ? S_OK : KQS_E_INTERNAL;
}

// ---- Outputs ------------------------------------------------------------------------------------

STDMETHODIMP CKQSign::VqSignFree(eDataType type, LPSTR pDataToFree) {
    // Gives back what the other methods handed out. `type` must match what pDataToFree really
    // points to: nothing in the data identifies it, and a wrong type would make the code read a
    // different structure there.
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        if (pDataToFree == nullptr) return KQS_E_INVALID_PARAMETER;
        switch (type) {
            case eCSPInfo:
                qvt::workbench::ReleaseCspInfo(*reinterpret_cast<CSPINFO*>(pDataToFree));
                break;
            case eCSPInfoArr:
                qvt::workbench::ReleaseCspInfoArr(*reinterpret_cast<CSPINFO_ARR*>(pDataToFree));
                break;
            case eHashInfo:
                qvt::workbench::ReleaseHashInfo(*reinterpret_cast<HASHINFO*>(pDataToFree));
                break;
            case eHashInfoArr:
                qvt::workbench::ReleaseHashInfoArr(*reinterpret_cast<HASHINFO_ARR*>(pDataToFree));
                break;
            case eKeyInfo:
                qvt::workbench::ReleaseKeyInfo(*reinterpret_cast<_KEYINFO*>(pDataToFree));
                break;
            case eKeyInfoArr: {
                // The array structure belongs to the caller, as EnumCSPKeys only fills it in; the
                // entries and their block are freed here. It is emptied afterwards, so releasing
                // it a second time finds a null pKeys and frees nothing.
                auto& keys = *reinterpret_cast<KEYINFO_ARR*>(pDataToFree);
                // The null test covers a list whose block could not be allocated, which
                // EnumCSPKeys also sends here.
                for (DWORD i = 0; keys.pKeys != nullptr && i < keys.nKeys; ++i) {
                    qvt::workbench::ReleaseKeyInfo(keys.pKeys[i]);
                }
                std::free(keys.pKeys);
                keys = KEYINFO_ARR{};
                break;
            }
            case eZULDataBlob:
                qvt::workbench::ReleaseBlobBytes(*reinterpret_cast<ZUL_DATA_BLOB*>(pDataToFree));
                break;
            case eByteArr:
                // The bytes of a blob this provider handed out (a digest, a signature).
                std::free(pDataToFree);
                break;
            default:
                break;
        }
        return S_OK;
    });
}

// ---- MACs ---------------------------------------------------------------------------------------

STDMETHODIMP CKQSign::HmacData(LPCSTR lpszHashAlg, ZUL_DATA_BLOB* pdbKeyBlob,
                               ZUL_DATA_BLOB* pdbDataToMac, LPCSTR, ZUL_DATA_BLOB* pdbMacedData) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        // An empty key or empty data is allowed with a null pointer, as HMAC is defined for both.
        // A null pointer with a length is refused, since the update below would read through it.
        if (lpszHashAlg == nullptr || !SameText(lpszHashAlg, kSha1Oid) || pdbKeyBlob == nullptr ||
            pdbDataToMac == nullptr || pdbMacedData == nullptr ||
            (pdbKeyBlob->pbData == nullptr && pdbKeyBlob->cbData != 0) ||
            (pdbDataToMac->pbData == nullptr && pdbDataToMac->cbData != 0)) {
            return KQS_E_INVALID_PARAMETER;
        }
        // RFC 2104 HMAC with SHA-1 under the caller's key.
        CryptoPP::HMAC<CryptoPP::SHA1> hmac(pdbKeyBlob->pbData, pdbKeyBlob->cbData);
        hmac.Update(pdbDataToMac->pbData, pdbDataToMac->cbData);
        // The MAC is computed in this process and no token is opened. It has 20 bytes, the size of
        // a SHA-1 digest, and HandOut copies it because this array ends with the call.
        BYTE mac[CryptoPP::SHA1::DIGESTSIZE];
        hmac.Final(mac);
        return HandOut(mac, pdbMacedData) ? S_OK : KQS_E_INTERNAL;
    });
}

// Lets the token turn the password, the salt and the iteration count into a secret key, and
// returns only its handle. DoMAC must use that handle in the same session.
HRESULT CKQSign::GenSessionKey(CK_SESSION_HANDLE session, const ZUL_DATA_BLOB& password,
                               const ZUL_DATA_BLOB& salt, DWORD iterations, CK_OBJECT_HANDLE& key) {
    // The first field is the place for an initialization vector, which a key for a MAC does not
    // need. The password and salt are only pointed to, so they must stay valid until C_GenerateKey
    // returns.
    CK_PBE_PARAMS parameters{nullptr,     password.pbData, password.cbData,
                             salt.pbData, salt.cbData,     iterations};
    CK_MECHANISM mechanism{CKM_PBA_SHA1_WITH_SHA1_HMAC, &parameters, sizeof parameters};
    CK_OBJECT_CLASS keyClass = CKO_SECRET_KEY;
    CK_KEY_TYPE keyType = CKK_GENERIC_SECRET;
    CK_BBOOL yes = CK_TRUE;
    // 20 bytes are 160 bits, the output size of SHA-1.
    CK_ULONG keyLength = 20;
    // CKA_SIGN is what allows DoMAC to use the key. CKA_TOKEN is not given and defaults to false,
    // so the key is a session object and goes when the session closes. The count passed to
    // C_GenerateKey must follow any change in the number of rows.
    CK_ATTRIBUTE keyTemplate[] = {{CKA_CLASS, &keyClass, sizeof keyClass},
                                  {CKA_KEY_TYPE, &keyType, sizeof keyType},
                                  {CKA_SIGN, &yes, sizeof yes},
                                  {CKA_EXTRACTABLE, &yes, sizeof yes},
                                  {CKA_VALUE_LEN, &keyLength, sizeof keyLength}};
    const CK_RV rv = Driver().C_GenerateKey(session, &mechanism, keyTemplate, 5, &key);
    if (rv != CKR_OK) {
        QVT_LOG_ERROR(kLogTag, "GenSessionKey failed, err code=0x%lx", rv);
        return MapSignError(SignErrorKind::Token, rv);
    }
    return S_OK;
}

// Computes an HMAC with SHA-1 on the token. PKCS#11 treats a MAC as a signature, hence the C_Sign
// calls with a secret key.
HRESULT CKQSign::DoMAC(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, const ZUL_DATA_BLOB& data,
                       ZUL_DATA_BLOB* mac) {
    CPKCS11Driver& driver = Driver();
    CK_MECHANISM mechanism{CKM_SHA_1_HMAC, nullptr, 0};
    CK_RV rv = driver.C_SignInit(session, &mechanism, key);
    if (rv != CKR_OK) {
        QVT_LOG_ERROR(kLogTag, "C_SignInit failed in DoMAC, err code=0x%lx", rv);
        return MapSignError(SignErrorKind::Token, rv);
    }
    CK_ULONG length = 0;
    rv = driver.C_Sign(session, data.pbData, data.cbData, nullptr, &length);
    std::vector<BYTE> value;
    // The data goes in again because the first call only asked for the length. If that query
    // failed, rv is left as it was and the check below reports it.
    if (rv == CKR_OK || rv == CKR_BUFFER_TOO_SMALL) {
        value.assign(length, 0);
        rv = driver.C_Sign(session, data.pbData, data.cbData, value.data(), &length);
        value.resize(length);
    }
    if (rv != CKR_OK) {
        QVT_LOG_ERROR(kLogTag, "C_Sign failed in DoMAC, err code=0x%lx", rv);
        return MapSignError(SignErrorKind::Token, rv);
    }
    return HandOut(value, mac) ? S_OK : KQS_E_INTERNAL;
}

// Derives a key from the password in the token and MACs the data with it, both in one session,
// since the derived key exists only there.
STDMETHODIMP CKQSign::DoPasswordBasedMac(LPCSTR lpszHashAlg, ZUL_DATA_BLOB* pebPassowrdBlob,
                                         ZUL_DATA_BLOB* pebSaltBlob, DWORD dwIterationCount,
                                         ZUL_DATA_BLOB* pdbDataToMac, ZUL_DATA_BLOB* pdbMacedData) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        if (pdbDataToMac == nullptr || pdbMacedData == nullptr) return KQS_E_INVALID_PARAMETER;
        if (const CK_RV rv = OpenToken(kSoftTokenProviderName, OpenMode::Strict); rv != CKR_OK) {
            return MapSignError(SignErrorKind::Token, rv);
        }
        ScopedSession session(Driver(), kSoftTokenSlot);
        if (session.Opened() != CKR_OK) {
            return MapSignError(SignErrorKind::Token, session.Opened());
        }
        // The hash is checked after the token is opened, so a caller with an unsupported hash and
        // no working token sees the token's error first.
        if (lpszHashAlg == nullptr || !SameText(lpszHashAlg, kSha1Oid)) return KQS_E_INVALID_HASH;
        // Stands in for a missing password or salt, which then reach the token as a null pointer
        // with length 0. Whether that is acceptable is left to the token.
        const ZUL_DATA_BLOB none{};
        CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
        HRESULT hr = GenSessionKey(session.Get(), pebPassowrdBlob ? *pebPassowrdBlob : none,
                                   pebSaltBlob ? *pebSaltBlob : none, dwIterationCount, key);
        // DoMAC runs only with a key that was really generated; otherwise the error of
        // GenSessionKey is returned as it is.
        if (SUCCEEDED(hr)) {
            hr = DoMAC(session.Get(), key, *pdbDataToMac, pdbMacedData);
            if (FAILED(hr))
                QVT_LOG_ERROR(kLogTag, "DoMAC failed, err code=0x%x", static_cast<unsigned>(hr));
        }
        return hr;
    });
}

STDMETHODIMP CKQSign::SetSilentMode(LONG bSilent) {
    // Needs no open token: the flag goes to helper_, the object that both signing routes use to
    // find the private key.
    helper_.SetSilentFlag(bSilent);
    return S_OK;
}

}  // namespace kqsign
