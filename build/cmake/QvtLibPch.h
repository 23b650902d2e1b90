// The standard headers that most of the libraries' sources include, precompiled once for all
// of them when QVT_LIB_PCH is on (the sanitizer builds). Only standard headers belong here: a
// header of the system itself would rebuild every library when it changes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>
