// What the certificate, name and signature exports share: the decoded certificate behind
// an AU certificate context, owners for the library's allocations, and the readers of
// octet buffers and validity times.
//
// Callers hold the library lock around anything that touches the ASN.1 runtime.
#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "asn1codec/owners.h"
#include "asn1rt/runtime.h"
#include "asnkit/asnkit.h"
#include "asnkit_schema/AuthenticationFramework.h"
#include "asnkit_schema/InformationFramework.h"
#include "wintime/WinTime.h"

namespace asnkit {

using X509Cert = schema::AuthenticationFramework::Cert;
using X509Tbs = schema::AuthenticationFramework::ToSgnCert;
using X509Time = schema::AuthenticationFramework::Time;
using X501Name = schema::InformationFramework::Name;

// Memory of the C run-time heap (what AU_Free releases).
using asn1codec::MallocPtr;

struct ContextDestroy {
    void operator()(AU_CERT_CONTEXT* context) const { AU_DestroyCertContext(context); }
};
using ContextPtr = std::unique_ptr<AU_CERT_CONTEXT, ContextDestroy>;

// A context made from a caller's DER blob: AU_SUCCESS, or AU_CreateCertContext's result
// (4 for an absent or empty blob, 2 for bytes that are not a certificate).
int MakeContext(const AU_BLOB* cert, ContextPtr* out);

// The to-be-signed part of a context's certificate; null when there is none.
const X509Tbs* TbsOf(const AU_CERT_CONTEXT* context);

// All octets of a buffer; nullopt when it cannot be read.
std::optional<std::string> Flatten(asn1rt::qbuf* qb);

// A validity time (UTCTime or GeneralizedTime text) as a UTC CWinTime; nullopt when the
// choice is unknown or the text does not parse.
std::optional<CWinTime> ReadTime(const X509Time* time);

}  // namespace asnkit
