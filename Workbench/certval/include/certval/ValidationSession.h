// A session of validations on one thread: the validation object answers this interface too,
// for callers that validate many certificates in a row (every signer of a container).
//
// While a session is open on a thread, the validations of that thread keep each provider
// they loaded (by its registered name) loaded and initialised, and the next validation with
// that provider uses it as it is; the session's end uninitialises and unloads them, on the
// thread that opened it. Sessions nest: the providers go with the outermost one. The token
// provider ("KQPINVSP"), a provider that failed to load and validations on other threads keep
// their own cycle per validation.
#pragma once

#include "com/guid.h"
#include "com/unknown.h"

inline constexpr IID IID_ICertValidationSession =
    qvt::com::MakeGuid("{FD73C94D-D3C7-4B04-B1F1-C94A3F338CAC}");

struct ICertValidationSession : IUnknown {
    // Opens a session on the calling thread; *session holds it open until its last Release,
    // which must come on the same thread. E_POINTER without `session`.
    STDMETHOD(OpenSession)(IUnknown** session) PURE;
};
