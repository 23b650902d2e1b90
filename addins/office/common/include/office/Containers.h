// What the Office add-ins and their hosts read of containers: whether a file is one, and the
// signature policy a Word or Excel document carries (the policy of the container in its
// signature stream, "Quenda-30"), which every later operation on the document is held to, as on
// a container: a Word signing that starts a container of its own and an encryption of the
// document make theirs under it.
#pragma once

#include <string>

#include "win/types.h"

namespace qvt::office {

// The DER of the document's policy into `policy`: S_OK, with an empty `policy` when the
// document is no compound file, has no signature stream, or its container names no policy;
// a failure when the stream is there but cannot be read as a container.
HRESULT DocumentPolicy(const std::string& document, std::string* policy);

// Whether the file decodes as a container (the container object's reading of it).
bool IsContainerFile(const std::string& file);

}  // namespace qvt::office
