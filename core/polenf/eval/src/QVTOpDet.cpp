// The operation-details decoder of policy enforcement (polenf/QVTOpDet.h).
#include "polenf/QVTOpDet.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "asnkit/asnkit.h"
#include "asnkit/owners.h"
#include "asnkit/record_values.h"
#include "asnkit_schema/CryptographicMessageSyntax.h"
#include "asnkit_schema/QVTEncrDetails.h"
#include "asnkit_schema/QVTSignDetails.h"
#include "asnkit_schema/QVTTSDetails.h"
#include "asnkit_schema/QVTValDetails.h"
#include "capi/certificates.h"
#include "capi/owners.h"
#include "certval/ICertValidation.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "facades/UnionFacades.h"
#include "log/QvtLog.h"
#include "polenf/EvalTexts.h"
#include "polenf/QVTFFOpns.h"
#include "ui/cstring.h"

#ifndef QVT_LOG_TAG
#error "the deliverable compiling the policy evaluation defines QVT_LOG_TAG"
#endif

namespace qvt::polenf {
namespace {

// Connects the decoded detail values of a policy with the operation records of policy enforcement.
// The Apply methods write one chosen alternative of a value into a record, while the Check methods
// test a record, or the container behind a file handle, and answer S_OK or QVTPE_S_FALSE. Both go
// through the helpers at the top, which read decoded strings and decide whether a certificate is
// the user an entry names, either by its exact bytes or by a wildcard. Validation mechanisms take
// a further step into C heap structures, which FreeValMechanism and FreeValMechanisms release. The
// signer methods extract the certificate from a policy signature and accept a trusted root
// directly or send it to validation. Container searches and validation within a container need
// core_.
constexpr const char* kLogTag = QVT_LOG_TAG;

namespace tsd = ::asnkit::schema::QVTTSDetails;
namespace sgd = ::asnkit::schema::QVTSignDetails;
namespace end = ::asnkit::schema::QVTEncrDetails;
namespace vd = ::asnkit::schema::QVTValDetails;
namespace pm = ::asnkit::schema::QVTPolicyModule;
namespace cms = ::asnkit::schema::CryptographicMessageSyntax;

// The working buffer of an identifier's dotted text.
constexpr size_t kOidTextLimit = 500;

// Good, trusted and unexpired.
constexpr DWORD kStatusAccepted = VAL_STATUS_NOT_EXPIRED | VAL_STATUS_TRUSTED | VAL_STATUS_GOOD;

// On-line checking "if required" of certificate validation.
constexpr LONG kOnLineIfRequired = 2;

// The octets of a decoded string or octet string; none when it cannot be read.
std::optional<std::string> OctetsOf(const ::asn1rt::qbuf* qb) {
    // An absent string and one that cannot be read both give no value, while a string of length
    // zero gives an empty text. Callers that must tell an absent optional field from an unreadable
    // one therefore test the pointer before they call.
    if (qb == nullptr) return std::nullopt;
    std::vector<unsigned char> bytes;
    if (asnkit::QbufBytes(asnkit::Au(const_cast<::asn1rt::qbuf*>(qb)), &bytes) != AU_SUCCESS) {
        return std::nullopt;
    }
    return std::string(bytes.begin(), bytes.end());
}

// The DER certificate of a user entry that names one certificate (its first alternative).
std::optional<std::string> CertificateOf(const pm::UserInfo* user) {
    // None is also the answer for a wildcard entry, so a caller that handles both forms asks
    // WildcardOf next.
    if (user == nullptr || user->choice != pm::UserInfo::alt_specificUser) return std::nullopt;
    return OctetsOf(user->specificUser);
}

using X509Owner = std::unique_ptr<X509, decltype(&X509_free)>;
// OpenSSL's name structure by its tag: the CryptoAPI stand-in's header takes the name X509_NAME.
using NameOwner = std::unique_ptr<::X509_name_st, decltype(&X509_NAME_free)>;
using TimeOwner = std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)>;
using ObjectOwner = std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)>;

// A decoded X.501 name as OpenSSL reads it; none when it cannot be encoded or read.
NameOwner NameOf(const ::asnkit::schema::InformationFramework::Name* name) {
    // The name is encoded back to DER and parsed again, because the decoded structure and
    // OpenSSL's name are different types and X509_NAME_cmp takes only the latter. A null result
    // has to count as no match in the callers.
    NameOwner none(nullptr, &X509_NAME_free);
    uint32_t length = 0;
    unsigned char* bytes = nullptr;
    if (name == nullptr ||
        AU_EncodeObject(AUT_X501_Name, name, &length, &bytes, nullptr) != AU_SUCCESS) {
        return none;
    }
    // The encoder's buffer gets its owner as soon as the call has succeeded, so it is released on
    // return. Parsing uses a separate cursor because d2i_X509_NAME moves the pointer it is given.
    const asnkit::AuMemory owned(bytes);
    const unsigned char* cursor = bytes;
    return NameOwner(d2i_X509_NAME(nullptr, &cursor, static_cast<long>(length)), &X509_NAME_free);
}

// A UTCTime or GeneralizedTime of a validity as OpenSSL reads it; none when it cannot be.
TimeOwner TimeOf(const ::asnkit::schema::AuthenticationFramework::Time* time) {
    namespace af = ::asnkit::schema::AuthenticationFramework;
    TimeOwner made(nullptr, &ASN1_TIME_free);
    if (time == nullptr) return made;
    // Any choice other than UTCTime is read as GeneralizedTime. The distinction matters because
    // the year has two digits in one and four in the other: "250101000000Z" is the start of 2025
    // as a UTCTime but is not a valid GeneralizedTime.
    const bool utc = time->choice == af::Time::alt_utcTime;
    const std::optional<std::string> text = OctetsOf(utc ? time->utcTime : time->generalizedTime);
    if (!text) return made;
    made.reset(ASN1_TIME_new());
    // The null test comes first so that a failed allocation takes the same path as a text of the
    // wrong form: read is 0 and the result is empty. The setters return 1 only when the text was
    // accepted.
    const int read = made == nullptr ? 0
                     : utc           ? ASN1_UTCTIME_set_string(made.get(), text->c_str())
                                     : ASN1_GENERALIZEDTIME_set_string(made.get(), text->c_str());
    if (read != 1) made.reset();
    return made;
}

// Whether the certificate matches a wildcard user: issued under the wildcard's issuer name
// (any serial number), and, for each of the optional parts the wildcard gives, with that
// subject name, with a validity inside the wildcard's, and carrying each of its extensions
// with the same criticality and value. Names compare as X.509 names (RFC 5280 §7.1).
bool WildcardMatches(const pm::WildCardUser& wildcard, X509* certificate) {
    // The issuer is the one part a wildcard cannot leave out: an absent or unreadable issuer name
    // matches nothing. X509_NAME_cmp returns 0 for equal names, and its error result is not 0
    // either, so it also ends in no match.
    const NameOwner issuer = NameOf(wildcard.issuer);
    if (issuer == nullptr || X509_NAME_cmp(issuer.get(), X509_get_issuer_name(certificate)) != 0) {
        return false;
    }
    // An absent part places no condition on the certificate, but a part that is present and cannot
    // be read fails the match. The same distinction holds for the validity below.
    if (wildcard.subject != nullptr) {
        const NameOwner subject = NameOf(wildcard.subject);
        if (subject == nullptr ||
            X509_NAME_cmp(subject.get(), X509_get_subject_name(certificate)) != 0) {
            return false;
        }
    }
    if (wildcard.validity != nullptr) {
        const TimeOwner from = TimeOf(wildcard.validity->notBefore);
        const TimeOwner until = TimeOf(wildcard.validity->notAfter);
        // Both bounds are inclusive, since a comparison result of 0 passes. With a wildcard from 1
        // January 2024 to 1 January 2025, a certificate valid from March to December 2024 compares
        // as 1 and -1 and passes; one that runs until June 2025 gives 1 on the second test and
        // fails.
        if (from == nullptr || until == nullptr ||
            ASN1_TIME_compare(X509_get0_notBefore(certificate), from.get()) < 0 ||
            ASN1_TIME_compare(X509_get0_notAfter(certificate), until.get()) > 0) {
            return false;
        }
    }
    // The wildcard's list is the one that is walked, so each listed extension has to be in the
    // certificate, while further extensions of the certificate play no part. An empty list leaves
    // the match as the earlier parts decided it.
    for (const ::asnkit::schema::AuthenticationFramework::Extensions* entry = wildcard.extensions;
         entry != nullptr; entry = entry->next) {
        const ::asnkit::schema::AuthenticationFramework::Extension* wanted = entry->element;
        if (wanted == nullptr) return false;
        std::string dotted;
        const std::optional<std::string> value = OctetsOf(wanted->extnValue);
        if (FAILED(CQVTOpDet::OidToText(asnkit::Au(wanted->extnId), &dotted)) || !value) {
            return false;
        }
        // The argument 1 makes OpenSSL accept only the dotted form, so the text is not looked up
        // as a name. The search starts at -1, which means before the first extension, and a
        // negative position means that the certificate has none of this kind. The extension found
        // still belongs to the certificate and is not freed here.
        const ObjectOwner object(OBJ_txt2obj(dotted.c_str(), 1), &ASN1_OBJECT_free);
        const int at = object ? X509_get_ext_by_OBJ(certificate, object.get(), -1) : -1;
        X509_EXTENSION* held = at < 0 ? nullptr : X509_get_ext(certificate, at);
        // Both flags are reduced to true or false before they are compared, because a set flag may
        // be stored as different nonzero numbers on the two sides.
        if (held == nullptr ||
            (X509_EXTENSION_get_critical(held) != 0) != (wanted->critical != 0)) {
            return false;
        }
        // The values compare as raw octets with their length, so embedded zero bytes count and two
        // different encodings of the same meaning do not match.
        const ASN1_OCTET_STRING* heldValue = X509_EXTENSION_get_data(held);
        if (heldValue == nullptr ||
            std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(heldValue)),
                        static_cast<size_t>(ASN1_STRING_length(heldValue))) != *value) {
            return false;
        }
    }
    return true;
}

