// The CryptoAPI stand-in in one include.
#pragma once

#include "capi/certificates.h"
#include "capi/errors.h"
#include "capi/hashes.h"
#include "capi/keys.h"
#include "capi/messages.h"
#include "capi/oid_info.h"
#include "capi/pfx.h"
#include "capi/provider.h"
#include "capi/types.h"
