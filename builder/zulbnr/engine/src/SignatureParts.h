// The parts of a signature the engine reads in more than one place: the certificates a
// container carries, the signer's among them, and the CMS signature inside a signature
// record.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "qvtff/QVTFF.h"

namespace qvt::facades {
class CUnionWbUtil;
}

namespace qvt::engine {

// The certificates of the container's list (none when it cannot be read).
std::vector<std::vector<BYTE>> ContainerCertificates(IQVTFileMgmt* files, QVT_HANDLE file);

// The signer's certificate of an encoded CMS signature among `candidates` (or carried in
// the signature), through the certificate-utility facade; null when none is found.
std::shared_ptr<const std::vector<BYTE>> SignerCertificate(
    facades::CUnionWbUtil* util, std::span<const BYTE> signature,
    std::vector<std::vector<BYTE>>& candidates);

// The signature bytes a signature record holds (empty when it does not decode).
std::vector<BYTE> RecordSignature(IQVTFileMgmt* files, std::span<const BYTE> record);

}  // namespace qvt::engine
