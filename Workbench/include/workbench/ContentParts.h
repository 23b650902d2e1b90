// Content held in several parts, bytes in memory and whole files, which the providers read
// once and in order as if one file held them joined (IVqSignParts, IVqVerifyParts). A caller
// whose content is a large file framed by a few bytes of its own signs and verifies it so
// without writing the joined content anywhere.
#pragma once

#include "win/types.h"

// One part of the content: the file lpszFilename, which must hold exactly cbData bytes
// (a file of another size is refused, so that what is signed or verified is what the
// caller framed), or, when lpszFilename is null, the cbData bytes at pbData.
struct CONTENT_PART {
    LPCSTR lpszFilename;
    const BYTE* pbData;
    DWORD cbData;
};
