/*
 * Implements the COM methods of the token encryption provider as thin layers over a PKCS #11
 * driver. A typical method checks its arguments, gets the driver from ObtainDriver, calls the
 * driver, the credential reader or the functions of Encryption.h, and maps the token's code to an
 * HRESULT through TokenError. The driver held in helper_ is the state the methods share, so the
 * first successful lookup decides which driver later calls use. Lists handed out are built with
 * malloc or calloc and belong to the caller, who returns them through VqEncrFree.
 */
#include "KQEncrypt.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "EncrErrors.h"
#include "Encryption.h"
#include "asnkit/asnkit.h"
#include "log/QvtLog.h"
#include "softtoken/cryptoki.h"
#include "win/guard.h"
#include "win/strings.h"
#include "workbench/ProviderMemory.h"

namespace kqencr {
namespace {

using qvt::token::CPKCS11Driver;
using qvt::token::CTokenCredential;

constexpr char kLogTag[] = "VqEncr";
constexpr char kKeyUsageOid[] = "2.5.29.15";
// Key usage bits count from the most significant end of the first octet; keyEncipherment is bit 2,
// so its mask is 0x80 >> 2 = 0x20.
constexpr BYTE kKeyEncipherment = 0x20;
constexpr qvt::win::GuardCodes<HRESULT> kGuard{KQENCR_E_NOMEMORY, KQENCR_E_CSP,
                                               LogGuardFailure<kLogTag>};

// Methods also pass CKR_OK through here as their final result, so the mapping must keep success a
// success.
HRESULT TokenError(CK_RV rv) { return MapEncryptError(ErrorKind::Token, rv); }

// Tolerates a null record or name. Only the name is compared, ignoring case; cspType plays no part
// in the answer.
bool IsSoftToken(const CSPINFO* csp) {
    return csp != nullptr && csp->cspName != nullptr &&
           qvt::win::EqualsNoCase(csp->cspName, kSoftTokenProviderName);
}

// Logs a method's entry and exit around its body, inside the boundary guard.
template <class Body>
HRESULT Traced(const char* method, Body&& body) {
    // A body that throws skips the exit line. When one traced method calls another, as
    // EnumAllKeyCerts does, their entry and exit lines nest.
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        QVT_LOG_TRACE(kLogTag, "Inside %s()", method);
        const HRESULT hr = body();
        QVT_LOG_TRACE(kLogTag, "Exiting %s, err code:0x%x", method, static_cast<unsigned>(hr));
        return hr;
    });
}

// Whether a certificate may receive keys: it has no key-usage extension, or the extension
// has keyEncipherment. A certificate or extension that cannot be read may not.
bool EnciphersKeys(const ZUL_DATA_BLOB& certificate) {
    AU_CERT_CONTEXT* context = nullptr;
    if (AU_CreateCertContext(certificate.pbData, certificate.cbData, &context) != AU_SUCCESS) {
        return false;
    }
    ::OID* keyUsage = nullptr;
    unsigned char* value = nullptr;
    uint32_t length = 0;
    int result = AU_str2oid(kKeyUsageOid, &keyUsage);
    if (result == AU_SUCCESS) {
        result = AU_GetCertExtValue(context, keyUsage, &length, &value, nullptr);
    }
    AU_oidFree(keyUsage);
    AU_DestroyCertContext(context);
    // Only "not found" counts as an absent extension and allows the certificate; any other error
    // leaves the answer at false.
    bool enciphers = result == AU_ERR_NOT_FOUND;
    // The value is a DER BIT STRING: tag, length, unused bits, then the first octet of bits.
    if (result == AU_SUCCESS) {
        // For example 03 02 05 A0 passes, since A0 & 20 = 20, while 03 02 07 80 fails, since 80 &
        // 20 = 0. The length test keeps value[3] inside the buffer, and value[1] >= 2 demands an
        // octet of bits after the unused-bits count, which the empty string 03 01 00 lacks.
        enciphers =
            length >= 4 && value[0] == 0x03 && value[1] >= 2 && (value[3] & kKeyEncipherment) != 0;
    }
    AU_Free(value);
    return enciphers;
}

