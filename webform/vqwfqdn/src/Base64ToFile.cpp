#include "Base64ToFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>

#include "vqwfqdn/WfqResults.h"
#include "win/files.h"
#include "win/paths.h"

namespace qvt::vqwfqdn {

namespace {

constexpr unsigned char kNotInAlphabet = 0xFF;
constexpr unsigned char kPad = 0xFE;

// RFC 4648 §4, Table 1: the value of each character of the alphabet.
constexpr std::array<unsigned char, 256> MakeValues() {
    std::array<unsigned char, 256> values{};
    for (auto& value : values) value = kNotInAlphabet;
    constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (unsigned char i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = i;
    values['='] = kPad;
    return values;
}
constexpr std::array<unsigned char, 256> kValues = MakeValues();

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

HRESULT Base64Stream::Feed(std::string_view text, std::string* out) {
    if (refused_ != S_OK) return refused_;
    for (const char c : text) {
        if (ended_) return S_OK;
        if (IsSpace(c)) {
            lineStart_ = c == '\n';
            continue;
        }
        if (c == '-' && lineStart_ && count_ == 0) {
            ended_ = true;
            return S_OK;
        }
        lineStart_ = false;
        const unsigned char value = kValues[static_cast<unsigned char>(c)];
        // RFC 4648 §3.3: a character outside the alphabet is refused, and so is padding that
        // would leave fewer than eight bits.
        if (value == kNotInAlphabet || (value == kPad && count_ < 2)) {
            refused_ = result::kBase64;
            return refused_;
        }
        group_[count_++] = value;
        // Bytes come only from a whole group of four: a text that ends after "TW=" ends
        // inside a group.
        if (count_ < 4) continue;
        out->push_back(static_cast<char>((group_[0] << 2) | (group_[1] >> 4)));
        if (group_[2] == kPad) {
            // "=" in the third place: one byte; the fourth character closes the group
            // whatever it is, and nothing after it counts.
            ended_ = true;
        } else if (group_[3] == kPad) {
            out->push_back(static_cast<char>(((group_[1] & 0x0F) << 4) | (group_[2] >> 2)));
            ended_ = true;
        } else {
            out->push_back(static_cast<char>(((group_[1] & 0x0F) << 4) | (group_[2] >> 2)));
            out->push_back(static_cast<char>(((group_[2] & 0x03) << 6) | group_[3]));
        }
        count_ = 0;
    }
    return S_OK;
}

HRESULT Base64Stream::Finish() const {
    if (refused_ != S_OK) return refused_;
    return count_ == 0 || ended_ ? S_OK : result::kFile;
}

HRESULT Base64ToFile(const std::string& source, const std::string& target) {
    const std::string from = win::MapPath(source);
    const std::string to = win::MapPath(target);
    if (from.empty() || to.empty()) return result::kFile;
    win::UniqueFd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return result::kFile;
    win::FileReplacement out;
    if (out.Begin(to) != ERROR_SUCCESS) return result::kFile;
    Base64Stream stream;
    std::string text(1 << 16, '\0');
    std::string bytes;
    for (;;) {
        const ssize_t n = read(in.Get(), text.data(), text.size());
        if (n < 0) return result::kFile;
        if (n == 0 || stream.Ended()) break;
        bytes.clear();
        const HRESULT fed =
            stream.Feed(std::string_view(text.data(), static_cast<size_t>(n)), &bytes);
        if (fed != S_OK) return fed;
        if (out.Write(bytes.data(), bytes.size()) != ERROR_SUCCESS) return result::kFile;
    }
    if (const HRESULT finished = stream.Finish(); finished != S_OK) return finished;
    return out.Commit() == ERROR_SUCCESS ? S_OK : result::kFile;
}

}  // namespace qvt::vqwfqdn
