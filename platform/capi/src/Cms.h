// Decoding of CMS (PKCS#7) messages through OpenSSL, in the library's own context. BER is
// accepted as well as DER: signed messages are often written with indefinite lengths.
#pragma once

#include <openssl/cms.h>

#include <memory>
#include <span>
#include <vector>

#include "Library.h"
#include "OpenSsl.h"

namespace qvt::capi {

using CmsPtr =
    std::unique_ptr<CMS_ContentInfo, OpenSslDeleter<CMS_ContentInfo, CMS_ContentInfo_free>>;

// A ContentInfo of any content type; null when the bytes do not begin with one.
CmsPtr DecodeContentInfo(std::span<const BYTE> encoded);
// A ContentInfo of a SignedData or, when `bare`, a SignedData alone; null when the bytes
// are not that.
CmsPtr DecodeSignedData(std::span<const BYTE> encoded, bool bare);
// The encodings of the certificates a SignedData carries, in message order.
std::vector<std::vector<BYTE>> CertificatesOf(CMS_ContentInfo* cms);

}  // namespace qvt::capi
