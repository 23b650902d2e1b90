// The base64 decoder of the download engine (RFC 4648 §4 alphabet, no URL-safe variant),
// for the bodies the web-form signing server sends encoded (page images, PDF pages and
// receipts). It decodes as the text arrives, so a body of any size needs one buffer.
//
// The text is groups of four characters. Space, tab, CR and LF between and inside groups
// are skipped. A "-" at the start of a line (the first character of the text or right after
// a LF, between groups) ends the text: what follows (a "-----END ..." line) is not read. A
// "=" in the third or fourth place of a group ends it with one or two bytes and ends the
// text. Refused, with kBase64: a character outside the alphabet, and "=" in the first or
// second place of a group. End of the text inside a group: kFile.
#pragma once

#include <string>
#include <string_view>

#include "win/types.h"

namespace qvt::vqwfqdn {

class Base64Stream {
public:
    // Decodes `text`, appending the bytes to *out. S_OK, or the refusal (the stream then
    // takes nothing more).
    HRESULT Feed(std::string_view text, std::string* out);
    // The end of the text: S_OK, or kFile when it ends inside a group.
    HRESULT Finish() const;
    // Whether the text has ended (a "-" line or padding); what follows is ignored.
    bool Ended() const { return ended_; }

private:
    unsigned char group_[4] = {};
    int count_ = 0;
    bool lineStart_ = true;
    bool ended_ = false;
    HRESULT refused_ = S_OK;
};

// Decodes the base64 text of the file `source` into the file `target` (replaced only when
// the whole text decoded). Paths are Windows or Linux paths (win/paths.h). S_OK; kFile when
// a file cannot be read or written or the text ends inside a group; kBase64 for a refused
// character.
HRESULT Base64ToFile(const std::string& source, const std::string& target);

}  // namespace qvt::vqwfqdn