// The certificate of the DER bytes as OpenSSL reads it; none when they are not one.
X509Owner Parsed(std::span<const unsigned char> der) {
    // OpenSSL advances the pointer it is given, so a local cursor is passed and the caller's span
    // stays as it was.
    const unsigned char* cursor = der.data();
    return X509Owner(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())), &X509_free);
}

// The wildcard form of a user entry; none for the specific form or an unreadable entry.
const pm::WildCardUser* WildcardOf(const pm::UserInfo* user) {
    // The pointer returned is borrowed from the decoded value and must not be used after that
    // value is released.
    if (user == nullptr || user->choice != pm::UserInfo::alt_wildcardUser) return nullptr;
    return user->wildcardUser;
}

// Whether the DER certificate is the user the entry names: the very certificate for the
// specific form, any certificate it describes for the wildcard form.
bool UserMatches(const pm::UserInfo* user, std::span<const unsigned char> certificate) {
    // The specific form is settled by bytes alone, without parsing the certificate. The wildcard
    // form needs a parsed certificate, so bytes that are not a certificate match no wildcard. This
    // test is about the description only and does not ask who really issued the certificate;
    // RecipientUserMatches adds that.
    if (user == nullptr) return false;
    if (user->choice == pm::UserInfo::alt_specificUser) {
        const std::optional<std::string> named = OctetsOf(user->specificUser);
        // The sizes must be compared first, because std::equal with three iterators reads as many
        // bytes from the named certificate as the other one has.
        return named && named->size() == certificate.size() &&
               std::equal(certificate.begin(), certificate.end(),
                          reinterpret_cast<const unsigned char*>(named->data()));
    }
    const pm::WildCardUser* wildcard = WildcardOf(user);
    if (wildcard == nullptr) return false;
    const X509Owner parsed = Parsed(certificate);
    return parsed != nullptr && WildcardMatches(*wildcard, parsed.get());
}

// This form only views the string's bytes for the duration of the call and copies nothing.
bool UserMatches(const pm::UserInfo* user, const std::string& certificate) {
    return UserMatches(user, std::span(reinterpret_cast<const unsigned char*>(certificate.data()),
                                       certificate.size()));
}

// The DER certificates of the current user's system stores, store after store.
std::vector<std::string> StoredCertificates(std::initializer_list<const char*> stores) {
    // The order of the names is the order of the result, and a certificate held in two stores
    // appears twice. A store that cannot be opened is skipped, so an empty result can mean either
    // empty stores or unavailable ones.
    std::vector<std::string> certificates;
    for (const char* name : stores) {
        const capi::StoreHandle store(CertOpenSystemStore(0, name));
        if (!store) continue;
        // Each call to CertEnumCertificatesInStore releases the context passed in as the previous
        // one, so the loop frees nothing itself. Running until null also releases the last
        // context; leaving the loop early would require freeing the current one. The encoded bytes
        // are copied because they go with the context.
        for (PCCERT_CONTEXT held = CertEnumCertificatesInStore(store.Get(), nullptr);
             held != nullptr; held = CertEnumCertificatesInStore(store.Get(), held)) {
            certificates.emplace_back(reinterpret_cast<const char*>(held->pbCertEncoded),
                                      held->cbCertEncoded);
        }
    }
    return certificates;
}

// The certificates that an entry of a list of certificates that validation trusts (the
// trusted certificates, an OCSP or CAM server's certificates) stands for: the very
// certificate, or, for a wildcard, the certificates of the user's trusted-root and CA stores
// that it describes. A wildcard matches by names only, and anyone can make a certificate with
// any names, so only the stores where the user keeps authorities answer it: a certificate from
// a container or from the address book is never trusted because a name fits.
std::vector<std::string> CertificatesOf(const pm::UserInfo* user) {
    // A certificate named outright is returned as it stands, whether or not a store holds it. Only
    // a wildcard is looked up.
    if (std::optional<std::string> certificate = CertificateOf(user)) return {*certificate};
    std::vector<std::string> described;
    if (WildcardOf(user) == nullptr) return described;
    // The matches can be moved out because the list read from the stores is a temporary that lives
    // just as long as this loop.
    for (std::string& stored : StoredCertificates({"ROOT", "CA"})) {
        if (UserMatches(user, stored)) described.push_back(std::move(stored));
    }
    return described;
}

// The certificates of the list's entries in their order, each once.
std::vector<std::string> CertificatesOf(const pm::Users* users) {
    std::vector<std::string> all;
    for (const pm::Users* entry = users; entry != nullptr; entry = entry->next) {
        for (std::string& certificate : CertificatesOf(entry->element)) {
            // Certificates are the same when their bytes are. If one entry names certificate A and
            // a later wildcard describes A and B, the result is A, B, with A in the place of its
            // first mention. The search is linear for each certificate found.
            if (std::find(all.begin(), all.end(), certificate) == all.end()) {
                all.push_back(std::move(certificate));
            }
        }
    }
    return all;
}

using StoreOwner = std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)>;
using StoreContextOwner = std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)>;
using CertificateStackOwner = std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)>;

// Whether the certificate validates (signatures and validity periods, RFC 5280 §6.1) up to
// one of the user's trusted roots, through the authorities of the user's CA store, with a
// direct issuer named `issuer`. Revocation is not asked: this is about who issued it.
bool ValidatesUnderIssuer(X509* certificate, const ::X509_name_st* issuer) {
    // The two store owners are declared before the verification context, so they are destroyed
    // after it. The context refers to both without owning them, and that order must be kept.
    StoreOwner roots(X509_STORE_new(), &X509_STORE_free);
    CertificateStackOwner authorities(
        sk_X509_new_null(), [](STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); });
    if (roots == nullptr || authorities == nullptr) return false;
    const auto parsedAll = [](const char* store, const auto& take) {
        for (const std::string& held : StoredCertificates({store})) {
            X509Owner parsed =
                Parsed(std::span(reinterpret_cast<const unsigned char*>(held.data()), held.size()));
            if (parsed != nullptr) take(std::move(parsed));
        }
    };
    // X509_STORE_add_cert takes a reference of its own, so the parsed certificate may be released
    // when this callback returns. Certificates added here are the ones a chain may end in.
    parsedAll("ROOT", [&](X509Owner parsed) { X509_STORE_add_cert(roots.get(), parsed.get()); });
    parsedAll("CA", [&](X509Owner parsed) {
        // The stack owns what it holds.
        X509* const held = parsed.release();
        // The push returns the new number of entries, or 0 when it failed. In that case the stack
        // has not taken the certificate, and it must be freed here because its owner has already
        // let it go.
        if (sk_X509_push(authorities.get(), held) <= 0) X509_free(held);
    });
    StoreContextOwner context(X509_STORE_CTX_new(), &X509_STORE_CTX_free);
    // The CA certificates are passed as the untrusted helpers of chain building: they can link the
    // certificate to a root but do not make a chain valid by themselves. X509_verify_cert may
    // return a negative number on error, so the result is compared with 1 and not merely tested
    // for nonzero.
    if (context == nullptr ||
        X509_STORE_CTX_init(context.get(), roots.get(), certificate, authorities.get()) != 1 ||
        X509_verify_cert(context.get()) != 1) {
        return false;
    }
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
    // Position 0 of the chain is the certificate itself and position 1 its direct issuer. For a
    // chain of user, issuing authority and root, the name compared is the issuing authority's, not
    // the root's. A certificate that is itself a trusted root can give a chain of one, which has
    // no position 1 and therefore fails. The chain belongs to the context and is only read here.
    return chain != nullptr && sk_X509_num(chain) >= 2 &&
           X509_NAME_cmp(X509_get_subject_name(sk_X509_value(chain, 1)), issuer) == 0;
}