// A list of `count` entries taken from `parts`, which keep nothing.
HRESULT Concatenate(const std::vector<ENCKEYINFO_ARR*>& parts, ENCKEYINFO_ARR* out) {
    DWORD count = 0;
    for (const ENCKEYINFO_ARR* part : parts) count += part->nkeys;
    *out = ENCKEYINFO_ARR{0, nullptr};
    if (count == 0) return S_OK;
    auto* entries = static_cast<ENCKEYINFO*>(std::calloc(count, sizeof(ENCKEYINFO)));
    // Nothing has been moved yet, so the parts still own their entries and the caller must release
    // them.
    if (entries == nullptr) return KQENCR_E_NOMEMORY;
    for (ENCKEYINFO_ARR* part : parts) {
        // A shallow copy that moves ownership of what the entry points to. With parts of 2 and 3
        // entries, the first fills indexes 0 and 1, the second 2 to 4, out->nkeys serving as the
        // write index.
        for (DWORD i = 0; i < part->nkeys; ++i) entries[out->nkeys++] = part->pkeyinfo[i];
        // Only the array goes, not what its entries point to, which now belongs to the new list.
        // Emptying the part afterwards keeps the caller's later release from freeing the same
        // memory twice.
        std::free(part->pkeyinfo);
        *part = ENCKEYINFO_ARR{0, nullptr};
    }
    out->pkeyinfo = entries;
    return S_OK;
}

}  // namespace

CKQEncrypt::CKQEncrypt() { LogReadSettings(); }

// Name and slot matter only while no driver is held; after that the held one is returned with
// CKR_OK. The pointer is borrowed: helper_ owns the driver, so callers must not delete it.
CK_RV CKQEncrypt::ObtainDriver(const char* name, CK_SLOT_ID slot, Keep keep,
                               CPKCS11Driver*& driver) {
    driver = helper_.GetDriver();
    if (driver != nullptr) return CKR_OK;
    std::unique_ptr<CPKCS11Driver> found;
    const CK_RV rv = providers_.GetPKCS11DriverFromSlotName(name, slot, found);
    // Under OnSuccess a driver that came with an error code is dropped when `found` goes out of
    // scope, and the next call looks again. Under Always it stays, and the lookup's code is
    // reported by this call alone.
    if (keep == Keep::Always || rv == CKR_OK) helper_.SetDriver(std::move(found));
    driver = helper_.GetDriver();
    return rv;
}

// Builds a fixed list of one without touching the token or the registry. A null list pointer is
// accepted and answered with S_OK.
STDMETHODIMP CKQEncrypt::EnumCSPs(CSPINFO_ARR* pCSPList) {
    return Traced("EnumCSPs", [&]() -> HRESULT {
        if (pCSPList == nullptr) return S_OK;
        *pCSPList = CSPINFO_ARR{0, nullptr};
        auto* entry = static_cast<CSPINFO*>(std::calloc(1, sizeof(CSPINFO)));
        if (entry == nullptr) return KQENCR_E_NOMEMORY;
        entry->cspName = qvt::workbench::CopyText(kSoftTokenProviderName);
        entry->cspType = static_cast<LONG>(kSoftTokenSlot);
        // The name is the entry's only allocation, so when copying it failed the entry alone is
        // freed and the caller's list stays empty.
        if (entry->cspName == nullptr) {
            std::free(entry);
            return KQENCR_E_NOMEMORY;
        }
        *pCSPList = CSPINFO_ARR{1, entry};
        return S_OK;
    });
}

STDMETHODIMP CKQEncrypt::EnumBulkEncryptionAlgs(CSPINFO* pCSPInfo, ENCALG_ARR* pEncAlgs) {
    return Traced("EnumBulkEncryptionAlgs", [&]() -> HRESULT {
        if (!IsSoftToken(pCSPInfo)) return KQENCR_E_CSP;
        CPKCS11Driver* driver = nullptr;
        // The lookup's code is ignored on purpose of this check order: a driver kept despite an
        // error code can still list its mechanisms, and only a null driver ends the call.
        ObtainDriver(kSoftTokenProviderName, kSoftTokenSlot, Keep::Always, driver);
        if (driver == nullptr) return KQENCR_E_CSP;
        return TokenError(driver->EnumEncryptionMechanisms(pEncAlgs));
    });
}

