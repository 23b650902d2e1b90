// The CryptoAPI stand-in in one include.
#pragma once

#include "capi/certificates.h"
#include "capi/errors.h"
#include "capi/keys.h"
#include "capi/provider.h"
#include "capi/types.h"