// Whether the DER certificate of a recipient at hand is the user the entry names: the very
// certificate, or one the wildcard describes that validates up to a trusted issuer of the
// wildcard's issuer name. A name anyone can put in a certificate of their own making is not
// enough to read what the policy keeps for that issuer's users.
bool RecipientUserMatches(const pm::UserInfo* user, const std::string& der) {
    const std::span certificate(reinterpret_cast<const unsigned char*>(der.data()), der.size());
    // The cheap comparison runs first, so the root and CA stores are opened for chain building
    // only when the wildcard already describes the certificate.
    if (!UserMatches(user, certificate)) return false;
    const pm::WildCardUser* wildcard = WildcardOf(user);
    // The very certificate was already compared byte for byte, so the specific form needs no
    // chain.
    if (wildcard == nullptr) return true;
    const X509Owner parsed = Parsed(certificate);
    const NameOwner issuer = NameOf(wildcard->issuer);
    const bool trusted =
        parsed != nullptr && issuer != nullptr && ValidatesUnderIssuer(parsed.get(), issuer.get());
    if (!trusted) {
        QVT_LOG_WARNING(kLogTag,
                        "A recipient of the issuer's name does not validate up to a trusted "
                        "issuer of that name: the issuer rule does not match it");
    }
    return trusted;
}

using IssuerAndSerialOwner =
    std::unique_ptr<PKCS7_ISSUER_AND_SERIAL, decltype(&PKCS7_ISSUER_AND_SERIAL_free)>;

// Whether a recipient of an encryption is a user the wildcard describes. The recipient
// information names a recipient by its issuer and serial number only (RFC 5652 §6.2.1), so:
// a recipient matches a wildcard of its issuer (names compare as X.509 names); a wildcard that
// also gives a subject, a validity or extensions matches only when the recipient's certificate,
// found by that issuer and serial number among the certificates the user's stores hold (own,
// other people's, authorities'), is one it describes. A recipient whose certificate is not
// there does not match: what cannot be seen is not assumed. `stored` holds the stores'
// certificates once a recipient needed them, for the recipients after it.
bool RecipientMatches(const pm::WildCardUser& wildcard, std::span<const unsigned char> named,
                      std::optional<std::vector<std::string>>& stored) {
    // The bytes named hold an issuer name and a serial number in DER, not a certificate. If they
    // or the wildcard's issuer name cannot be read, the recipient does not match.
    const unsigned char* cursor = named.data();
    const IssuerAndSerialOwner recipient(
        d2i_PKCS7_ISSUER_AND_SERIAL(nullptr, &cursor, static_cast<long>(named.size())),
        &PKCS7_ISSUER_AND_SERIAL_free);
    const NameOwner issuer = NameOf(wildcard.issuer);
    if (recipient == nullptr || issuer == nullptr ||
        X509_NAME_cmp(issuer.get(), recipient->issuer) != 0) {
        return false;
    }
    // With nothing but an issuer in the wildcard, the recipient information is enough to decide,
    // and the stores are not opened.
    if (wildcard.subject == nullptr && wildcard.validity == nullptr &&
        wildcard.extensions == nullptr) {
        return true;
    }
    // The list is read on the first recipient that needs it and kept in the caller's variable.
    // With five recipients of the same issuer and a wildcard that gives a subject, the stores are
    // read once and searched up to five times.
    if (!stored) stored = StoredCertificates({"MY", "AddressBook", "CA", "ROOT"});
    for (const std::string& held : *stored) {
        const X509Owner certificate =
            Parsed(std::span(reinterpret_cast<const unsigned char*>(held.data()), held.size()));
        // Issuer and serial number together identify a certificate, so the first one found decides
        // the result in either direction. The search does not go on to a later copy when the
        // wildcard fails to describe this one.
        if (certificate != nullptr &&
            X509_NAME_cmp(X509_get_issuer_name(certificate.get()), recipient->issuer) == 0 &&
            ASN1_INTEGER_cmp(X509_get0_serialNumber(certificate.get()), recipient->serial) == 0) {
            return WildcardMatches(wildcard, certificate.get());
        }
    }
    return false;
}

// Turns a comparison into the answer of a condition check. A condition that does not hold is
// reported by its own code, which keeps it apart from the codes for a check that could not be
// made, such as QVTPE_E_INVALIDARG.
HRESULT Truth(bool value) { return value ? S_OK : QVTPE_S_FALSE; }

// A C heap copy of a text; null when the memory is not there.
char* CopyText(const std::string& text) {
    // One byte more than the text is allocated and copied for the terminating zero. The caller
    // owns the copy and releases it with std::free, as FreeValMechanism does.
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// A C heap copy of the bytes into the blob.
bool CopyBlob(const void* bytes, size_t size, ZUL_DATA_BLOB* blob) {
    // At least one byte is allocated, so a null pointer afterwards means a failed allocation and
    // not empty input. The length is written last: after a failure the blob is left with length 0
    // and a null pointer. Whatever the blob pointed to before is not freed, so it should be empty
    // on entry.
    blob->cbData = 0;
    blob->pbData = static_cast<BYTE*>(std::malloc(size == 0 ? 1 : size));
    if (blob->pbData == nullptr) return false;
    if (size != 0) std::memcpy(blob->pbData, bytes, size);
    blob->cbData = static_cast<DWORD>(size);
    return true;
}

// Whether the container holds an operation of the kind (by the certificate, when given):
// S_OK found, kNotFound, or the search's failure.
HRESULT SearchContainer(IPolicyEvalCore* core, QVT_HANDLE file, LONG kind,
                        const std::string* certificate, bool firstOnly) {
    if (core == nullptr) return QVTPE_E_INVALIDARG;
    // The blob only points into the caller's certificate, which must stay alive and unchanged
    // until the search returns. Without a certificate a null pointer is passed, so the search goes
    // by the kind alone.
    ZUL_DATA_BLOB blob{};
    if (certificate != nullptr) {
        blob.cbData = static_cast<DWORD>(certificate->size());
        blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(certificate->data()));
    }
    return core->FFOpns().FindOperation(file, file, QVTOBJ_FILE, kind,
                                        certificate != nullptr ? &blob : nullptr, false, firstOnly);
}

// "Signed by any" and "encrypted": with a container, whether it holds such an operation.
HRESULT ContainerHolds(IPolicyEvalCore* core, QVT_HANDLE file, LONG kind, bool wanted,
                       LONG relation) {
    // Without a container nothing is held, so the condition is true exactly when it asks for the
    // absence of the operation. This is decided before the relation is looked at.
    if (file == 0) return Truth(!wanted);
    if (relation != kRelationEqual) return QVTPE_S_FALSE;
    // Only S_OK counts as found, and every other result counts as not held. The wanted flag then
    // decides: an operation that was found gives true for wanted and QVTPE_S_FALSE for not wanted,
    // and the other way round when none was found.
    const bool found = SearchContainer(core, file, kind, nullptr, false) == S_OK;
    return Truth(found == wanted);
}