// Translates the OID to a mechanism and asks the token for its key sizes. The output is emptied
// before the first step that can fail in the token, so such a failure leaves a valid empty list.
STDMETHODIMP CKQEncrypt::EnumKeyLengths(CSPINFO* pCSPInfo, LPCSTR szEncAlg,
                                        KEYLENGTH_ARR* pKeyLengths) {
    return Traced("EnumKeyLengths", [&]() -> HRESULT {
        if (!IsSoftToken(pCSPInfo)) return KQENCR_E_CSP;
        if (pKeyLengths == nullptr) return KQENCR_E_INVALIDARG;
        *pKeyLengths = KEYLENGTH_ARR{0, nullptr};
        CPKCS11Driver* driver = nullptr;
        ObtainDriver(kSoftTokenProviderName, kSoftTokenSlot, Keep::Always, driver);
        if (driver == nullptr) return KQENCR_E_CSP;
        CK_MECHANISM_TYPE mechanism = 0;
        CK_RV rv = qvt::token::GetMechanismTypeFromOID(szEncAlg, mechanism);
        CK_MECHANISM_INFO info{};
        if (rv == CKR_OK) rv = driver->C_GetMechanismInfo(mechanism, &info);
        if (rv != CKR_OK) return TokenError(rv);
        std::vector<DWORD> lengths;
        // An AES OID fixes its own key length, so the mechanism's range is not used: an OID ending
        // in .42 gives the single entry 256. The mechanism query above still matters, because it
        // fails for a mechanism the token does not have.
        if (mechanism == CKM_AES_ECB || mechanism == CKM_AES_CBC || mechanism == CKM_AES_CBC_PAD) {
            lengths.push_back(AesKeyBits(szEncAlg));
        } else {
            // Only the ends of the range are listed, not the values between: a minimum of 40 and a
            // maximum of 128 give {40, 128}, and equal ends give one entry.
            lengths.push_back(static_cast<DWORD>(info.ulMinKeySize));
            if (info.ulMaxKeySize != info.ulMinKeySize) {
                lengths.push_back(static_cast<DWORD>(info.ulMaxKeySize));
            }
        }
        auto* array = static_cast<DWORD*>(std::malloc(lengths.size() * sizeof(DWORD)));
        if (array == nullptr) return KQENCR_E_NOMEMORY;
        std::memcpy(array, lengths.data(), lengths.size() * sizeof(DWORD));
        *pKeyLengths = KEYLENGTH_ARR{static_cast<DWORD>(lengths.size()), array};
        return S_OK;
    });
}

STDMETHODIMP CKQEncrypt::EnumMyCSPKeyCerts(CSPINFO* pCSPInfo, ENCKEYINFO_ARR* pKeyArr) {
    return Traced("EnumMyCSPKeyCerts", [&]() -> HRESULT {
        if (!IsSoftToken(pCSPInfo)) return KQENCR_E_CSP;
        if (pKeyArr == nullptr) return KQENCR_E_INVALIDARG;
        *pKeyArr = ENCKEYINFO_ARR{0, nullptr};
        CPKCS11Driver* driver = nullptr;
        const CK_RV lookup = ObtainDriver(
            pCSPInfo->cspName, static_cast<CK_SLOT_ID>(pCSPInfo->cspType), Keep::Always, driver);
        // The lookup's code is used only when no driver came back; a driver returned along with an
        // error code is still tried.
        if (driver == nullptr) return TokenError(lookup);
        ENCKEYINFO_ARR own{0, nullptr};
        const CK_RV rv = CTokenCredential::GetCertificates(kSoftTokenSlot, CKC_QVT_OWN_CREDENTIAL,
                                                           *driver, &own);
        if (rv != CKR_OK) return TokenError(rv);
        // The certificates that encipher keys move up; the others are released.
        DWORD kept = 0;
        for (DWORD i = 0; i < own.nkeys; ++i) {
            ENCKEYINFO& entry = own.pkeyinfo[i];
            if (EnciphersKeys(entry.certblob)) {
                // Swapping, rather than overwriting, keeps the refused entries whole for the
                // release below. With A refused and B and C accepted, the array goes A B C, B A C,
                // B C A, and kept ends at 2; accepted entries keep their order.
                std::swap(own.pkeyinfo[kept++], entry);
            }
        }
        for (DWORD i = kept; i < own.nkeys; ++i) {
            // These are elements inside one allocation, so only their contents are released here;
            // the array stays in use for the kept entries.
            qvt::workbench::ReleaseOutput(eEncKeyInfo, reinterpret_cast<LPSTR>(&own.pkeyinfo[i]));
        }
        own.nkeys = kept;
        // An empty result is a null pointer with count 0, so no array without entries reaches the
        // caller.
        if (kept == 0) {
            std::free(own.pkeyinfo);
            own.pkeyinfo = nullptr;
        }
        *pKeyArr = own;
        return S_OK;
    });
}

