// The component runtime in one include.
#pragma once

#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/dispatch.h"
#include "com/dispatch_driver.h"
#include "com/guid.h"
#include "com/registrar.h"
#include "com/runtime.h"
#include "com/server.h"
#include "com/unknown.h"
#include "com/variant.h"
