// The provider's own results of a CRL check and the messages that tell the user why a check
// failed.
#pragma once

#include <span>
#include <string>

#include "vsp/CrlValidation.h"

namespace qvt::vsp {

// The provider's results, in the family of its kit errors.
inline constexpr int kCrlCertificateUnreadable = static_cast<int>(0x8004e035u);
inline constexpr int kCrlFileNotOpened = static_cast<int>(0x8004e036u);
inline constexpr int kCrlNotDecoded = static_cast<int>(0x8004e037u);
inline constexpr int kCrlNoDistributionPoint = static_cast<int>(0x8004e038u);

// The message of a kit error or provider result, without the certificate and the URL.
std::string CrlErrorText(int error);

// The message: its text, then "Certificate: " and the certificate's name when there is one,
// then "CRLDP URL: " and the URL unless it is the default one. Shown with displayMesg unless
// the validation is silent; always logged.
void showCRLError(int error, const st_VQ_VAL_UI* ui, const std::string& certificateName,
                  const char* url);

// The name the user knows a DER certificate by: its subject's common name, else the
// subject's preferred name; empty when there is none.
std::string CertificateName(std::span<const BYTE> certificate);

}  // namespace qvt::vsp
