/*
 * Takes paths apart as plain text and turns a stored name into one that can be proposed for a new
 * file, without touching the disk itself. A proposed name is reduced to its last component,
 * cleaned of control characters and colons, cut to a byte limit and given a harmless ending if its
 * extension is a runnable one. The order matters, since a cut can expose a new ending. Picking a
 * free name leaves the test for existing names to the caller's function.
 */
#include "win/path_text.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

#include <array>
#include <cstring>

#include "win/files.h"

namespace qvt::win {

// The length test comes first, so the start of the tail cannot fall before the text.
bool EndsWithNoCase(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() &&
           strncasecmp(text.data() + text.size() - tail.size(), tail.data(), tail.size()) == 0;
}

// The caller owns the copy and releases it with free; nullptr means that malloc failed.
char* MallocCopy(std::string_view text) {
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
    }
    return copy;
}

// "a/b.txt" gives "a/" with the separator kept and "a" without; a path with no separator gives "".
std::string FolderPart(std::string_view path, Separators separators, TrailingSeparator trailing) {
    const size_t separator =
        separators == Separators::Either ? path.find_last_of("/\\") : path.rfind('/');
    if (separator == std::string_view::npos) return std::string();
    return std::string(
        path.substr(0, trailing == TrailingSeparator::Kept ? separator + 1 : separator));
}

// Both separators count on any path. A name ending in one gives "", as do "." and "..".
std::string BareFileName(std::string_view name) {
    const size_t separator = name.find_last_of("/\\");
    const std::string_view bare =
        separator == std::string_view::npos ? name : name.substr(separator + 1);
    if (bare == "." || bare == "..") return std::string();
    return std::string(bare);
}

namespace {

// Extensions of files that the desktop, or a user's double click, runs rather than shows:
// launcher entries, scripts of the shells and interpreters, programs and installers of both
// systems.
constexpr std::array<std::string_view, 32> kRunnableExtensions = {
    ".desktop",  ".sh",  ".bash", ".csh", ".ksh", ".zsh", ".fish", ".run",
    ".appimage", ".py",  ".pyw",  ".pl",  ".rb",  ".php", ".jar",  ".exe",
    ".com",      ".bat", ".cmd",  ".scr", ".pif", ".msi", ".vbs",  ".vbe",
    ".js",       ".jse", ".wsf",  ".wsh", ".ps1", ".hta", ".lnk",  ".cpl"};
constexpr std::string_view kShownExtension = ".txt";
// The dot is counted in this length.
constexpr size_t kKeptExtensionBytes = 32;

bool IsRunnable(std::string_view name) {
    return std::any_of(kRunnableExtensions.begin(), kRunnableExtensions.end(),
                       [&](std::string_view extension) { return EndsWithNoCase(name, extension); });
}

// The first `size` bytes of text, or fewer so that no UTF-8 character is cut.
std::string_view CutAtCharacter(std::string_view text, size_t size) {
    // Past this test text[size] exists: it is the first byte dropped, and while it continues a
    // character the cut moves back. "aé" (3 bytes) cut at 2 gives "a".
    if (text.size() <= size) return text;
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
    return text.substr(0, size);
}

// `name` cut to at most `limit` bytes at a character's start before its extension, which is
// kept when it is at most kKeptExtensionBytes bytes.
std::string Fit(std::string name, size_t limit) {
    // The limit must be at least kKeptExtensionBytes, or the subtraction below could wrap around.
    if (name.size() <= limit) return name;
    // A dot in first place starts a hidden name, not an extension.
    const size_t dot = name.rfind('.');
    const std::string_view extension =
        dot == std::string::npos || dot == 0 || name.size() - dot > kKeptExtensionBytes
            ? std::string_view()
            : std::string_view(name).substr(dot);
    std::string cut(CutAtCharacter(std::string_view(name).substr(0, name.size() - extension.size()),
                                   limit - extension.size()));
    cut += extension;
    return cut;
}

std::string LeafName(std::string_view stored) {
    std::string name = BareFileName(stored);
    // "C:x.txt" has no separator to split at, so its drive prefix is still here.
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
        name.erase(0, 2);
    }
    for (char& c : name) {
        if (c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    }
    if (IsWorkingFileName(name)) name.erase(0, name.find_first_not_of('.'));
    if (name == "." || name == "..") name.clear();
    if (name.empty()) return name;
    name = Fit(std::move(name), kProposedNameBytes);
    // (Checked on the name cut: a cut can end the name anywhere.)
    if (IsRunnable(name)) {
        // Room for the added ending is made first, so the result stays within the limit: "x.exe"
        // becomes "x.exe.txt".
        name = Fit(std::move(name), kProposedNameBytes - kShownExtension.size());
        name += kShownExtension;
    }
    // The name may have changed since the first check, so it is made again.
    if (IsWorkingFileName(name)) name.erase(0, name.find_first_not_of('.'));
    // A cut may leave a name of dots alone ("." of ".=" and stray UTF-8 continuation bytes).
    if (name == "." || name == "..") name.clear();
    return name;
}

}  // namespace

// The fallback goes through the same cleaning, so the result is empty if neither name leaves
// anything.
std::string ProposedFileName(std::string_view stored, std::string_view fallback) {
    std::string name = LeafName(stored);
    return name.empty() ? LeafName(fallback) : name;
}

// Counts on from a number already there: if taken, "a.txt" leads to "a(1).txt" and "a(3).txt" to
// "a(4).txt".
std::string NextFreeName(const std::string& name,
                         const std::function<bool(const std::string&)>& taken) {
    if (!taken(name)) return name;
    const size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    std::string stem = name.substr(0, name.size() - extension.size());
    unsigned long n = 0;
    if (!stem.empty() && stem.back() == ')') {
        const size_t open = stem.rfind('(');
        if (open != std::string::npos) {
            const std::string digits = stem.substr(open + 1, stem.size() - open - 2);
            if (!digits.empty() && digits.size() < 10 &&
                digits.find_first_not_of("0123456789") == std::string::npos) {
                // At most nine digits get here, so the number fits an unsigned long and stoul
                // cannot throw.
                n = std::stoul(digits);
            }
            stem.resize(open);
        }
    }
    for (size_t tried = 0; tried < kNextFreeNameCandidates; ++tried) {
        std::string candidate = stem;
        candidate.append("(").append(std::to_string(++n)).append(")").append(extension);
        if (!taken(candidate)) return candidate;
    }
    // An empty result means that every candidate tried was taken.
    return std::string();
}

}  // namespace qvt::win
