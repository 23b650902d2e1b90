/*
 * Both entry points use the same reader, which takes a line one byte at a time, and differ in
 * where the bytes come from: a descriptor the caller owns, or the terminal opened here. On the
 * terminal, the echo guard is built after the descriptor and so destroyed before it, which lets it
 * restore the settings while the descriptor is still open.
 */
#include "hosts/password_entry.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "win/files.h"

namespace qvt::hosts {
namespace {

// A line of `fd` into *line; false when the input cannot be read.
bool ReadLine(int fd, win::SecretString* line) {
    line->clear();
    char c = 0;
    for (;;) {
        const ssize_t got = read(fd, &c, 1);
        // A signal can interrupt the read before a byte arrives; that is neither a failure nor the
        // end of the line, so the read is repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0 || c == '\n') break;
        line->push_back(c);
    }
    win::CleanseMemory(&c, sizeof c);
    // Only one "\r" is dropped: "abc\r\n" gives "abc", and a bare "\r\n" gives an empty line.
    if (!line->empty() && line->view().back() == '\r') line->pop_back();
    return true;
}

// The terminal's settings put back when the entry ends, however it ends.
class EchoOff {
public:
    explicit EchoOff(int fd) : fd_(fd) {
        if (tcgetattr(fd_, &saved_) != 0) return;
        termios quiet = saved_;
        // The typed text is not shown; the end of the line still is.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        // TCSAFLUSH also discards input typed before this point, so keys pressed early do not
        // become part of the password. If either terminal call fails, active_ stays false and the
        // destructor changes nothing.
        active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (active_) tcsetattr(fd_, TCSAFLUSH, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    bool Active() const { return active_; }

private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

}  // namespace

PasswordEntry ReadPasswordLine(int fd, win::SecretString* password) {
    if (!ReadLine(fd, password)) return PasswordEntry::NoTerminal;
    return password->empty() ? PasswordEntry::Empty : PasswordEntry::Read;
}

PasswordEntry AskPassword(std::string_view prompt, std::string_view again,
                          win::SecretString* password) {
    const win::UniqueFd tty(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!tty) return PasswordEntry::NoTerminal;
    const EchoOff quiet(tty.Get());
    if (!quiet.Active()) return PasswordEntry::NoTerminal;
    win::SecretString repeated;
    // The order of the tests matters: the second prompt appears only after a first entry that is
    // not empty, and only when there is an `again` text. An empty first entry passes through here
    // and is reported as Empty below.
    if (!win::WriteAll(tty.Get(), prompt) || !ReadLine(tty.Get(), password) ||
        (!password->empty() && !again.empty() &&
         (!win::WriteAll(tty.Get(), again) || !ReadLine(tty.Get(), &repeated)))) {
        password->clear();
        return PasswordEntry::NoTerminal;
    }
    if (password->empty()) return PasswordEntry::Empty;
    if (!again.empty() && !(*password == repeated)) {
        password->clear();
        return PasswordEntry::Different;
    }
    return PasswordEntry::Read;
}

}  // namespace qvt::hosts
