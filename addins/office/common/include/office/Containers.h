// What the Office add-ins and their hosts read of containers: whether a file can be a
// document's signature container, and the signature policy a Word or Excel document carries
// (the policy of the container in its signature stream, "Quenda-30"), which every later
// operation on the document is held to, as on a container: a Word signing that starts a
// container of its own and an encryption of the document make theirs under it.
#pragma once

#include <optional>
#include <string>

#include "win/types.h"

namespace qvt::office {

// The DER of the document's policy into `policy`: S_OK, with an empty `policy` when the
// document is no compound file, has no signature stream, or its container names no policy;
// a failure when the stream is there but cannot be read as a container.
HRESULT DocumentPolicy(const std::string& document, std::string* policy);

// Why the file cannot be a document's signature container, in words that follow its name
// ("is not a container of signatures"); nullopt when it can. A document's signatures are made
// over the document's own streams, which its container never carries: a container that
// carries data of its own signs that data, not a document; an encrypted one carries the data
// it hides; one without a signature signs nothing.
std::optional<std::string> SignatureContainerProblem(const std::string& file);

}  // namespace qvt::office
