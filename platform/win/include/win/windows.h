// The Windows platform layer in one include.
#pragma once

#include "win/module.h"
#include "win/paths.h"
#include "win/profile.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/strings.h"
#include "win/memory.h"
#include "win/sync.h"
#include "win/time.h"
#include "win/types.h"