// Joins the token's own certificates, already filtered by key usage, with the public ones, which
// are not filtered here. A source that fails counts as empty, so S_OK may come with a partial or
// empty list.
STDMETHODIMP CKQEncrypt::EnumAllKeyCerts(ENCKEYINFO_ARR* pKeyArr) {
    return Traced("EnumAllKeyCerts", [&]() -> HRESULT {
        if (pKeyArr == nullptr) return KQENCR_E_INVALIDARG;
        *pKeyArr = ENCKEYINFO_ARR{0, nullptr};
        // A local copy gives CSPINFO the writable pointer it takes; it must outlive `token`.
        std::string name = kSoftTokenProviderName;
        CSPINFO token{name.data(), static_cast<LONG>(kSoftTokenSlot)};
        ENCKEYINFO_ARR own{0, nullptr};
        if (FAILED(EnumMyCSPKeyCerts(&token, &own))) own = ENCKEYINFO_ARR{0, nullptr};
        ENCKEYINFO_ARR recipients{0, nullptr};
        CPKCS11Driver* driver = nullptr;
        ObtainDriver(kSoftTokenProviderName, kSoftTokenSlot, Keep::Always, driver);
        if (driver == nullptr ||
            CTokenCredential::GetCertificates(kSoftTokenSlot, CKC_QVT_PUBLIC_CREDENTIAL, *driver,
                                              &recipients) != CKR_OK) {
            recipients = ENCKEYINFO_ARR{0, nullptr};
        }
        const HRESULT hr = Concatenate({&own, &recipients}, pKeyArr);
        // After a successful join both lists are empty and these releases find nothing. When the
        // join ran out of memory they still own their certificates, and this is where those are
        // freed.
        qvt::workbench::ReleaseEncKeyInfoArr(own, qvt::workbench::CertificateBytes::Release);
        qvt::workbench::ReleaseEncKeyInfoArr(recipients, qvt::workbench::CertificateBytes::Release);
        return hr;
    });
}

// Valid means that a driver is held or that looking one up succeeds. pCSPInfo is required only for
// the lookup, so it may be null once a driver is held.
STDMETHODIMP CKQEncrypt::IsValidCSP(CSPINFO* pCSPInfo, LONG* pbValid) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        if (pbValid == nullptr) return KQENCR_E_INVALIDARG;
        *pbValid = 0;
        HRESULT hr = S_OK;
        if (helper_.GetDriver() == nullptr) {
            if (pCSPInfo == nullptr || pCSPInfo->cspName == nullptr) return KQENCR_E_INVALIDARG;
            CPKCS11Driver* driver = nullptr;
            hr = TokenError(ObtainDriver(pCSPInfo->cspName,
                                         static_cast<CK_SLOT_ID>(pCSPInfo->cspType), Keep::Always,
                                         driver));
        }
        if (SUCCEEDED(hr)) *pbValid = 1;
        // With a driver already held, a null record or name can get this far, hence the empty
        // string for %s.
        QVT_LOG_TRACE(kLogTag, "Exiting IsValidCSP, err code:0x%x, cspName:%s",
                      static_cast<unsigned>(hr),
                      pCSPInfo != nullptr && pCSPInfo->cspName != nullptr ? pCSPInfo->cspName : "");
        return hr;
    });
}

