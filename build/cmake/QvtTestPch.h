// The headers that nearly every test source includes, precompiled once per test program
// when QVT_TEST_PCH is on (the sanitizer builds). Only what is stable and widely used
// belongs here: a header of the system itself would rebuild every test program when it
// changes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>
