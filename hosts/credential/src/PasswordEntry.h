// The password of a new credential: typed twice on the terminal without echo, or one line of
// standard input. It lives only in SecretString: the bytes are read one at a time with
// read(2), so that no stream buffer keeps a copy.
#pragma once

#include "win/secret.h"

namespace qvt::credential {

enum class PasswordEntry {
    Read,        // *password holds it
    Empty,       // nothing was entered
    Different,   // the two entries differ
    NoTerminal,  // no terminal to ask on, or it could not be read
};

// One line of `fd`, without its "\n" (or "\r\n"); the end of the input ends it too.
PasswordEntry ReadPasswordLine(int fd, win::SecretString* password);

// Asks twice on the process's terminal (/dev/tty), with echo off while the password is typed.
PasswordEntry AskPasswordTwice(win::SecretString* password);

}  // namespace qvt::credential
