// Registering the stand-ins of DialogDoubles.cpp under the ProgIDs the pages create.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "win/reg_key.h"

namespace qvt::zulbnr::test {

inline constexpr char kRendererDouble[] = "{6A1D3C52-8E0B-4F7A-9C41-2B5E7D90A1C3}";
inline constexpr char kCredentialFileDouble[] = "{0B7E42D1-5C3A-4E88-A1F6-93D2C4E8B705}";
inline constexpr char kDownloadDouble[] = "{C3F1A9E4-7D26-4B0C-8E53-61A7B2D4F918}";

// The stand-in class `clsid` of the doubles module as the class of `progId`.
inline void RegisterDouble(const std::string& progId, const std::string& clsid) {
    qvt::win::RegKey name;
    ASSERT_EQ(name.Create(HKEY_CLASSES_ROOT, (progId + "\\CLSID").c_str(), KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    ASSERT_EQ(name.WriteString("", clsid), ERROR_SUCCESS);
    qvt::win::RegKey server;
    ASSERT_EQ(server.Create(HKEY_CLASSES_ROOT, ("CLSID\\" + clsid + "\\InprocServer32").c_str(),
                            KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    ASSERT_EQ(server.WriteString("", DIALOG_DOUBLES), ERROR_SUCCESS);
}

}  // namespace qvt::zulbnr::test
