/*
 * Judges certificates by stored OCSP responses, and decodes stored OCSP responses and CRLs into
 * display records, with no network access. Certificate bytes first go through OpenCertificate,
 * which pairs the certificate with an issuer that is known to have issued it. Stored bytes go
 * through StoredOcspResponse::Decode, which shares recent decodings through one mutex-guarded
 * cache. SingleCovers then ties a single response to that pair, and both the status check and the
 * display path go through it before they use a status. CheckChainOffline runs CheckCertificate
 * over the chain and merges the findings into one status word. Spans gathered on the way point
 * into the caller's stored record, so that record has to outlive them.
 */
#include "StoredResponses.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "CertificateTools.h"
#include "CrlCache.h"
#include "certval/RecordMemory.h"
#include "certval/ICertValidation.h"
#include "log/QvtLog.h"
#include "ocspmatch/OcspMatch.h"
#include "win/time.h"

namespace qvt::certval {

namespace {

// The display texts of a CRL issuer, in the order its responder text joins them.
struct NameLabel {
    int nid;
    const char* label;
};
constexpr NameLabel kCrlIssuerTexts[] = {
    {NID_commonName, "CN"},         {NID_countryName, "C"},
    {NID_pkcs9_emailAddress, "E"},  {NID_localityName, "L"},
    {NID_organizationName, "O"},    {NID_organizationalUnitName, "OU"},
    {NID_postalCode, "PostalCode"}, {NID_stateOrProvinceName, "P"},
    {NID_streetAddress, "STREET"},  {NID_title, "T"},
};
// Size of the whole buffer, terminator included, so at most 499 characters of text fit.
constexpr size_t kCrlResponderTextSize = 500;
// Shown in place of a name when the responder is identified only by the hash of its key.
constexpr char kKeyHashResponder[] = "key hash";

// An absent attribute gives an empty string, so a caller that joins several texts simply gets
// nothing for it.
std::string DisplayText(const X509_NAME* name, int nid, const char* label) {
    const std::optional<std::string> value = NameText(name, nid);
    return value ? std::string(label) + " = " + *value : std::string();
}

// The time pointers are borrowed from the single response and are valid only while its decoded
// response lives. A null pointer means that the field is absent.
struct SingleStatus {
    int status = -1;  // V_OCSP_CERTSTATUS_*
    int reason = -1;
    ASN1_GENERALIZEDTIME* revocationTime = nullptr;
    ASN1_GENERALIZEDTIME* thisUpdate = nullptr;
    ASN1_GENERALIZEDTIME* nextUpdate = nullptr;
};

// OpenSSL returns -1 for a null single response, which matches none of the V_OCSP_CERTSTATUS
// values and so falls to the default case of the switches below. The revocation time and reason
// are filled only for a revoked status.
SingleStatus StatusOf(OCSP_SINGLERESP* single) {
    SingleStatus s;
    s.status =
        OCSP_single_get0_status(single, &s.reason, &s.revocationTime, &s.thisUpdate, &s.nextUpdate);
    return s;
}

// Has to hold before a loop indexes Responses up to NoOfResponses. The count is signed, so a
// negative one is refused together with zero.
bool ValidStoredRecord(const st_VQ_VAL_RESPONSE* stored) {
    return stored != nullptr && stored->NoOfResponses > 0 && stored->Responses != nullptr;
}

// Compares contents and not addresses, so two stored copies of the same response count as one. The
// first one added keeps its place.
void AddOnce(std::vector<std::span<const BYTE>>& responses, std::span<const BYTE> response) {
    const bool present = std::any_of(responses.begin(), responses.end(), [&](const auto& r) {
        return std::equal(r.begin(), r.end(), response.begin(), response.end());
    });
    if (!present) responses.push_back(response);
}

// Expired or not expired into `valStatus`; false (both bits cleared) when it cannot be told.
bool MarkExpiry(std::span<const BYTE> certificate, DWORD& valStatus) {
    // Both bits are cleared first, so an answer from an earlier check cannot stand beside the new
    // one.
    valStatus &= ~(VAL_STATUS_EXPIRED | VAL_STATUS_NOT_EXPIRED);
    const X509Ptr decoded = DecodeCertificate(certificate);
    const std::optional<bool> expired = decoded ? IsExpired(decoded.get()) : std::nullopt;
    if (!expired) return false;
    valStatus |= *expired ? VAL_STATUS_EXPIRED : VAL_STATUS_NOT_EXPIRED;
    return true;
}

// Whether a single response has no nextUpdate and a thisUpdate more than `maxAge` before the
// platform's "now" (or one that cannot be read).
bool OutdatedWithoutNextUpdate(OCSP_SINGLERESP* single, std::chrono::seconds maxAge) {
    const SingleStatus s = StatusOf(single);
    if (s.nextUpdate != nullptr) return false;
    const std::optional<int64_t> thisUpdate = UnixTimeOf(s.thisUpdate);
    // The comparison is strict: with now at 1,000,000 and a maximum age of 3,600, a thisUpdate of
    // 996,400 is still accepted and 996,399 is outdated.
    return !thisUpdate || *thisUpdate < win::CurrentUnixTime() - maxAge.count();
}

// Picks one finding when several bits are set, with revoked before good before unknown. An entry
// with both GOOD and UNKNOWN set therefore yields GOOD. Zero adds nothing to the overall word.
DWORD RevocationFinding(DWORD valStatus) {
    if (valStatus & VAL_STATUS_REVOKED) return VAL_STATUS_REVOKED;
    if (valStatus & VAL_STATUS_GOOD) return VAL_STATUS_GOOD;
    if (valStatus & VAL_STATUS_UNKNOWN) return VAL_STATUS_UNKNOWN;
    return 0;
}

// Fills one decoded OCSP record for a covering single response; false when its status is
// none of good, revoked and unknown.
bool FillOcspRecord(const StoredOcspResponse& response, OCSP_SINGLERESP* single,
                    std::span<const BYTE> stored, st_VQ_OCSP_RESPONSE& record) {
    const SingleStatus s = StatusOf(single);
    // The status is built in a local and the record is written only after the switch. A false
    // return thus leaves the record zeroed, and the caller can use the same slot for the next
    // candidate.
    st_VQ_CERT_STATUS status{};
    switch (s.status) {
        case V_OCSP_CERTSTATUS_GOOD:
            status.certStatus = VAL_STATUS_GOOD;
            break;
        case V_OCSP_CERTSTATUS_REVOKED:
            status.certStatus = VAL_STATUS_REVOKED;
            CalendarOf(s.revocationTime, status.revocationTime);
            // A revoked status without a reason arrives here as -1 and becomes Reason_unspecified.
            status.revocationReason = MapRevocationReason(s.reason);
            break;
        case V_OCSP_CERTSTATUS_UNKNOWN:
            status.certStatus = VAL_STATUS_UNKNOWN;
            break;
        default:
            return false;
    }
    const ASN1_OCTET_STRING* keyHash = nullptr;
    const X509_NAME* name = nullptr;
    OCSP_resp_get0_id(response.Basic(), &keyHash, &name);
    // A responder is identified either by name or by key hash, so a null name means the key-hash
    // form.
    const std::string responder =
        name != nullptr ? DisplayText(name, NID_commonName, "CN") : kKeyHashResponder;
    record.szResponderID = CopyText(responder.c_str());
    CalendarOf(OCSP_resp_get0_produced_at(response.Basic()), record.tmOCSPProducedAt);
    record.certStatusInfo = status;
    CalendarOf(s.thisUpdate, record.tmCertThisUpdate);
    CalendarOf(s.nextUpdate, record.tmCertNextUpdate);
    record.enOcspResponse = CopyBlob(stored);
    return true;
}

HRESULT OcspResponsesContaining(const CheckedCertificate& subject, const st_VQ_VAL_RESPONSE& stored,
                                st_VQ_DECODED_RESPONSE_LIST** out) {
    auto list = NewRecord<st_VQ_DECODED_RESPONSE_LIST>();
    list->mechanismType = VQ_OCSP;
    // One slot for each stored response is enough, because the inner loop stops after the first
    // single response that fills a record.
    list->ocspResponses = AllocateZeroed<st_VQ_OCSP_RESPONSE>(stored.NoOfResponses);
    for (LONG i = 0; i < stored.NoOfResponses; ++i) {
        const std::span<const BYTE> bytes = BytesOf(&stored.Responses[i]);
        StoredOcspResponse response;
        if (const HRESULT hr = StoredOcspResponse::Decode(bytes, response); FAILED(hr)) return hr;
        for (int j = 0; j < response.SingleCount(); ++j) {
            bool covers = false;
            const HRESULT hr = SingleCovers(response, response.Single(j), subject, covers);
            if (FAILED(hr)) return hr;
            if (!covers) continue;
            // NoOfResponses serves as both the count and the next free slot. It moves on only when
            // the record was filled, so the filled records lie together at the front even when
            // some stored responses do not cover the certificate.
            st_VQ_OCSP_RESPONSE& record = list->ocspResponses[list->NoOfResponses];
            if (FillOcspRecord(response, response.Single(j), bytes, record)) {
                ++list->NoOfResponses;
                break;
            }
        }
    }
    // With no match the list is dropped and *out keeps the null that GetResponsesContainingCert
    // put there, still with S_OK. On an early error return the list is not handed out either.
    if (list->NoOfResponses > 0) *out = list.release();
    return S_OK;
}

// Expects a CRL already matched to the certificate's issuer and verified with its key, since a
// serial number is unique only within one issuer. The stored bytes, which locate the CRL in the
// cache, are copied into the record in place of the CRL's contents.
void FillCrlRecord(X509_CRL* crl, X509* certificate, std::span<const BYTE> stored,
                   st_VQ_CRL_RESPONSE& record) {
    record.szResponderID = AllocateZeroed<char>(kCrlResponderTextSize);
    std::string responder;
    for (const NameLabel& text : kCrlIssuerTexts) {
        responder += DisplayText(X509_CRL_get_issuer(crl), text.nid, text.label);
    }
    // Copies at most 499 bytes into the zeroed 500-byte buffer, so the text stays terminated. A
    // text of 600 characters is cut to its first 499.
    std::memcpy(record.szResponderID, responder.data(),
                std::min(responder.size(), kCrlResponderTextSize - 1));
    CalendarOf(X509_CRL_get0_lastUpdate(crl), record.tmCertThisUpdate);
    CalendarOf(X509_CRL_get0_nextUpdate(crl), record.tmCertNextUpdate);
    record.enCrlResponseFileName = CopyBlob(stored);
    // Good is the starting assumption, as a CRL lists only revoked certificates. It stands unless
    // the loop finds the serial number. For a CRL without entries OpenSSL gives a null stack,
    // whose count is -1, and the loop does not run.
    record.certStatusInfo.certStatus = VAL_STATUS_GOOD;
    STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(crl);
    for (int i = 0; i < sk_X509_REVOKED_num(revoked); ++i) {
        X509_REVOKED* entry = sk_X509_REVOKED_value(revoked, i);
        if (ASN1_INTEGER_cmp(X509_REVOKED_get0_serialNumber(entry),
                             X509_get0_serialNumber(certificate)) != 0) {
            continue;
        }
        record.certStatusInfo.certStatus = VAL_STATUS_REVOKED;
        CalendarOf(X509_REVOKED_get0_revocationDate(entry), record.certStatusInfo.revocationTime);
        // The decoded extension is a new object that has to be freed, hence the owning pointer. It
        // is null when the entry has no readable reason code, and the reason then becomes
        // unspecified.
        const AsnEnumeratedPtr reason(static_cast<ASN1_ENUMERATED*>(
            X509_REVOKED_get_ext_d2i(entry, NID_crl_reason, nullptr, nullptr)));
        record.certStatusInfo.revocationReason =
            reason ? MapRevocationReason(ASN1_ENUMERATED_get(reason.get())) : Reason_unspecified;
        break;
    }
}

// Takes the first CRL that carries the certificate's issuer name and verifies with the issuer's
// key, and returns a list of exactly one record. Each CRL is read and decoded before its name is
// compared, so one that cannot be read or decoded ends the call even if it belongs to another
// issuer.
HRESULT CrlResponsesContaining(const CheckedCertificate& subject, const st_VQ_VAL_RESPONSE& stored,
                               st_VQ_DECODED_RESPONSE_LIST** out) {
    const std::vector<BYTE> issuerName = NameDer(X509_get_issuer_name(subject.certificate.get()));
    for (LONG i = 0; i < stored.NoOfResponses; ++i) {
        const std::span<const BYTE> path = BytesOf(&stored.Responses[i]);
        const std::optional<std::vector<BYTE>> file = ReadCachedCrl(path);
        if (!file) return CERTVAL_E_CRL_READ;
        const unsigned char* cursor = file->data();
        const X509CrlPtr crl(d2i_X509_CRL(nullptr, &cursor, static_cast<long>(file->size())));
        // d2i moves the cursor past what it decoded. Requiring it to stand at the end of the file
        // rejects a CRL followed by further bytes.
        if (crl == nullptr || cursor != file->data() + file->size()) return CERTVAL_E_CRL_DECODE;
        if (stored.pBlobCertIssuerDNs == nullptr) continue;
        // pBlobCertIssuerDNs runs parallel to Responses: entry i names the issuer of CRL i. An
        // empty entry matches no certificate.
        const std::span<const BYTE> storedName = BytesOf(&stored.pBlobCertIssuerDNs[i]);
        if (storedName.empty() || !std::equal(storedName.begin(), storedName.end(),
                                              issuerName.begin(), issuerName.end())) {
            continue;
        }
        // Without a known issuer there is no key to verify with, so the CRL is passed over like
        // one whose signature fails.
        EVP_PKEY* issuerKey = subject.issuer ? X509_get0_pubkey(subject.issuer) : nullptr;
        if (issuerKey == nullptr || X509_CRL_verify(crl.get(), issuerKey) != 1) {
            // A failed verification leaves entries in the thread's OpenSSL error queue, where
            // later code could take them for its own failure.
            ERR_clear_error();
            QVT_LOG_WARNING(QVT_LOG_TAG, "stored CRL %ld not verified by the issuer: not used",
                            static_cast<long>(i));
            continue;
        }
        auto list = NewRecord<st_VQ_DECODED_RESPONSE_LIST>();
        list->mechanismType = VQ_CRL;
        list->crlResponses = AllocateZeroed<st_VQ_CRL_RESPONSE>();
        list->NoOfResponses = 1;
        FillCrlRecord(crl.get(), subject.certificate.get(), path, list->crlResponses[0]);
        *out = list.release();
        return S_OK;
    }
    return S_OK;
}

}  // namespace

namespace {

// The responses decoded last, by their bytes: a container keeps the same answer for every
// signature of one signer, and each signer's validation checks it again.
class DecodedResponses {
public:
    // OpenSSL's own clean-up at exit comes after this object's.
    DecodedResponses() { OPENSSL_init_crypto(0, nullptr); }
    // Matches on the complete bytes, so a hit is the same encoding and not merely a similar
    // response. The shared pointer returned keeps the decoding alive even if another thread drops
    // the entry right after the lock is released.
    std::shared_ptr<OCSP_BASICRESP> Find(std::span<const BYTE> bytes) {
        std::lock_guard lock(mutex_);
        for (const auto& [kept, basic] : entries_) {
            if (std::equal(kept.begin(), kept.end(), bytes.begin(), bytes.end())) return basic;
        }
        return nullptr;
    }
    // Drops the oldest entry once 16 are kept, so the 17th pushes out the first. Find does not
    // reorder the entries, so age counts from insertion and not from last use. Two threads that
    // miss at the same time may both add the same bytes; Find then returns the earlier entry.
    void Keep(std::span<const BYTE> bytes, std::shared_ptr<OCSP_BASICRESP> basic) {
        std::lock_guard lock(mutex_);
        if (entries_.size() >= kKept) entries_.erase(entries_.begin());
        entries_.emplace_back(std::vector<BYTE>(bytes.begin(), bytes.end()), std::move(basic));
    }

private:
    static constexpr size_t kKept = 16;
    std::mutex mutex_;
    std::vector<std::pair<std::vector<BYTE>, std::shared_ptr<OCSP_BASICRESP>>> entries_;
};

// Gone with the module, as its static objects are.
DecodedResponses& Decoded() {
    // Built on first use. The language guarantees a single construction even when several threads
    // arrive together, so they all share one cache.
    static DecodedResponses responses;
    return responses;
}

}  // namespace

// Looks in the cache first and decodes only on a miss. Only successful decodings are kept, so
// bytes that fail are decoded again each time. On failure `out` is left as it was.
HRESULT StoredOcspResponse::Decode(std::span<const BYTE> bytes, StoredOcspResponse& out) {
    if (std::shared_ptr<OCSP_BASICRESP> known = Decoded().Find(bytes)) {
        out.basic_ = std::move(known);
        return S_OK;
    }
    BasicResponsePtr basic;
    switch (ocspmatch::DecodeResponseBytes(bytes, basic)) {
        case ocspmatch::OcspFault::None:
            // Ownership passes from the single-owner pointer to a shared one that needs its own
            // deleter, because the structure must be released with OCSP_BASICRESP_free.
            out.basic_ = std::shared_ptr<OCSP_BASICRESP>(basic.release(), OCSP_BASICRESP_free);
            Decoded().Keep(bytes, out.basic_);
            return S_OK;
        case ocspmatch::OcspFault::NotBasic:
            return CERTVAL_E_OCSP_NOT_BASIC;
        default:
            return CERTVAL_E_OCSP_DECODE;
    }
}

int StoredOcspResponse::SingleCount() const { return OCSP_resp_count(basic_.get()); }

OCSP_SINGLERESP* StoredOcspResponse::Single(int index) const {
    return OCSP_resp_get0(basic_.get(), index);
}

// Expects a freshly constructed `out`, since the issuer is written only when one is accepted. A
// given issuer counts only if it issued the certificate. The certificate becomes its own issuer
// only when no issuer bytes were given, so a wrong issuer leaves null even for a self-issued
// certificate. A missing issuer is not an error here.
HRESULT OpenCertificate(std::span<const BYTE> certificate, std::span<const BYTE> issuer,
                        CheckedCertificate& out) {
    out.certificate = DecodeCertificate(certificate);
    if (out.certificate == nullptr) return CERTVAL_E_CERT_DECODE;
    X509Ptr given = DecodeCertificate(issuer);
    if (given != nullptr && ocspmatch::Issued(given.get(), out.certificate.get())) {
        out.issuerCopy = std::move(given);
        out.issuer = out.issuerCopy.get();
    } else if (issuer.empty() && ocspmatch::Issued(out.certificate.get(), out.certificate.get())) {
        out.issuer = out.certificate.get();
    }
    // Trying an empty, unreadable or unrelated issuer is a normal case, so the OpenSSL errors it
    // may have queued are discarded.
    ERR_clear_error();
    return S_OK;
}

// Compares the CertID first and checks the signature only when the CertID names the certificate.
// S_OK with `covers` false therefore means either another certificate or a signer that is not
// authorised; only the second is logged. An error means that the CertID could not be compared at
// all.
HRESULT SingleCovers(const StoredOcspResponse& response, OCSP_SINGLERESP* single,
                     const CheckedCertificate& subject, bool& covers) {
    covers = false;
    const OCSP_CERTID* id = single != nullptr ? OCSP_SINGLERESP_get0_id(single) : nullptr;
    bool named = false;
    switch (ocspmatch::CertIdNames(id, subject.certificate.get(), subject.issuer, named)) {
        case ocspmatch::OcspFault::None:
            break;
        case ocspmatch::OcspFault::CertIdAlgorithm:
            return CERTVAL_E_CERTID_ALGORITHM;
        case ocspmatch::OcspFault::Digest:
            return CERTVAL_E_HASH;
        default:
            return CERTVAL_E_CERTID_MATCH;
    }
    if (!named) return S_OK;
    covers = ocspmatch::SignedByAuthorisedResponder(response.Basic(), subject.issuer);
    if (!covers) {
        QVT_LOG_WARNING(QVT_LOG_TAG,
                        "stored OCSP response not signed by an authorised "
                        "responder: not used");
    }
    return S_OK;
}

HRESULT SingleIsStale(OCSP_SINGLERESP* single, bool& stale) {
    stale = false;
    const SingleStatus s = StatusOf(single);
    if (s.nextUpdate == nullptr) return S_OK;
    const std::optional<int64_t> nextUpdate = UnixTimeOf(s.nextUpdate);
    if (!nextUpdate) return CERTVAL_E_RESPONSE_EXPIRY;
    // Strictly earlier than now, so a response is still current in the very second of its
    // nextUpdate.
    stale = *nextUpdate < win::CurrentUnixTime();
    return S_OK;
}

// Walks the stored responses in order and lets the first covering, usable one decide, so their
// order matters. If the first names another certificate and the second says good, the first adds
// UNKNOWN, then the second clears the revocation bits and sets GOOD. The bits outside
// VAL_STATUS_REVOCATION_BITS are kept. Spans added to `decided` point into `stored`. An error ends
// the walk but leaves the bits already set in `status`.
HRESULT CheckCertificate(const CheckedCertificate& subject, const st_VQ_VAL_RESPONSE* stored,
                         std::vector<std::span<const BYTE>>* decided, DWORD& status,
                         std::chrono::seconds maxAgeWithoutNextUpdate) {
    if (!ValidStoredRecord(stored)) return CERTVAL_E_NO_STORED_RESPONSES;
    for (LONG i = 0; i < stored->NoOfResponses; ++i) {
        const std::span<const BYTE> bytes = BytesOf(&stored->Responses[i]);
        StoredOcspResponse response;
        if (const HRESULT hr = StoredOcspResponse::Decode(bytes, response); FAILED(hr)) return hr;
        for (int j = 0; j < response.SingleCount(); ++j) {
            OCSP_SINGLERESP* single = response.Single(j);
            bool covers = false;
            if (const HRESULT hr = SingleCovers(response, single, subject, covers); FAILED(hr)) {
                return hr;
            }
            if (!covers) {
                status |= VAL_STATUS_UNKNOWN;
                continue;
            }
            // Asked before staleness, because SingleIsStale reports a response without nextUpdate
            // as not stale. Passing it over sets no bit and lets a later response decide.
            if (OutdatedWithoutNextUpdate(single, maxAgeWithoutNextUpdate)) {
                QVT_LOG_WARNING(QVT_LOG_TAG,
                                "stored OCSP response %ld has no nextUpdate and is older than "
                                "%lld seconds: not used",
                                static_cast<long>(i),
                                static_cast<long long>(maxAgeWithoutNextUpdate.count()));
                continue;
            }
            bool stale = false;
            if (const HRESULT hr = SingleIsStale(single, stale); FAILED(hr)) return hr;
            // A covering response past its nextUpdate ends the search, and responses stored after
            // it are not consulted. It is not added to `decided`.
            if (stale) {
                status = (status & ~VAL_STATUS_REVOCATION_BITS) | VAL_STATUS_RESPONSE_EXPIRED;
                return S_OK;
            }
            switch (StatusOf(single).status) {
                case V_OCSP_CERTSTATUS_GOOD:
                case V_OCSP_CERTSTATUS_REVOKED: {
                    const bool good = StatusOf(single).status == V_OCSP_CERTSTATUS_GOOD;
                    status = (status & ~VAL_STATUS_REVOCATION_BITS) |
                             (good ? VAL_STATUS_GOOD : VAL_STATUS_REVOKED);
                    if (decided != nullptr) decided->push_back(bytes);
                    return S_OK;
                }
                case V_OCSP_CERTSTATUS_UNKNOWN:
                    status |= VAL_STATUS_UNKNOWN;
                    return S_OK;
                // A status outside the three known values decides nothing. The break leaves only
                // the switch, so the search goes on with the next single response.
                default:
                    status |= VAL_STATUS_UNKNOWN;
                    break;
            }
        }
    }
    return S_OK;
}

// Uses the trust bits already in `status` as input and replaces its revocation bits with a finding
// merged from the entries. An entry whose expiry cannot be told sets the result to
// CERTVAL_E_CERT_EXPIRY, but the remaining entries are still checked and the response record is
// still made.
HRESULT CheckChainOffline(st_VQ_ENCODED_CERT_STATUS_CHAIN& chain, bool returnResponses,
                          st_VQ_VAL_RESPONSE** pValResponse, DWORD& status,
                          std::optional<DWORD> validateCompleteChain,
                          std::chrono::seconds maxAgeWithoutNextUpdate) {
    status &= ~VAL_STATUS_REVOCATION_BITS;
    const st_VQ_VAL_RESPONSE* stored = pValResponse != nullptr ? *pValResponse : nullptr;
    std::vector<std::span<const BYTE>> decided;
    HRESULT result = S_OK;
    // A null array counts as an empty chain, which adds no finding and gives S_OK.
    const DWORD count = chain.encodedCertChainStatus != nullptr ? chain.countOfCerts : 0;
    auto entry = [&](DWORD i) -> st_VQ_ENCODED_CERT_STATUS& {
        return chain.encodedCertChainStatus[i];
    };
    auto certificateOf = [&](DWORD i) { return BytesOf(&entry(i).certEncoded); };
    DWORD finding = 0;

    // A lone certificate keeps the valStatus it came with, and only the bits examined here change;
    // ProviderCall::CheckStoredResponses passes in expiry and trust bits this way. The empty
    // issuer lets a self-issued certificate act as its own issuer.
    if (count == 1) {
        DWORD& valStatus = entry(0).valStatus;
        CheckedCertificate subject;
        if (SUCCEEDED(OpenCertificate(certificateOf(0), {}, subject))) {
            CheckCertificate(subject, stored, &decided, valStatus, maxAgeWithoutNextUpdate);
        }
        if (!MarkExpiry(certificateOf(0), valStatus)) result = CERTVAL_E_CERT_EXPIRY;
        if (status & VAL_STATUS_UNTRUSTED) {
            valStatus = (valStatus & ~VAL_STATUS_TRUSTED) | VAL_STATUS_UNTRUSTED;
        }
        finding = RevocationFinding(valStatus);
    } else if (count >= 2) {
        const bool complete = !validateCompleteChain || *validateCompleteChain == 1;
        // Each certificate needs the next one as its issuer, so the last serves only as an issuer
        // and keeps its valStatus. With four certificates a complete check covers entries 0 to 2,
        // and otherwise entry 0 alone.
        const DWORD checked = complete ? count - 1 : 1;
        bool anyRevoked = false;
        bool anyUndecided = false;
        for (DWORD i = 0; i < checked; ++i) {
            DWORD& valStatus = entry(i).valStatus;
            valStatus = 0;
            CheckedCertificate subject;
            // Failing to open or check a certificate does not stop the chain. An entry left
            // without good or revoked is marked UNKNOWN below.
            if (SUCCEEDED(OpenCertificate(certificateOf(i), certificateOf(i + 1), subject))) {
                CheckCertificate(subject, stored, &decided, valStatus, maxAgeWithoutNextUpdate);
            }
            if (!MarkExpiry(certificateOf(i), valStatus)) result = CERTVAL_E_CERT_EXPIRY;
            if (status & VAL_STATUS_UNTRUSTED) {
                valStatus |= VAL_STATUS_UNTRUSTED;
            } else if (status & VAL_STATUS_TRUSTED) {
                valStatus |= VAL_STATUS_TRUSTED;
            }
            if ((valStatus & (VAL_STATUS_REVOKED | VAL_STATUS_GOOD)) == 0) {
                valStatus |= VAL_STATUS_UNKNOWN;
            }
            anyRevoked = anyRevoked || (valStatus & VAL_STATUS_REVOKED) != 0;
            anyUndecided =
                anyUndecided || (valStatus & (VAL_STATUS_REVOKED | VAL_STATUS_GOOD)) == 0;
        }
        // One revoked certificate outweighs everything, and one undecided certificate outweighs
        // any number of good ones: good, unknown, revoked gives REVOKED, while good, unknown gives
        // UNKNOWN.
        finding = anyRevoked     ? VAL_STATUS_REVOKED
                  : anyUndecided ? VAL_STATUS_UNKNOWN
                                 : VAL_STATUS_GOOD;
        if (!complete) {
            for (DWORD i = 1; i + 1 < count; ++i) entry(i).valStatus = entry(0).valStatus;
        }
    }
    status |= finding;

    // The spans still point into the record *pValResponse led to, which is not freed here, so its
    // owner must keep its own pointer to it. The pointer is replaced even when nothing decided,
    // then by a record without responses. ProviderCall::CheckStoredResponses recognises the new
    // record by its changed address and sets the requested mechanism on it.
    if (returnResponses && pValResponse != nullptr) {
        std::vector<std::span<const BYTE>> distinct;
        for (std::span<const BYTE> response : decided) AddOnce(distinct, response);
        *pValResponse = NewValResponse(VQ_OCSP, distinct).release();
    }
    return result;
}

HRESULT GetResponsesContainingCert(std::span<const BYTE> certificate, std::span<const BYTE> issuer,
                                   const st_VQ_VAL_RESPONSE* stored,
                                   st_VQ_DECODED_RESPONSE_LIST** out) {
    *out = nullptr;
    if (!ValidStoredRecord(stored)) return CERTVAL_E_NO_STORED_RESPONSES;
    if (certificate.empty()) return CERTVAL_E_INVALID_ARG;
    CheckedCertificate subject;
    if (const HRESULT hr = OpenCertificate(certificate, issuer, subject); FAILED(hr)) return hr;
    // Only VQ_CRL selects the CRL path; any other mechanism, VQ_CAM included, is read as OCSP.
    if (stored->mechanismType == VQ_CRL) return CrlResponsesContaining(subject, *stored, out);
    return OcspResponsesContaining(subject, *stored, out);
}

// Looks up each old single response in the new response and stops at the first that is missing or
// has another status. If old holds A good and B good, a new response with the same two gives 1 and
// 0, one with B revoked gives 0 and 1, and one without B gives 0 and 0. An old response without
// single responses gives 1 and 0.
HRESULT CompareOcspResponses(std::span<const BYTE> oldBytes, std::span<const BYTE> newBytes,
                             LONG& oldIsSubset, LONG& certValidated) {
    oldIsSubset = 0;
    certValidated = 0;
    StoredOcspResponse older;
    StoredOcspResponse newer;
    if (const HRESULT hr = StoredOcspResponse::Decode(oldBytes, older); FAILED(hr)) return hr;
    if (const HRESULT hr = StoredOcspResponse::Decode(newBytes, newer); FAILED(hr)) return hr;

    // The pointers are borrowed from `older` and `newer`, which stay alive for the whole
    // comparison.
    struct Id {
        ASN1_OCTET_STRING* nameHash = nullptr;
        ASN1_OCTET_STRING* keyHash = nullptr;
        ASN1_INTEGER* serial = nullptr;
    };
    // The cast is needed because OCSP_id_get0_info takes a non-const CertID, although it only
    // reads it. A CertID lacking any of the three parts makes the whole comparison fail.
    auto idOf = [](OCSP_SINGLERESP* single, Id& id) {
        const OCSP_CERTID* certId = single ? OCSP_SINGLERESP_get0_id(single) : nullptr;
        return certId != nullptr &&
               OCSP_id_get0_info(&id.nameHash, nullptr, &id.keyHash, &id.serial,
                                 const_cast<OCSP_CERTID*>(certId)) == 1 &&
               id.nameHash != nullptr && id.keyHash != nullptr && id.serial != nullptr;
    };

    bool subset = true;
    bool validated = false;
    for (int i = 0; subset && i < older.SingleCount(); ++i) {
        Id oldId;
        if (!idOf(older.Single(i), oldId)) return CERTVAL_E_CERTID_MATCH;
        bool found = false;
        bool same = false;
        for (int j = 0; j < newer.SingleCount(); ++j) {
            Id newId;
            if (!idOf(newer.Single(j), newId)) return CERTVAL_E_CERTID_MATCH;
            if (SameBytes(oldId.serial, newId.serial) &&
                SameBytes(oldId.nameHash, newId.nameHash) &&
                SameBytes(oldId.keyHash, newId.keyHash)) {
                found = true;
                // Only the status kind is compared, so a newer thisUpdate or nextUpdate does not
                // make the two differ.
                same = StatusOf(older.Single(i)).status == StatusOf(newer.Single(j)).status;
                break;
            }
        }
        if (!found) validated = false;
        // Also reached when nothing was found, as `same` is then still false. `validated` thus
        // tells a changed status from a missing certificate, and clearing `subset` ends the outer
        // loop.
        if (!same) {
            subset = false;
            validated = found;
        }
    }
    oldIsSubset = subset ? 1 : 0;
    certValidated = validated ? 1 : 0;
    return S_OK;
}

HRESULT GetProducedAt(std::span<const BYTE> responseBytes, tm& producedAt) {
    StoredOcspResponse response;
    if (const HRESULT hr = StoredOcspResponse::Decode(responseBytes, response); FAILED(hr)) {
        return hr;
    }
    // Converted into a local first, so the caller's `producedAt` stays untouched when the time
    // cannot be converted.
    tm calendar{};
    if (!CalendarOf(OCSP_resp_get0_produced_at(response.Basic()), calendar)) {
        return CERTVAL_E_OCSP_DECODE;
    }
    producedAt = calendar;
    return S_OK;
}

// The cast relies on the Reason_ enumerators up to Reason_certificateHold having the same values
// as the X.509 codes. The -1 that stands for a missing reason fails the lower bound and, like 7 or
// 9, becomes unspecified.
REVOCATION_REASON MapRevocationReason(long crlReason) {
    constexpr long kRemoveFromCrl = 8;
    if (crlReason >= Reason_unspecified && crlReason <= Reason_certificateHold) {
        return static_cast<REVOCATION_REASON>(crlReason);
    }
    return crlReason == kRemoveFromCrl ? Reason_removeFromCRL : Reason_unspecified;
}

}  // namespace qvt::certval
