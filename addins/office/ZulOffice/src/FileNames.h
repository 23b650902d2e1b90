// The names the encryption and decryption flows choose.
#pragma once

#include <string>

namespace qvt::zuloffice {

// The path itself when nothing of it exists; else the next free name of its file name by the
// shared rule (win::NextFreeName: "a(9).doc" gives "a(10).doc"), looked for in the path's
// folder and answered without it. Names without a folder are looked for in the current
// folder.
std::string GetNextFileName(const std::string& path);

// The name a decrypted file gets from the file name its container carries, which is outside
// input and only a proposal: a leaf name that fits and is safe (win::ProposedFileName: never
// another folder, a drive, one of the suite's working names or a program the desktop would
// run). When the container carries no usable name, the container's own name without its
// ".qvt". "" when neither gives a name.
std::string ProposedFileName(const std::string& stored, const std::string& container);

}  // namespace qvt::zuloffice