// Keeps the registered providers whose mechanism list has the OID, compared as exact text. When
// none does, the answer is KQENCR_E_BAD_ALGO and the caller's list is not written.
STDMETHODIMP CKQEncrypt::EnumCSPsForEncAlgo(LPCSTR szBulkAlgo, CSPINFO_ARR* pCSPList) {
    return Traced("EnumCSPsForEncAlgo", [&]() -> HRESULT {
        if (szBulkAlgo == nullptr || pCSPList == nullptr) return KQENCR_E_INVALIDARG;
        CSPINFO_ARR registered{0, nullptr};
        const CK_RV listed = providers_.ScanProviders(&registered);
        if (listed != CKR_OK) return TokenError(listed);
        std::vector<CSPINFO> kept;
        for (DWORD i = 0; i < registered.nCSPs; ++i) {
            CSPINFO& provider = registered.pCSPs[i];
            CPKCS11Driver* driver = nullptr;
            ObtainDriver(provider.cspName, static_cast<CK_SLOT_ID>(provider.cspType), Keep::Always,
                         driver);
            ENCALG_ARR algorithms{0, nullptr};
            if (driver == nullptr || driver->EnumEncryptionMechanisms(&algorithms) != CKR_OK) {
                continue;
            }
            bool offers = false;
            for (DWORD j = 0; j < algorithms.nAlgos; ++j) {
                offers = offers || std::strcmp(algorithms.pencAlgos[j].lpszalgOID, szBulkAlgo) == 0;
            }
            qvt::workbench::ReleaseEncAlgArr(algorithms);
            if (offers) {
                kept.push_back(provider);
                // The copy in `kept` now owns the name; clearing it here stops the release of
                // `registered` from freeing it.
                provider.cspName = nullptr;  // handed over
            }
        }
        qvt::workbench::ReleaseCspInfoArr(registered);
        if (kept.empty()) return KQENCR_E_BAD_ALGO;
        auto* entries = static_cast<CSPINFO*>(std::malloc(kept.size() * sizeof(CSPINFO)));
        if (entries == nullptr) {
            // The names were taken out of `registered`, so nothing else would free them.
            for (CSPINFO& entry : kept) qvt::workbench::ReleaseCspInfo(entry);
            return KQENCR_E_NOMEMORY;
        }
        std::memcpy(entries, kept.data(), kept.size() * sizeof(CSPINFO));
        *pCSPList = CSPINFO_ARR{static_cast<DWORD>(kept.size()), entries};
        return S_OK;
    });
}

// An algorithm that is not offered is no error: the call succeeds and *pbValid stays 0.
STDMETHODIMP CKQEncrypt::DoesCSPSupportAlgo(CSPINFO* pCSPInfo, LPCSTR szBulkDataAlgo,
                                            LONG* pbValid) {
    return Traced("DoesCSPSupportAlgo", [&]() -> HRESULT {
        if (!IsSoftToken(pCSPInfo)) return KQENCR_E_CSP;
        if (pbValid == nullptr || szBulkDataAlgo == nullptr) return KQENCR_E_INVALIDARG;
        *pbValid = 0;
        CPKCS11Driver* driver = nullptr;
        ObtainDriver(pCSPInfo->cspName, static_cast<CK_SLOT_ID>(pCSPInfo->cspType), Keep::Always,
                     driver);
        if (driver == nullptr) return KQENCR_E_CSP;
        ENCALG_ARR algorithms{0, nullptr};
        const CK_RV rv = driver->EnumEncryptionMechanisms(&algorithms);
        // The list starts out empty, so if the driver fails without filling it, the loop and the
        // release have nothing to do and rv gives the result.
        for (DWORD i = 0; i < algorithms.nAlgos; ++i) {
            if (std::strcmp(algorithms.pencAlgos[i].lpszalgOID, szBulkDataAlgo) == 0) *pbValid = 1;
        }
        qvt::workbench::ReleaseEncAlgArr(algorithms);
        return TokenError(rv);
    });
}