// "Signed by" and "encrypted for": with a container, whether an operation of the kind is by
// (or for) the user, the very certificate or one a wildcard describes (for a recipient, see
// RecipientMatches); without one, true only when the value names no user.
HRESULT ContainerHoldsFor(IPolicyEvalCore* core, QVT_HANDLE file, LONG kind,
                          const pm::UserInfo* user, LONG relation, bool firstOnly) {
    // Here too the missing container is handled before the relation, so a value that names no user
    // is true whatever the relation is.
    if (file == 0) return Truth(user == nullptr);
    if (relation != kRelationEqual) return QVTPE_S_FALSE;
    // The specific form can be searched for by the certificate's own bytes. The wildcard form has
    // no single certificate to hand over, so it takes the path below, in which the search calls
    // back to ask about each party.
    if (const std::optional<std::string> certificate = CertificateOf(user)) {
        return Truth(SearchContainer(core, file, kind, &*certificate, firstOnly) == S_OK);
    }
    const pm::WildCardUser* wildcard = WildcardOf(user);
    if (wildcard == nullptr || core == nullptr) return QVTPE_S_FALSE;
    // The two callbacks answer different questions, because a signer is passed as a certificate
    // while a recipient is passed as an issuer and serial number. They refer to the decoded user
    // entry and to the local list of stored certificates, so the party must not be kept beyond
    // this call.
    OperationParty party;
    party.isSigner = [user](std::span<const BYTE> signer) { return UserMatches(user, signer); };
    std::optional<std::vector<std::string>> stored;
    party.isRecipient = [wildcard, &stored](std::span<const BYTE> named) {
        return RecipientMatches(*wildcard, named, stored);
    };
    return Truth(core->FFOpns().FindOperation(file, file, QVTOBJ_FILE, kind, party, false,
                                              firstOnly) == S_OK);
}

// Compares a text field of the record with a string alternative of the value.
HRESULT CompareText(const com::Bstr& field, const ::asn1rt::qbuf* value, LONG relation) {
    // A field the record does not have equals a value that is absent, whatever the relation. Once
    // the field is there, only equality can hold, and a value that is absent or unreadable gives
    // false. The comparison is by bytes, so case matters.
    if (field.get() == nullptr) return Truth(value == nullptr);
    if (relation != kRelationEqual) return QVTPE_S_FALSE;
    const std::optional<std::string> text = OctetsOf(value);
    return Truth(text && *text == field.Utf8());
}

// Compares a dotted-identifier field of the record with an algorithm alternative.
HRESULT CompareAlgorithm(const com::Bstr& field,
                         const ::asnkit::schema::AuthenticationFramework::AlgoId* value,
                         LONG relation) {
    if (field.get() == nullptr) return Truth(value == nullptr);
    if (relation != kRelationEqual) return QVTPE_S_FALSE;
    if (value == nullptr) return QVTPE_S_FALSE;
    std::string dotted;
    // Only the identifier takes part in the comparison, not the algorithm's parameters. An
    // identifier that cannot be turned into text is returned as an error, so the caller can tell
    // it from an algorithm that differs.
    const HRESULT hr = CQVTOpDet::OidToText(asnkit::Au(value->algorithm), &dotted);
    if (FAILED(hr)) return hr;
    return Truth(dotted == field.Utf8());
}

}  // namespace

// ---- Enforcement writers ------------------------------------------------------------------------

HRESULT CQVTOpDet::ApplyTSDetails(QVT_OP_TIMESTAMP* details, const tsd::TSDetails* value) {
    // A null argument is an error here, whereas ApplySignDetails, ApplyEncrDetails and
    // ApplyValDetails treat it as nothing to do and return S_OK. As in those methods, one call
    // handles the one alternative that the value holds and leaves the record's other fields as
    // they were, so a record is filled by several calls.
    if (details == nullptr || value == nullptr) return E_INVALIDARG;
    switch (value->choice) {
        case tsd::TSDetails::alt_providerName: {
            const std::optional<std::string> name = OctetsOf(value->providerName);
            if (!name) return QVTPE_E_ENCODING;
            details->szProviderName = *name;
            QVT_LOG_TRACE(kLogTag, " TimeStamp privder Name %s", name->c_str());
            break;
        }
        case tsd::TSDetails::alt_tidDetails: {
            if (value->tidDetails == nullptr) return QVTPE_E_ENCODING;
            // The type is optional; when it is absent, the record keeps the number it already had,
            // and that number is what the trace shows.
            if (value->tidDetails->tIDType != nullptr)
                details->nTIDType = *value->tidDetails->tIDType;
            QVT_LOG_TRACE(kLogTag, " TimeStamp TID Type %d", static_cast<int>(details->nTIDType));
            uint32_t length = 0;
            unsigned char* bytes = nullptr;
            // The whole structure, including the type just read, is encoded again, because the
            // record keeps it as DER bytes. The bytes are copied into the record before the
            // encoder's buffer is released at the end of this block.
            if (AU_EncodeObject(AUT_DETAILS_TIDDetails, value->tidDetails, &length, &bytes,
                                nullptr) != AU_SUCCESS) {
                return QVTPE_E_ENCODING;
            }
            const asnkit::AuMemory owned(bytes);
            details->TIDDetails.assign(bytes, bytes + length);
            QVT_LOG_TRACE(kLogTag, "TimeStamp TID");
            break;
        }
        case tsd::TSDetails::alt_tsTemplateData: {
            const std::optional<std::string> data = OctetsOf(value->tsTemplateData);
            if (!data) return QVTPE_E_ENCODING;
            details->TemplateData.assign(data->begin(), data->end());
            QVT_LOG_TRACE(kLogTag, "TimeStamp TemplateData");
            break;
        }
        default:
            break;
    }
    return S_OK;
}

// Each alternative is read into a local text first and assigned only after that worked, so a
// decoding failure leaves the field in question unchanged.
HRESULT CQVTOpDet::ApplySignDetails(QVT_OP_SIGN* details, const sgd::SignDetails* value) {
    if (details == nullptr || value == nullptr) return S_OK;
    // A string alternative as text; QVTPE_E_DECODING when it cannot be read.
    const auto text = [](const ::asn1rt::qbuf* qb, std::string* out) {
        const std::optional<std::string> octets = OctetsOf(qb);
        if (!octets) return QVTPE_E_DECODING;
        *out = *octets;
        return S_OK;
    };
    std::string read;
    switch (value->choice) {
        case sgd::SignDetails::alt_providerName:
            if (FAILED(text(value->providerName, &read))) return QVTPE_E_DECODING;
            details->bstrProvName = com::Bstr::FromUtf8(read);
            break;
        case sgd::SignDetails::alt_hashAlgo: {
            if (value->hashAlgo == nullptr) return QVTPE_E_DECODING;
            const HRESULT hr = OidToText(asnkit::Au(value->hashAlgo->algorithm), &read);
            if (FAILED(hr)) return hr;
            details->bstrHashAlgo = com::Bstr::FromUtf8(read);
            break;
        }
        case sgd::SignDetails::alt_user:
            // Only the specific form names a certificate to sign with; a wildcard enforces none.
            if (const std::optional<std::string> certificate = CertificateOf(value->user)) {
                // The certificate is binary, so it is stored by its length through FromBytes and
                // not converted as text. CheckSignCondition reads it back the same way, through
                // Bytes.
                details->bstrCert = com::Bstr::FromBytes(certificate->data(), certificate->size());
            }
            break;
        case sgd::SignDetails::alt_preText:
            if (FAILED(text(value->preText, &read))) return QVTPE_E_DECODING;
            details->szPreText = read;
            break;
        case sgd::SignDetails::alt_postText:
            if (FAILED(text(value->postText, &read))) return QVTPE_E_DECODING;
            details->szPostText = read;
            break;
        case sgd::SignDetails::alt_includeTime:
            // The decoded flag may be any nonzero number; the comparison stores exactly 1 or 0.
            // The three display flags further down are stored likewise.
            details->pbIncludeTime = static_cast<BYTE>(value->includeTime != 0);
            break;
        case sgd::SignDetails::alt_bitmap:
            // The kind is set only together with a picture. A bitmap value without a file leaves
            // both fields of the record as they were.
            if (value->bitmap != nullptr && value->bitmap->bitmapFile != nullptr) {
                if (FAILED(text(value->bitmap->bitmapFile, &read))) return QVTPE_E_DECODING;
                details->bstrBitmap = com::Bstr::FromBytes(read.data(), read.size());
                details->pnBitmapKind = value->bitmap->liveBitmap;
            }
            break;
        case sgd::SignDetails::alt_reasonsToSign: {
            // An entry that cannot be read stays an empty text in its place.
            std::vector<std::string> reasons;
            // The texts are collected apart and then replace the record's list, so a second value
            // of this kind does not add to the first. Keeping a place for an unreadable entry
            // preserves the positions: if the second of three cannot be read, the third is still
            // at index 2.
            for (const sgd::ReasonsToSign* entry = value->reasonsToSign; entry != nullptr;
                 entry = entry->next) {
                reasons.push_back(OctetsOf(entry->element).value_or(std::string()));
            }
            details->ppszReasons = std::move(reasons);
            break;
        }
        case sgd::SignDetails::alt_doNotShowLocation:
            details->bNotShowLocation = static_cast<BYTE>(value->doNotShowLocation != 0);
            break;
        case sgd::SignDetails::alt_doNotShowComments:
            details->bNotShowComments = static_cast<BYTE>(value->doNotShowComments != 0);
            break;
        case sgd::SignDetails::alt_doNotShowReasonsToSign:
            details->bNotShowReasonToSign = static_cast<BYTE>(value->doNotShowReasonsToSign != 0);
            break;
        case sgd::SignDetails::alt_secFrk:
            // This alternative is held by pointer, unlike the flags above, so it must be tested
            // before it is read.
            if (value->secFrk == nullptr) return QVTPE_E_DECODING;
            details->nSecFrk = *value->secFrk;
            QVT_LOG_TRACE(kLogTag, "Security framework %d", static_cast<int>(details->nSecFrk));
            break;
        case sgd::SignDetails::alt_credServerURL:
            if (FAILED(text(value->credServerURL, &read))) return QVTPE_E_DECODING;
            details->bstrCredServerURL = com::Bstr::FromUtf8(read);
            QVT_LOG_TRACE(kLogTag, "Credential Server URL %s", read.c_str());
            break;
        default:  // signOver, signedByAny, signedBy, signingTime: conditions only
            break;
    }
    return S_OK;
}

