/*
 * Decodes DER certificates and reads from them what validation compares: dates, names, policies
 * and raw strings. Decoding goes through one process-wide cache behind a mutex, so a certificate
 * seen lately comes back as a further reference to the same X509, and callers must treat it as
 * read-only. IsExpired and CalendarOf both read dates through UnixTimeOf. Absent or unreadable
 * values give an empty or false result.
 */
#include "CertificateTools.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "win/time.h"

namespace qvt::certval {

namespace {

// The certificates decoded lately, by their DER: a validation decodes the certificate it is
// given, and the same certificates come back again and again; decoding one (its public key
// above all) costs more than reading its dates. A decoded certificate is never changed (what
// OpenSSL works out of it later it keeps under its own lock), so one object serves every
// caller and thread at once. A few are kept; the least recently used goes first.
class DecodedCertificates {
public:
    // OpenSSL starts first, so that its clean-up at exit comes after this one's.
    DecodedCertificates() { OPENSSL_init_crypto(0, nullptr); }

    X509Ptr Find(std::span<const BYTE> der) {
        std::lock_guard lock(mutex_);
        for (Entry& entry : entries_) {
            if (std::ranges::equal(entry.der, der)) {
                entry.lastUse = ++uses_;
                // The reference is taken while the lock is held, so another thread that replaces
                // this entry a moment later cannot free the certificate under the caller.
                return Share(entry.certificate.get());
            }
        }
        return nullptr;
    }

    void Keep(std::span<const BYTE> der, X509* certificate) {
        // The bytes are copied because the caller's buffer need not outlive the call, and copied
        // before the lock to keep the locked part short.
        Entry fresh{std::vector<BYTE>(der.begin(), der.end()), Share(certificate), 0};
        std::lock_guard lock(mutex_);
        fresh.lastUse = ++uses_;
        // Below the limit the list grows; at it, the entry with the smallest lastUse is
        // overwritten in place. With 16 entries last used at 3 to 18, the new one gets 19 and
        // replaces the one at 3.
        if (entries_.size() < kMaxKept) {
            entries_.push_back(std::move(fresh));
            return;
        }
        *std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
            return a.lastUse < b.lastUse;
        }) = std::move(fresh);
    }

private:
    static constexpr size_t kMaxKept = 16;

    struct Entry {
        std::vector<BYTE> der;
        X509Ptr certificate;
        uint64_t lastUse;
    };

    static X509Ptr Share(X509* certificate) {
        X509_up_ref(certificate);
        return X509Ptr(certificate);
    }

    std::mutex mutex_;
    std::vector<Entry> entries_;
    // Raised under mutex_ by every hit and every store, so no two entries share a lastUse.
    uint64_t uses_ = 0;
};

DecodedCertificates& Decoded() {
    static DecodedCertificates certificates;
    return certificates;
}

}  // namespace

X509Ptr DecodeCertificate(std::span<const BYTE> der) {
    if (der.empty()) return nullptr;
    if (X509Ptr known = Decoded().Find(der)) return known;
    const unsigned char* cursor = der.data();
    X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    // d2i_X509 moves the cursor past what it read, so bytes left over mean refusal: a 900-byte
    // certificate in a 904-byte blob gives null. Only certificates that pass this are cached.
    if (certificate == nullptr || cursor != der.data() + der.size()) return nullptr;
    Decoded().Keep(der, certificate.get());
    return certificate;
}

std::optional<int64_t> UnixTimeOf(const ASN1_TIME* time) {
    tm calendar{};
    // OpenSSL takes a null ASN1_TIME to mean the current time, so null must be refused first or an
    // absent date would read as now.
    if (time == nullptr || ASN1_TIME_to_tm(time, &calendar) != 1) return std::nullopt;
    // timegm reads the fields as UTC; mktime would shift them by the local time zone.
    return static_cast<int64_t>(timegm(&calendar));
}

bool CalendarOf(const ASN1_TIME* time, tm& calendar) {
    const std::optional<int64_t> seconds = UnixTimeOf(time);
    if (!seconds) return false;
    const time_t value = static_cast<time_t>(*seconds);
    // Filled aside, so the caller's record stays untouched on failure.
    tm result{};
    if (gmtime_r(&value, &result) == nullptr) return false;
    calendar = result;
    return true;
}

std::optional<bool> IsExpired(X509* certificate) {
    const std::optional<int64_t> notBefore = UnixTimeOf(X509_get0_notBefore(certificate));
    const std::optional<int64_t> notAfter = UnixTimeOf(X509_get0_notAfter(certificate));
    if (!notBefore || !notAfter) return std::nullopt;
    const int64_t now = win::CurrentUnixTime();
    // A certificate that is not yet valid counts as expired too, and both bounds belong to the
    // period: for 1000 to 2000, the times 1000 and 2000 give false, 999 and 2001 true.
    return now < *notBefore || *notAfter < now;
}

std::vector<BYTE> NameDer(const X509_NAME* name) {
    const unsigned char* der = nullptr;
    size_t length = 0;
    if (name == nullptr || X509_NAME_get0_der(const_cast<X509_NAME*>(name), &der, &length) != 1) {
        return {};
    }
    // The DER still belongs to the name, so a copy is returned that may outlive it.
    return {der, der + length};
}

std::optional<std::string> NameText(const X509_NAME* name, int nid) {
    // Finds the first entry of this kind; later ones are ignored. A negative index covers both a
    // missing entry and an unknown nid.
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0) return std::nullopt;
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, value);
    if (length < 0) return std::nullopt;
    std::string text(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    return text;
}

bool CarriesPolicy(X509* certificate, const std::vector<std::string>& policies) {
    if (certificate == nullptr || policies.empty()) return false;
    // Passing the last index back resumes the search after it, so a repeated extension is examined
    // as well.
    for (int at = X509_get_ext_by_NID(certificate, NID_certificate_policies, -1); at >= 0;
         at = X509_get_ext_by_NID(certificate, NID_certificate_policies, at)) {
        auto* decoded =
            static_cast<CERTIFICATEPOLICIES*>(X509V3_EXT_d2i(X509_get_ext(certificate, at)));
        if (decoded == nullptr) continue;
        bool listed = false;
        for (int i = 0; !listed && i < sk_POLICYINFO_num(decoded); ++i) {
            // The final 1 asks for the numeric form, so the listed policies must be dotted text.
            // anyPolicy (2.5.29.32.0) gets no special treatment and matches only when listed
            // itself.
            char dotted[128];
            if (OBJ_obj2txt(dotted, sizeof dotted, sk_POLICYINFO_value(decoded, i)->policyid, 1) <=
                0) {
                continue;
            }
            listed = std::find(policies.begin(), policies.end(), dotted) != policies.end();
        }
        // Freed before the result is tested, so both ways out release it.
        CERTIFICATEPOLICIES_free(decoded);
        if (listed) return true;
    }
    return false;
}

bool SameBytes(const ASN1_STRING* a, const ASN1_STRING* b) {
    if (a == nullptr || b == nullptr) return false;
    const int length = ASN1_STRING_length(a);
    // Lengths are compared first, which keeps memcmp within both buffers; the ASN.1 string types
    // are not compared.
    return length == ASN1_STRING_length(b) &&
           std::memcmp(ASN1_STRING_get0_data(a), ASN1_STRING_get0_data(b),
                       static_cast<size_t>(length)) == 0;
}

}  // namespace qvt::certval
