// Files as the signing and verification providers read and write them: an input read in
// pieces of an exact size, an output written whole or put in place of its target, never
// left half-written. File names are the callers' (paths of this system, see win/paths.h).
// Every call answers ERROR_SUCCESS or a Win32 error.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "signeddata/InputFile.h"
#include "win/files.h"
#include "win/types.h"

namespace qvt::signeddata {

// Replaces `target` by `bytes`: the old file stays whole until the new one is complete.
// A caller's file is written durably; a temporary file of the provider's own is Scratch
// (win/files.h: not flushed to disk).
DWORD WriteWholeFile(const char* target, std::span<const BYTE> bytes,
                     win::Durability durability = win::Durability::Durable);

// Puts the file `from` (made by this process, e.g. a temporary file of the ASN.1 library)
// in place of `target`: renamed (after a flush, unless Scratch) when both are on one file
// system, else copied through a replacement beside the target. `from` is gone once this
// succeeded.
DWORD MoveFileOnto(const std::string& from, const char* target,
                   win::Durability durability = win::Durability::Durable);

}  // namespace qvt::signeddata