// Works like ApplySignDetails with one difference that matters when several values are applied:
// recipients accumulate, while the other fields are overwritten by the latest value.
HRESULT CQVTOpDet::ApplyEncrDetails(QVT_OP_ENCRYPT* details, const end::EncrDetails* value) {
    if (details == nullptr || value == nullptr) return S_OK;
    switch (value->choice) {
        case end::EncrDetails::alt_providerName: {
            const std::optional<std::string> name = OctetsOf(value->providerName);
            if (!name) return QVTPE_E_DECODING;
            details->bstrProvName = com::Bstr::FromUtf8(*name);
            break;
        }
        case end::EncrDetails::alt_encrAlgo: {
            if (value->encrAlgo == nullptr) return QVTPE_E_DECODING;
            std::string dotted;
            const HRESULT hr = OidToText(asnkit::Au(value->encrAlgo->algorithm), &dotted);
            if (FAILED(hr)) return hr;
            details->bstrEncrAlgo = com::Bstr::FromUtf8(dotted);
            break;
        }
        case end::EncrDetails::alt_user:
            // Only the specific form names a recipient to add; a wildcard adds none (it would add
            // everyone whose certificate carries the names).
            if (const std::optional<std::string> certificate = CertificateOf(value->user)) {
                // Recipients are appended in the order the values are applied, and this method
                // does not look for one that is already in the list.
                details->pbstrRecipientCerts.push_back(
                    com::Bstr::FromBytes(certificate->data(), certificate->size()));
            }
            break;
        case end::EncrDetails::alt_encrKeyLength:
            details->nKeyLength = value->encrKeyLength;
            break;
        case end::EncrDetails::alt_secFrk:
            if (value->secFrk == nullptr) return QVTPE_E_DECODING;
            details->nSecFrk = *value->secFrk;
            QVT_LOG_TRACE(kLogTag, "Security framework %d", static_cast<int>(details->nSecFrk));
            break;
        case end::EncrDetails::alt_credServerURL: {
            const std::optional<std::string> url = OctetsOf(value->credServerURL);
            if (!url) return QVTPE_E_DECODING;
            details->bstrCredServerURL = com::Bstr::FromUtf8(*url);
            QVT_LOG_TRACE(kLogTag, "Credential Server URL %s", url->c_str());
            break;
        }
        default:  // encrypted, encryptedFor: conditions only
            break;
    }
    return S_OK;
}

// The value is not const because the mechanism list is taken out of it. After such a call the
// value must not be used as a source for that list again.
HRESULT CQVTOpDet::ApplyValDetails(QVT_OP_VALCERT* details, vd::ValDetails* value,
                                   PolicySignerTrust* signerTrust) {
    if (details == nullptr || value == nullptr) return S_OK;
    // These three alternatives decide whom validation relies on, so they need a policy signer with
    // authority. The on-line setting, the storing of responses and the warning are applied without
    // that question.
    const bool namesTrust = value->choice == vd::ValDetails::alt_valProvider ||
                            value->choice == vd::ValDetails::alt_valMechanismList ||
                            value->choice == vd::ValDetails::alt_trustedCerts;
    // The authority is asked for only when the value needs it, because the second operand is not
    // evaluated otherwise.
    if (namesTrust && !IsPolicySignerAuthority(signerTrust)) {
        QVT_LOG_WARNING(kLogTag,
                        "The policy's signer is not one of the user's trusted roots: its "
                        "validation provider, mechanisms and trusted certificates are not used");
        // Ignoring the value is not a failure: the call returns S_OK so that evaluation can go on,
        // and this flag records in the details that something was left out.
        details->bPolicyTrustNotUsed = 1;
        return S_OK;
    }
    switch (value->choice) {
        case vd::ValDetails::alt_onLineValSettings: {
            const vd::OnLineSettings* settings = value->onLineValSettings;
            if (settings == nullptr) return QVTPE_E_DECODING;
            // A plain yes or no becomes 1 or 0. When neither alternative is present, the record
            // keeps its earlier setting.
            if (settings->choice == vd::OnLineSettings::alt_doOnLineValidation) {
                details->pnOnLine = settings->doOnLineValidation != 0 ? 1 : 0;
            } else if (settings->choice == vd::OnLineSettings::alt_doOnLineValSettings &&
                       settings->doOnLineValSettings != nullptr) {
                // The enumerated settings: never (0), always (2), else when required.
                const int32_t type = *settings->doOnLineValSettings;
                // The policy's numbers and the record's numbers differ for the same meaning, so
                // they cannot be copied across: policy 2 (always) becomes 1, and policy 1 becomes
                // 2, the number that kOnLineIfRequired also has.
                details->pnOnLine = type == 0 ? 0 : type == 2 ? 1 : 2;
            }
            break;
        }
        case vd::ValDetails::alt_storeValResponse:
            details->pbStoreResponse = static_cast<BYTE>(value->storeValResponse != 0);
            break;
        case vd::ValDetails::alt_valProvider: {
            const std::optional<std::string> provider = OctetsOf(value->valProvider);
            if (!provider) return QVTPE_E_DECODING;
            details->bstrValProvider = com::Bstr::FromUtf8(*provider);
            break;
        }
        case vd::ValDetails::alt_valMechanismList:
            // The record takes the decoded list over; the value no longer holds it.
            details->pValMechanisms.reset(value->valMechanismList);
            // Clearing the pointer leaves the list with a single owner. If it stayed, the record
            // and the decoded value would both refer to the same memory and it could be released
            // twice.
            value->valMechanismList = nullptr;
            break;
        case vd::ValDetails::alt_trustedCerts: {
            std::vector<Bytes> certificates;
            // Wildcards are resolved now, against the stores as they are at this moment, so the
            // record receives actual certificates and no descriptions. A wildcard that describes
            // nothing adds nothing, and even an empty result replaces what the record had.
            for (const std::string& certificate : CertificatesOf(value->trustedCerts)) {
                certificates.emplace_back(certificate.begin(), certificate.end());
            }
            details->pTrustedCerts = std::move(certificates);
            break;
        }
        case vd::ValDetails::alt_warningInfo: {
            const vd::ValWarningInfo* warning = value->warningInfo;
            if (warning == nullptr) return QVTPE_E_DECODING;
            // The message is optional and an empty one does not replace the record's text, while
            // the flag below is set in both cases. An unreadable message returns before the flag
            // is touched.
            if (warning->message != nullptr) {
                const std::optional<std::string> message = OctetsOf(warning->message);
                if (!message) return QVTPE_E_DECODING;
                if (!message->empty()) details->szWarningText = *message;
            }
            details->pbShowWarning = static_cast<BYTE>(warning->showWarning != 0);
            break;
        }
        default:
            break;
    }
    return S_OK;
}

// ---- Condition checks ---------------------------------------------------------------------------

