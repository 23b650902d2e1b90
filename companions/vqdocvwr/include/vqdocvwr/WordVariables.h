// The document variables of a Word binary document, changed in place: the StwUser of the
// table stream is rewritten (at the stream's end) and the FIB points at it. The document is
// opened exclusively and transacted, so it is written whole or not at all.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vqdocvwr/WordBinary.h"
#include "win/types.h"

struct IStorage;

namespace qvt::vqdocvwr {

// The whole content of a stream of the storage.
HRESULT ReadWholeStream(IStorage* storage, const char16_t* name, std::string* bytes);

// The document's variables, in their order; nullopt when the document cannot be read.
std::optional<Variables> GetDocumentVariables(const std::string& document);

// Sets each of the variables (a name already in the document gets the new value, a new one
// is added after the others) and removes the names of `removed`. `alsoChange`, when given,
// makes further changes to the opened document that are committed with the variables.
HRESULT SetDocumentVariables(const std::string& document, const Variables& variables,
                             const std::vector<std::u16string>& removed = {},
                             const std::function<HRESULT(IStorage*)>& alsoChange = {});

}  // namespace qvt::vqdocvwr
