// A password typed on the terminal without echo, or one line of standard input. It lives only
// in SecretString: the bytes are read one at a time with read(2), so that no stream buffer
// keeps a copy.
#pragma once

#include <string_view>

#include "win/secret.h"

namespace qvt::hosts {

enum class PasswordEntry {
    Read,        // *password holds it
    Empty,       // nothing was entered
    Different,   // the two entries differ
    NoTerminal,  // no terminal to ask on, or it could not be read
};

// One line of `fd`, without its "\n" (or "\r\n"); the end of the input ends it too.
PasswordEntry ReadPasswordLine(int fd, win::SecretString* password);

// Asks on the process's terminal (/dev/tty) after `prompt`, with echo off while the password
// is typed; with an `again` prompt, a second time, and the two entries must agree.
PasswordEntry AskPassword(std::string_view prompt, std::string_view again,
                          win::SecretString* password);

}  // namespace qvt::hosts