HRESULT CQVTOpDet::CheckSignCondition(QVT_HANDLE hQVTFile, const QVT_OP_SIGN* details,
                                      const sgd::SignDetails* value, LONG relation) {
    if (details == nullptr) return QVTPE_E_INVALIDARG;
    // A value with no alternative chosen places no condition, so it holds. An alternative that has
    // no test in the switch is the opposite case and gives false.
    if (value == nullptr || value->choice == 0) return S_OK;
    switch (value->choice) {
        case sgd::SignDetails::alt_providerName:
            return CompareText(details->bstrProvName, value->providerName, relation);
        case sgd::SignDetails::alt_hashAlgo:
            return CompareAlgorithm(details->bstrHashAlgo, value->hashAlgo, relation);
        case sgd::SignDetails::alt_user: {
            // A record without a certificate can only equal a value that names no user. This comes
            // before the relation, in the same order as in CompareText.
            if (details->bstrCert.get() == nullptr) return Truth(value->user == nullptr);
            if (relation != kRelationEqual) return QVTPE_S_FALSE;
            return Truth(UserMatches(value->user, details->bstrCert.Bytes()));
        }
        case sgd::SignDetails::alt_signedByAny:
            return ContainerHolds(core_, hQVTFile, QVTOp_Signature, value->signedByAny != 0,
                                  relation);
        case sgd::SignDetails::alt_signedBy:
            return ContainerHoldsFor(core_, hQVTFile, QVTOp_Signature, value->signedBy, relation,
                                     true);
        default:
            return QVTPE_S_FALSE;
    }
}

HRESULT CQVTOpDet::CheckEncrCondition(QVT_HANDLE hQVTFile, const QVT_OP_ENCRYPT* details,
                                      const end::EncrDetails* value, LONG relation) {
    if (details == nullptr) return QVTPE_E_INVALIDARG;
    // The same convention as in CheckSignCondition: without a value, or without a chosen
    // alternative, there is nothing that could fail.
    if (value == nullptr || value->choice == 0) return S_OK;
    switch (value->choice) {
        case end::EncrDetails::alt_providerName:
            return CompareText(details->bstrProvName, value->providerName, relation);
        case end::EncrDetails::alt_encrAlgo:
            return CompareAlgorithm(details->bstrEncrAlgo, value->encrAlgo, relation);
        case end::EncrDetails::alt_user: {
            // An empty recipient list corresponds to a value that names no user. Otherwise one
            // matching recipient is enough, and the loop stops at the first.
            if (details->pbstrRecipientCerts.empty()) return Truth(value->user == nullptr);
            if (relation != kRelationEqual) return QVTPE_S_FALSE;
            for (const com::Bstr& recipient : details->pbstrRecipientCerts) {
                // RecipientUserMatches is used here and not UserMatches, so a wildcard also
                // requires a chain to a trusted root. Entries without content are passed over.
                if (recipient.get() != nullptr &&
                    RecipientUserMatches(value->user, recipient.Bytes())) {
                    return S_OK;
                }
            }
            return QVTPE_S_FALSE;
        }
        case end::EncrDetails::alt_encrypted:
            return ContainerHolds(core_, hQVTFile, QVTOp_Encryption, value->encrypted != 0,
                                  relation);
        case end::EncrDetails::alt_encryptedFor:
            // Any encryption of the container may be the one for the certificate.
            return ContainerHoldsFor(core_, hQVTFile, QVTOp_Encryption, value->encryptedFor,
                                     relation, false);
        case end::EncrDetails::alt_encrKeyLength:
            // The key length is the one alternative here that has an order, so less and greater
            // have a meaning. The record stands on the left: a record with 128 against a policy
            // value of 256 is true for less and false for greater and equal. Any other relation is
            // treated as equal.
            switch (relation) {
                case kRelationLess:
                    return Truth(details->nKeyLength < value->encrKeyLength);
                case kRelationGreater:
                    return Truth(details->nKeyLength > value->encrKeyLength);
                default:
                    return Truth(details->nKeyLength == value->encrKeyLength);
            }
        default:
            return QVTPE_S_FALSE;
    }
}

// ---- Validation mechanisms --------------------------------------------------------------------

HRESULT CQVTOpDet::GetValMechanismFromPolicy(st_VQ_VAL_MECHANISM* mechanism,
                                             const vd::ValMechanism* from) {
    // Fills a mechanism that the caller provides, ideally zeroed, since an earlier servers pointer
    // is overwritten without being freed. On success the caller owns the server list and releases
    // it with FreeValMechanism; on failure this method has already released what it allocated.
    if (mechanism == nullptr || from == nullptr || from->valMechanism == nullptr) {
        return QVTPE_E_INVALIDARG;
    }
    switch (*from->valMechanism) {
        case 0:
            mechanism->valMechanism = VQ_OCSP;
            break;
        case 1:
            mechanism->valMechanism = VQ_CRL;
            break;
        case 2:
            mechanism->valMechanism = VQ_CAM;
            QVT_LOG_TRACE(kLogTag, "Validation mechanism CAM");
            break;
        default:
            return QVTPE_E_INVALIDARG;
    }
    // The entries are counted first because the servers are stored in one array of fixed size.
    size_t count = 0;
    for (const vd::Servers* entry = from->servers; entry != nullptr; entry = entry->next) ++count;
    // Zeroed memory is essential to the cleanup: FreeValMechanism frees each pointer it finds, and
    // those not filled yet must be null.
    auto* list = static_cast<st_VQ_SERVER_LIST*>(std::calloc(1, sizeof(st_VQ_SERVER_LIST)));
    if (list == nullptr) return QVTPE_E_OUTOFMEMORY;
    mechanism->servers = list;
    // With no servers the array stays null and the size is 0. Asking calloc for zero elements may
    // return null as well, which would look like a lack of memory.
    if (count != 0) {
        list->serverList = static_cast<st_VQ_SERVER*>(std::calloc(count, sizeof(st_VQ_SERVER)));
        if (list->serverList == nullptr) {
            FreeValMechanism(mechanism);
            return QVTPE_E_OUTOFMEMORY;
        }
    }
    // The full size is set before the servers are filled, so that a failure halfway releases the
    // ones already done. The rest are still zero, and freeing their null pointers has no effect.
    list->sizeOfList = static_cast<LONG>(count);

    HRESULT hr = S_OK;
    st_VQ_SERVER* server = list->serverList;
    // The server pointer advances with the list even when an entry is skipped, so positions in the
    // array follow the policy. If the second of three entries is empty, slots 0 and 2 are filled,
    // slot 1 stays zero and the size is still 3.
    for (const vd::Servers* entry = from->servers; entry != nullptr && SUCCEEDED(hr);
         entry = entry->next, ++server) {
        const vd::IssuerAndServerURL* choice = entry->element;
        if (choice == nullptr) continue;
        // Both alternatives begin with the issuer, the URL and the certificates.
        const ::asnkit::schema::InformationFramework::Name* issuer = nullptr;
        const ::asn1rt::qbuf* url = nullptr;
        const pm::Users* certificates = nullptr;
        const vd::ServerParams2* full = nullptr;
        // The older alternative provides only the three common parts. For it, full stays null,
        // which is what skips the name, port and user identifier below.
        if (choice->choice == vd::IssuerAndServerURL::alt_oldVal && choice->oldVal != nullptr) {
            issuer = choice->oldVal->issuer;
            url = choice->oldVal->serverURL;
            certificates = choice->oldVal->serverCerts;
        } else if (choice->choice == vd::IssuerAndServerURL::alt_val && choice->val != nullptr) {
            full = choice->val;
            issuer = full->issuer;
            url = full->serverURL;
            certificates = full->serverCerts;
        } else {
            continue;
        }
        // A text copy into a field; false when it cannot be read or made.
        const auto copyText = [&hr](const ::asn1rt::qbuf* qb, LPSTR* field) {
            // The cause of a failure goes into hr, and the false result tells the caller to leave
            // the loop. A null string counts as unreadable here, so optional texts are tested
            // before this is called.
            const std::optional<std::string> text = OctetsOf(qb);
            if (!text) {
                hr = QVTPE_E_ENCODING;
                return false;
            }
            *field = CopyText(*text);
            if (*field == nullptr) hr = QVTPE_E_OUTOFMEMORY;
            return *field != nullptr;
        };
        if (issuer != nullptr) {
            uint32_t length = 0;
            unsigned char* bytes = nullptr;
            if (AU_EncodeObject(AUT_X501_Name, issuer, &length, &bytes, nullptr) != AU_SUCCESS) {
                hr = QVTPE_E_ENCODING;
                break;
            }
            const asnkit::AuMemory owned(bytes);
            if (!CopyBlob(bytes, length, &server->IssuerDN)) {
                hr = QVTPE_E_OUTOFMEMORY;
                break;
            }
        }
        // Leaving the loop here is enough, because hr already holds the failure and the cleanup
        // after the loop depends on it.
        if (url != nullptr && !copyText(url, &server->lpszServerURL)) break;
        if (full != nullptr) {
            if (full->serverName != nullptr) {
                if (!copyText(full->serverName, &server->lpszServerName)) break;
                QVT_LOG_TRACE(kLogTag, "%s servername", server->lpszServerName);
            }
            if (full->serverPortNo != nullptr) {
                // The port has memory of its own so that a null pointer can stand for a port that
                // was not given, which a plain number could not express.
                server->portNo = static_cast<LONG*>(std::malloc(sizeof(LONG)));
                if (server->portNo == nullptr) {
                    hr = QVTPE_E_OUTOFMEMORY;
                    break;
                }
                *server->portNo = *full->serverPortNo;
                QVT_LOG_TRACE(kLogTag, "%d port no", static_cast<int>(*server->portNo));
            }
            QVT_LOG_TRACE(kLogTag, "filling UserID ");
            if (full->userId != nullptr) {
                if (!copyText(full->userId, &server->userId)) break;
                QVT_LOG_TRACE(kLogTag, "CAM UserID %s", server->userId);
            } else {
                QVT_LOG_TRACE(kLogTag, "UserID not present");
            }
        }
        // Server certificates are resolved like the trusted certificates: named ones as they are,
        // wildcards from the root and CA stores, duplicates dropped. If nothing results, the list
        // pointer stays null with size 0.
        const std::vector<std::string> listed = CertificatesOf(certificates);
        if (!listed.empty()) {
            auto* blobs =
                static_cast<ZUL_DATA_BLOB*>(std::calloc(listed.size(), sizeof(ZUL_DATA_BLOB)));
            if (blobs == nullptr) {
                hr = QVTPE_E_OUTOFMEMORY;
                break;
            }
            server->serverCerts.pListOfBlob = blobs;
            for (const std::string& certificate : listed) {
                // The size serves as the index of the next free blob and grows only after a copy
                // succeeded. During a failure it therefore counts exactly the finished copies,
                // which is what FreeValMechanism goes by.
                if (!CopyBlob(certificate.data(), certificate.size(),
                              &blobs[server->serverCerts.dwSizeOfList])) {
                    hr = QVTPE_E_OUTOFMEMORY;
                    // This leaves only the inner loop. The outer one ends because its condition
                    // also tests hr.
                    break;
                }
                ++server->serverCerts.dwSizeOfList;
            }
        }
    }
    // Failures from inside the loop meet here, so the partly built list is released in one place
    // and the caller receives a null servers pointer.
    if (FAILED(hr)) FreeValMechanism(mechanism);
    return hr;
}

