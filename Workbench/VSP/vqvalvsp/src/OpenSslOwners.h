// Owners of the OpenSSL objects the provider decodes and builds.
#pragma once

#include <openssl/bio.h>
#include <openssl/ocsp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "ocspmatch/OpenSslOwners.h"

namespace qvt::vqvalvsp {

// Takes the free function as a template argument, so each alias below fixes its own and cannot be
// paired with the wrong one. An alias for a further type must name the function OpenSSL provides
// for that type.
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, ocspmatch::OpenSslRelease<T, Free>>;

using ocspmatch::AsnObjectPtr;
using ocspmatch::X509Ptr;
using AccessDescriptionsPtr = Owned<AUTHORITY_INFO_ACCESS, AUTHORITY_INFO_ACCESS_free>;
using CertIdPtr = Owned<OCSP_CERTID, OCSP_CERTID_free>;
using DistributionPointsPtr = Owned<STACK_OF(DIST_POINT), CRL_DIST_POINTS_free>;
using OcspRequestPtr = Owned<OCSP_REQUEST, OCSP_REQUEST_free>;

}  // namespace qvt::vqvalvsp
