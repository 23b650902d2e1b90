// The operations over lists of files: signing, encryption, both, and replacing the last
// signature of container files. The user chooses a profile (or a policy) once for the list
// through the policy selection server; the controls run in batch mode, so the first file
// shows the signer's pages and the later files reuse the answers. Office documents are
// signed in place through the Office add-in; every other file goes into the container file
// the caller names for it. An output that existed is kept aside and put back when the
// operation on its file fails.
#pragma once

#include "zulsignhelper/ZulSignHelper.h"

namespace qvt::zulsignhelper {

// The operation codes the policy selection server is given.
enum class Operation : ULONG { Sign = 0, Encrypt = 1, SignAndEncrypt = 2 };

HRESULT RunListFlow(Operation operation, BOOL skipPolicy, ZulSignHelperNames* inputs,
                    ZulSignHelperNames* outputs, ZulSignHelperResults* results, LPCSTR text);
HRESULT OverwriteLastSignatures(ZulSignHelperNames* files, ZulSignHelperResults* results,
                                LPCSTR text);

}  // namespace qvt::zulsignhelper