HRESULT CQVTOpDet::GetValMechanismsFromPolicy(st_VQ_VAL_MECHANISM** mechanisms, LONG* count,
                                              const vd::ValMechanisms* list) {
    if (mechanisms == nullptr || count == nullptr) return QVTPE_E_INVALIDARG;
    *mechanisms = nullptr;
    *count = 0;
    // The outputs are already null and 0 at this point, so an empty list is a success with nothing
    // to free, and a failure further down leaves nothing behind for the caller.
    LONG total = 0;
    for (const vd::ValMechanisms* entry = list; entry != nullptr; entry = entry->next) ++total;
    if (total == 0) return S_OK;
    auto* made = static_cast<st_VQ_VAL_MECHANISM*>(
        std::calloc(static_cast<size_t>(total), sizeof(st_VQ_VAL_MECHANISM)));
    if (made == nullptr) return QVTPE_E_OUTOFMEMORY;
    LONG converted = 0;
    HRESULT hr = S_OK;
    // The counter rises only after a conversion succeeded. If the second of three fails, it is 1:
    // the failed one has cleaned up after itself, and only the first has to be released along with
    // the array.
    for (const vd::ValMechanisms* entry = list; entry != nullptr; entry = entry->next) {
        hr = GetValMechanismFromPolicy(&made[converted], entry->element);
        if (FAILED(hr)) break;
        ++converted;
    }
    if (converted != total) {
        FreeValMechanisms(made, converted);
        return FAILED(hr) ? hr : QVTPE_E_INVALIDARG;
    }
    *mechanisms = made;
    *count = total;
    return S_OK;
}

// Accepts a mechanism in any stage of being filled, since std::free ignores null pointers and the
// two array pointers are tested before they are indexed. Inner memory goes first, then the arrays
// that lead to it.
void CQVTOpDet::FreeValMechanism(st_VQ_VAL_MECHANISM* mechanism) {
    if (mechanism == nullptr || mechanism->servers == nullptr) return;
    st_VQ_SERVER_LIST* list = mechanism->servers;
    for (LONG i = 0; list->serverList != nullptr && i < list->sizeOfList; ++i) {
        st_VQ_SERVER& server = list->serverList[i];
        std::free(server.IssuerDN.pbData);
        std::free(server.lpszServerURL);
        for (DWORD c = 0;
             server.serverCerts.pListOfBlob != nullptr && c < server.serverCerts.dwSizeOfList;
             ++c) {
            std::free(server.serverCerts.pListOfBlob[c].pbData);
        }
        std::free(server.serverCerts.pListOfBlob);
        std::free(server.lpszServerName);
        std::free(server.portNo);
        std::free(server.userId);
        std::free(server.signOCSPRequest);
    }
    std::free(list->serverList);
    std::free(list);
    // With the pointer cleared, a second call on the same mechanism returns at once.
    mechanism->servers = nullptr;
}

// The count must not exceed the number of entries that were initialized, since each one is looked
// into. The array itself is freed too, so it must come from the C heap, as
// GetValMechanismsFromPolicy makes it.
void CQVTOpDet::FreeValMechanisms(st_VQ_VAL_MECHANISM* mechanisms, LONG count) {
    if (mechanisms == nullptr) return;
    for (LONG i = 0; i < count; ++i) FreeValMechanism(&mechanisms[i]);
    std::free(mechanisms);
}

// ---- The policy signer's certificate ----------------------------------------------------------

HRESULT CQVTOpDet::ValidatePolicySignerCert(const ZUL_DATA_BLOB* signature, DWORD* status,
                                            BYTE bSilent, QVT_HANDLE hQVTFile) {
    if (signature == nullptr || signature->cbData == 0 || signature->pbData == nullptr ||
        status == nullptr) {
        return QVTPE_E_INVALIDARG;
    }
    *status = 0;
    // Once the instances are created, each way out of the method has to release them, and the
    // certificate has to be given back before that.
    facades::CUnionWbUtil wbUtil;
    HRESULT hr = wbUtil.CreateInstances();
    if (FAILED(hr)) return hr;
    // Only the blob's length and pointer are copied, because the call takes a blob that is not
    // const. The signature bytes are still the caller's.
    ZUL_DATA_BLOB signatureCopy = *signature;
    ZUL_DATA_BLOB certificate{};
    hr = wbUtil.GetSignerCertFromSignature(&signatureCopy, nullptr, 0, &certificate);
    if (FAILED(hr)) {
        wbUtil.Release();
        return hr;
    }

    // The name comparison is a quick filter and proves nothing alone; the second test checks the
    // signature and the root store. When both hold, hr still carries the success of the extraction
    // and no validation runs.
    if (GetAUCertInfo(certificate) && IsTrustedSelfSignedRoot(certificate)) {
        // A trusted root signed the policy itself: nothing to validate.
        *status = kStatusAccepted;
    } else if (hQVTFile != 0 && core_ != nullptr) {
        // With a container at hand the certificate goes through the same validation as an
        // operation of its own, in a request with a single record. The record points at the local
        // certificate, and its status is prepared before the call because the result is read from
        // it afterwards.
        CQVTPERequest request;
        request.bSilent = bSilent;
        request.hQVTFile = hQVTFile;
        request.eOperation = QVTOp_ValidateCert;
        QVT_OP_INFO& record = request.Append(QVTOp_ValidateCert);
        QVT_OP_VALCERT& validation = record.ValCert();
        validation.pCert = &certificate;
        validation.OwnStatus();
        validation.pnOnLine = kOnLineIfRequired;
        validation.Strategy.bRetRespDetails = 1;
        hr = core_->PerformValidateCert(record, request);
        *status = validation.pStatus->dwStatus;
        // The responses are not kept; the CRL copies they name go with them.
        core_->FreeValStatus(*validation.pStatus);
        // The record only borrowed the certificate, which is freed separately below, so the
        // reference is taken out before the request is destroyed.
        validation.pCert = nullptr;
    } else {
        // Without a container or a core the validation component is called directly. If it cannot
        // be created, the status remains 0 and the creation error is returned.
        com::ComPtr<ICertValidation> validator;
        hr = CoCreateInstance(CLSID_CertValidation, nullptr, CLSCTX_INPROC_SERVER,
                              IID_ICertValidation, reinterpret_cast<void**>(&validator));
        if (SUCCEEDED(hr)) {
            CString progress;
            progress.LoadString(texts::kValidatingSigner);
            // The interface takes the text by a pointer that is not const, so it receives a local
            // copy, which has to live until the validation returns.
            std::string progressText(static_cast<const char*>(progress));
            st_VQ_VAL_UI ui{bSilent, progressText.data(), nullptr, nullptr};
            hr = validator->eWardenValidateCertificate(&certificate, nullptr, kOnLineIfRequired,
                                                       nullptr, nullptr, nullptr, &ui, 0, nullptr,
                                                       0, nullptr, status);
        }
    }
    // The certificate was allocated by the utility object and is returned to it and not to
    // std::free. The three branches above meet here, so it is released once whichever was taken.
    wbUtil.VqWBUtilFree(eByteArr, reinterpret_cast<LPSTR>(certificate.pbData));
    wbUtil.Release();
    return hr;
}

