// One certificate trust list taken apart: the signed message, its content, and the
// CTL_INFO that describes the content, whose blobs point into this object. Immutable and
// shared, like Certificate.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Certificate.h"

namespace qvt::capi {

class TrustList {
public:
    // The trust list of an encoded signed message (BER or DER, in a ContentInfo);
    // CRYPT_E_ASN1_BADTAG when it is not a signed message, CRYPT_E_UNEXPECTED_MSG_TYPE when
    // its content is not a trust list.
    static Status Parse(std::span<const BYTE> encoded, std::shared_ptr<const TrustList>* out);

    TrustList(const TrustList&) = delete;
    TrustList& operator=(const TrustList&) = delete;

    std::span<const BYTE> Encoded() const { return encoded_; }
    std::span<const BYTE> Content() const { return content_; }
    const CTL_INFO& Info() const { return info_; }
    CTL_INFO* InfoForContext() const { return const_cast<CTL_INFO*>(&info_); }

    // True when the message's signature verifies with a certificate that chains to one of
    // the roots (the message's own certificates may serve as intermediates).
    bool VerifiesWith(const std::vector<std::shared_ptr<const Certificate>>& roots) const;

private:
    TrustList() = default;
    Status Read();

    std::vector<BYTE> encoded_;
    std::vector<BYTE> content_;
    CTL_INFO info_{};
    std::deque<std::string> oids_;
    std::vector<LPSTR> usages_;
    std::vector<BYTE> sequenceNumber_;
    std::vector<CTL_ENTRY> entries_;
    std::deque<std::vector<CRYPT_ATTRIBUTE>> attributes_;
    std::deque<std::vector<CRYPT_DATA_BLOB>> values_;
    std::vector<CERT_EXTENSION> extensions_;
};

}  // namespace qvt::capi
