// vqvalutil: the online-validation dialogs of the validation providers. Four C exports; a
// provider calls none of them for a validation whose user-interface record asks for silence.
// Each runs on the caller's thread and returns once the user has answered.
#pragma once

#include "win/types.h"

#define VQVALUTIL_API extern "C" __attribute__((visibility("default")))

// The work validateCertUI runs while it shows the progress: called once, on the caller's
// thread, with the caller's argument (in which it leaves its outcome).
using VQ_VALIDATE_CALLBACK = DWORD (*)(LPVOID argument);

// Asks whether the certificate named `certName` may be checked online, with `promptText`
// as the question (a text of its own without one). `pbShowOnlinePrompt` is passed through
// and not changed. Non-zero: go online.
VQVALUTIL_API BYTE DisplayCertValOnlinePrompt(LPCSTR promptText, LPCSTR certName,
                                              LONG* pbShowOnlinePrompt);

// Shows the progress of one online request (`onlineText`, or a text of its own, the
// certificate's name, the server and the mechanism's name, "CRL" or "OCSP") while it runs
// `callback(argument)` exactly once; removes it afterwards. Answers the callback's result.
VQVALUTIL_API DWORD validateCertUI(VQ_VALIDATE_CALLBACK callback, LPVOID argument,
                                   LPCSTR onlineText, LPCSTR certName, LPCSTR serverText,
                                   LPCSTR mechanismName);

// Asks for the credentials of the HTTP proxy `proxy` whose challenge names `realm`; fills
// `userName` and `password` with zero-terminated texts of at most `size` bytes (longer
// entries are cut). Non-zero when confirmed, 0 when cancelled (both buffers then empty).
VQVALUTIL_API BYTE displayProxyBasicAuthDialog(LPCSTR proxy, LPCSTR realm, LPSTR userName,
                                               LPSTR password, DWORD size);

// Shows an error message (lines separated by CR LF) with an OK button; answers IDOK.
VQVALUTIL_API int displayMesg(LPCSTR message);
