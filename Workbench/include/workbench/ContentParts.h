// Content held in several parts, bytes in memory and whole files, which the providers read
// once and in order as if one file held them joined (IVqSignParts, IVqVerifyParts). A caller
// whose content is a large file framed by a few bytes of its own signs and verifies it so
// without writing the joined content anywhere. A CONTENT_SINK is the other way round: what a
// provider makes goes to its caller a piece at a time, for the caller to frame and write
// where it wants (IVqEncryptParts, IVqDecryptParts).
#pragma once

#include "win/types.h"

// One part of the content: the file lpszFilename, which must hold exactly cbData bytes
// (a file of another size is refused, so that what is signed or verified is what the
// caller framed), or, when lpszFilename is null, the cbData bytes at pbData. With
// qwOffset, a file part is the cbData bytes of the file from that offset (a value inside
// a container file), and the file must hold them all.
struct CONTENT_PART {
    LPCSTR lpszFilename = nullptr;
    const BYTE* pbData = nullptr;
    DWORD cbData = 0;
    ULONGLONG qwOffset = 0;
};

// Where a provider hands the content it makes, a piece at a time and in order. Write answers
// ERROR_SUCCESS or a Win32 error, which ends the provider's run with that error. The sink's
// owner finishes (or drops) what it was given once the provider has returned.
struct CONTENT_SINK {
    virtual DWORD Write(const BYTE* data, size_t size) = 0;

protected:
    ~CONTENT_SINK() = default;
};
