// Reading and writing a credential file whole. Names go through the system's path map.
#pragma once

#include <string>

#include "PasswordCrypto.h"
#include "vqeid/vqeid.h"

namespace vqeid {

// The whole file (ReadEIDFile): EID_E_READ_FILE when it is missing, unreadable or empty, not
// a regular file (a device, a FIFO, a folder), or larger than any credential (8 MiB).
EID_RESULT ReadEIDFile(const char* name, Bytes* bytes);
// Replaces the file by the bytes (WriteEIDFile): written to a temporary file in the same
// folder and renamed over the old one, so a failed write leaves the old file whole. A new
// file is readable by its owner only. EID_E_WRITE_FILE.
EID_RESULT WriteEIDFile(const std::string& name, const Bytes& bytes);

}  // namespace vqeid