// The type selects how the memory is taken apart, so it must match what the pointer really is. A
// type that ReleaseOutput does not accept gives KQENCR_E_BAD_DATATYPE.
STDMETHODIMP CKQEncrypt::VqEncrFree(eDataType type, LPSTR pDataToFree) {
    return Traced("VqEncrFree", [&]() -> HRESULT {
        return qvt::workbench::ReleaseOutput(type, pDataToFree) ? S_OK : KQENCR_E_BAD_DATATYPE;
    });
}

STDMETHODIMP CKQEncrypt::Encrypt(ENCR_OPN_PARAMS* pEncrParams) {
    return Traced("Encrypt", [&]() -> HRESULT {
        if (pEncrParams == nullptr) return KQENCR_E_INVALIDARG;
        CPKCS11Driver* driver = nullptr;
        const CK_RV lookup =
            ObtainDriver(kSoftTokenProviderName, kSoftTokenSlot, Keep::Always, driver);
        // Stricter than the listing methods: a lookup code other than CKR_OK ends the call even if
        // a driver came with it.
        if (lookup != CKR_OK) return TokenError(lookup);
        if (driver == nullptr) return KQENCR_E_CSP;
        return EnvelopeOnToken(*driver, *pEncrParams);
    });
}

// Needs at least one part. pSink may be null, in which case the output goes where the parameters
// say. The parts are passed on as a view, not copied, so the caller's array must stay valid during
// the call.
STDMETHODIMP CKQEncrypt::EncryptParts(ENCR_OPN_PARAMS* pEncrParams, const CONTENT_PART* pParts,
                                      DWORD nParts, CONTENT_SINK* pSink) {
    return Traced("EncryptParts", [&]() -> HRESULT {
        if (pEncrParams == nullptr || pParts == nullptr || nParts == 0) return KQENCR_E_INVALIDARG;
        CPKCS11Driver* driver = nullptr;
        const CK_RV lookup =
            ObtainDriver(kSoftTokenProviderName, kSoftTokenSlot, Keep::Always, driver);
        if (lookup != CKR_OK) return TokenError(lookup);
        if (driver == nullptr) return KQENCR_E_CSP;
        return EnvelopeOnToken(*driver, *pEncrParams, {pParts, nParts}, pSink);
    });
}

// Whatever fails, the caller sees only KQENCR_E_CRYPTO; the specific code goes to the log. The
// driver is looked up before the parameters are checked, so a lookup failure is the one logged
// when both are wrong.
STDMETHODIMP CKQEncrypt::DoPasswordBasedEncryption(SYMM_ENCR_OPN_PARAMS* pEncrParams) {
    return Traced("DoPasswordBasedEncryption", [&]() -> HRESULT {
        CPKCS11Driver* driver = nullptr;
        const CK_RV lookup =
            ObtainDriver(kSoftTokenProviderName, kSoftTokenSlot, Keep::OnSuccess, driver);
        HRESULT hr = S_OK;
        if (lookup != CKR_OK || driver == nullptr) {
            QVT_LOG_TRACE(kLogTag, "GetPKCS11DriverFromSlotName returned : rv : %x",
                          static_cast<unsigned>(lookup));
            // A missing driver with CKR_OK needs an error code of its own, or the mapping would
            // report success with nothing encrypted.
            hr = TokenError(lookup != CKR_OK ? lookup : CKR_GENERAL_ERROR);
        } else if (pEncrParams == nullptr) {
            hr = KQENCR_E_INVALIDARG;
        } else {
            hr = EncryptWithPassword(*driver, *pEncrParams);
        }
        if (FAILED(hr)) {
            QVT_LOG_ERROR(kLogTag, "DoBlockEncryption failed with rv: %x",
                          static_cast<unsigned>(hr));
            return KQENCR_E_CRYPTO;
        }
        return S_OK;
    });
}

// Refuses without reading the parameters or looking up a driver, so it needs neither the guard nor
// the trace.
STDMETHODIMP CKQEncrypt::DoSymmEncryption(SYMM_ENCR_OPN_PARAMS*) {
    return KQENCR_SYMMETRIC_NOT_OFFERED;
}

}  // namespace kqencr