// Applies the same two tests as the shortcut in ValidatePolicySignerCert but never starts a
// validation. A signature that is empty or yields no certificate gives false, so a caller cannot
// tell such a failure from a signer that is no root.
bool CQVTOpDet::IsPolicySignerARoot(const ZUL_DATA_BLOB& signature) {
    if (signature.cbData == 0 || signature.pbData == nullptr) return false;
    facades::CUnionWbUtil wbUtil;
    if (FAILED(wbUtil.CreateInstances())) return false;
    ZUL_DATA_BLOB signatureCopy = signature;
    ZUL_DATA_BLOB certificate{};
    bool root = false;
    if (SUCCEEDED(wbUtil.GetSignerCertFromSignature(&signatureCopy, nullptr, 0, &certificate))) {
        root = GetAUCertInfo(certificate) && IsTrustedSelfSignedRoot(certificate);
        wbUtil.VqWBUtilFree(eByteArr, reinterpret_cast<LPSTR>(certificate.pbData));
    }
    wbUtil.Release();
    return root;
}

// Despite its name this answers whether the issuer and subject texts are equal, ignoring case:
// "CN=Root" and "cn=root" count as equal. It does not look at the signature, so its callers
// combine it with IsTrustedSelfSignedRoot.
bool CQVTOpDet::GetAUCertInfo(const ZUL_DATA_BLOB& certificate) {
    AU_CERT_INFO info{};
    const AU_BLOB blob{certificate.cbData, certificate.pbData};
    if (AU_CertInfo(&blob, &info) != AU_SUCCESS) {
        QVT_LOG_TRACE(kLogTag, "AUCert Info failed");
        return false;
    }
    // The answer is worked out before the information is released, because the two texts belong to
    // it.
    const bool selfSigned = info.issuer != nullptr && info.subject != nullptr &&
                            strcasecmp(info.issuer, info.subject) == 0;
    asnkit::ReleaseCertInfo(&info);
    return selfSigned;
}

// Three things must hold: the bytes are one complete certificate, its signature verifies with its
// own key, and the user's root store contains it.
bool CQVTOpDet::IsTrustedSelfSignedRoot(const ZUL_DATA_BLOB& certificate) {
    if (certificate.pbData == nullptr || certificate.cbData == 0) return false;
    const unsigned char* cursor = certificate.pbData;
    const std::unique_ptr<X509, decltype(&X509_free)> parsed(
        d2i_X509(nullptr, &cursor, static_cast<long>(certificate.cbData)), &X509_free);
    // After parsing, the cursor must stand exactly at the end of the blob, so a certificate
    // followed by further bytes is refused.
    if (!parsed || cursor != certificate.pbData + certificate.cbData) return false;
    EVP_PKEY* key = X509_get0_pubkey(parsed.get());
    // X509_verify returns 0 for a wrong signature and a negative number for an error, so only 1
    // passes. The key is borrowed from the parsed certificate and is not freed.
    if (key == nullptr || X509_verify(parsed.get(), key) != 1) {
        QVT_LOG_WARNING(kLogTag, "Policy signer's certificate does not verify with its own key");
        return false;
    }
    const capi::CertificateHandle context(
        CertCreateCertificateContext(X509_ASN_ENCODING, certificate.pbData, certificate.cbData));
    const capi::StoreHandle roots(CertOpenSystemStore(0, "ROOT"));
    if (!context || !roots) return false;
    // The search is for this very certificate and not for its name. A self-signed certificate that
    // copies a root's names but has a different key is therefore not found.
    const capi::CertificateHandle found(CertFindCertificateInStore(
        roots.Get(), X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, context.Get(), nullptr));
    if (!found) {
        QVT_LOG_WARNING(kLogTag, "Policy signer's self-signed certificate is not a trusted root");
        return false;
    }
    return true;
}

// ---- Utilities ----------------------------------------------------------------------------------

HRESULT CQVTOpDet::OidToText(const ::OID* oid, std::string* text) {
    if (oid == nullptr || text == nullptr) return QVTPE_E_INVALIDARG;
    std::string dotted;
    for (int32_t i = 0; i < oid->count; ++i) {
        if (i != 0) dotted += '.';
        dotted += std::to_string(oid->arcs[i]);
        if (dotted.size() >= kOidTextLimit) return QVTPE_E_OUTOFMEMORY;
    }
    *text = std::move(dotted);
    return S_OK;
}

HRESULT CQVTOpDet::CompareDigestedData(const ZUL_DATA_BLOB* first, const ZUL_DATA_BLOB* second,
                                       bool* equal) {
    if (equal == nullptr) return QVTPE_E_INVALIDARG;
    // A blob counts as empty when it is null, has no length or has no data. Two empty blobs are
    // equal and an empty one differs from a filled one; neither case is decoded.
    const auto empty = [](const ZUL_DATA_BLOB* blob) {
        return blob == nullptr || blob->cbData == 0 || blob->pbData == nullptr;
    };
    if (empty(first) || empty(second)) {
        *equal = empty(first) && empty(second);
        return S_OK;
    }
    using Digested = asnkit::Decoded<cms::DigestedData, AUT_PKCS_7_DigestedDataCI>;
    Digested a;
    Digested b;
    // Both blobs are decoded before anything is compared, and the output is not written if either
    // fails. The comparison then concerns only the digest octets inside, so differences elsewhere
    // in the two structures do not affect the answer.
    if (asnkit::DecodeInto({first->pbData, first->cbData}, nullptr, &a) != AU_SUCCESS ||
        asnkit::DecodeInto({second->pbData, second->cbData}, nullptr, &b) != AU_SUCCESS) {
        return QVTPE_E_DECODING;
    }
    const std::optional<std::string> digestA = OctetsOf(a->digest);
    const std::optional<std::string> digestB = OctetsOf(b->digest);
    if (!digestA || !digestB) return QVTPE_E_ENCODING;
    *equal = *digestA == *digestB;
    return S_OK;
}

// Meant for blobs whose data is on the C heap, such as those from CopyBlob. The blob structure
// itself is not freed, and because it is reset, a repeated call has no effect.
void CQVTOpDet::ReleaseBlobData(ZUL_DATA_BLOB* blob) {
    if (blob == nullptr) return;
    std::free(blob->pbData);
    blob->pbData = nullptr;
    blob->cbData = 0;
}

void CQVTOpDet::TmToSystemTime(SYSTEMTIME* time, const std::tm* calendar) {
    if (time == nullptr || calendar == nullptr) return;
    // The C calendar counts years from 1900 and months from 0, while SYSTEMTIME uses the full year
    // and months from 1: tm_year 125 and tm_mon 0 become 2025 and 1. The day of the week and the
    // milliseconds are not written and keep what the caller put there.
    time->wYear = static_cast<WORD>(calendar->tm_year + 1900);
    time->wMonth = static_cast<WORD>(calendar->tm_mon + 1);
    time->wDay = static_cast<WORD>(calendar->tm_mday);
    time->wHour = static_cast<WORD>(calendar->tm_hour);
    time->wMinute = static_cast<WORD>(calendar->tm_min);
    time->wSecond = static_cast<WORD>(calendar->tm_sec);
}

}  // namespace qvt::polenf
