// The names the encryption and decryption flows choose.
#pragma once

#include <string>

namespace qvt::zuloffice {

// The next free name for a file that exists: the base name with "(n)" before the extension,
// n one more than a number the base already ends with in parentheses ("a(9).doc" gives
// "a(10).doc"), else 1; the path itself when no file of it exists. Names without a folder
// are looked for in the current folder.
std::string GetNextFileName(const std::string& path);

// A file name a container carries, as a bare file name: what follows its last folder
// separator ('/' or '\'); "" when that is empty, "." or "..". The name is outside input: it
// must never reach another folder.
std::string BareFileName(const std::string& stored);

}  // namespace qvt::zuloffice
