// What the value bridge and the ActiveXObject binding share inside the library.
#pragma once

#include <duktape.h>

#include "com/com.h"

namespace qvt::scriptbridge {

// The IDispatch behind an ActiveXObject at `index` (borrowed), or null for any other value.
IDispatch* WrappedDispatch(duk_context* context, duk_idx_t index);
// Pushes an ActiveXObject over the object (which it AddRefs); false when no Bridge is
// installed in the heap.
bool PushDispatch(duk_context* context, IDispatch* dispatch);
// Whether the heap's Bridge follows a page's rules (BridgeOptions::pageRules).
bool PageRules(duk_context* context);

}  // namespace qvt::scriptbridge
