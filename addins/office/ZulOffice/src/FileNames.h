// The names the encryption and decryption flows choose.
#pragma once

#include <string>

namespace qvt::zuloffice {

// The path itself when nothing of it exists; else the next free name of its file name by the
// shared rule (win::NextFreeName: "a(9).doc" gives "a(10).doc"), looked for in the path's
// folder and answered without it. Names without a folder are looked for in the current
// folder.
std::string GetNextFileName(const std::string& path);

// A file name a container carries, as a bare file name (win::BareFileName: what follows its
// last '/' or '\'; "" when that is empty, "." or ".."). The name is outside input: it must
// never reach another folder.
std::string BareFileName(const std::string& stored);

}  // namespace qvt::zuloffice
