/*
 * Turns the Entrust section of an INI file into a Settings value. ReadSettings collects the
 * section's key names and checks that the section exists before it looks up any key. Value
 * consults the collected names, so an absent key stays distinct from one present but empty; Number
 * and NumbersOf then turn texts into integers. No state is kept between calls.
 */
#include "Settings.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <strings.h>
#include <string_view>

#include "entrust/entapi.h"
#include "win/private_profile.h"

namespace qvt::entkit {

namespace {

constexpr DWORD kTextSize = 4096;

std::string Trim(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// The section's key names (a list of zero-terminated names).
std::vector<std::string> KeysOf(const std::string& iniFile) {
    std::vector<char> buffer(kTextSize * 4);
    const DWORD length =
        GetPrivateProfileString(ENTKIT_INI_SECTION, nullptr, nullptr, buffer.data(),
                                static_cast<DWORD>(buffer.size()), iniFile.c_str());
    std::vector<std::string> keys;
    // Each name ends with a zero, so "Server" and "SearchBase" start at 0 and 7, and the walk
    // stops at length 18.
    for (size_t at = 0; at < length;) {
        std::string name(buffer.data() + at);
        at += name.size() + 1;
        keys.push_back(std::move(name));
    }
    return keys;
}

// Names match whatever their case. The empty default of the lookup alone could not tell a missing
// key from an empty one, hence the search in `keys`.
std::optional<std::string> Value(const std::string& iniFile, const std::vector<std::string>& keys,
                                 const char* key) {
    const bool present = std::any_of(keys.begin(), keys.end(), [&](const std::string& name) {
        return strcasecmp(name.c_str(), key) == 0;
    });
    if (!present) return std::nullopt;
    std::vector<char> buffer(kTextSize);
    const DWORD length = GetPrivateProfileString(ENTKIT_INI_SECTION, key, "", buffer.data(),
                                                 kTextSize, iniFile.c_str());
    return std::string(buffer.data(), length);
}

std::optional<int> Number(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::vector<int> numbers = NumbersOf(*text);
    if (numbers.empty()) return std::nullopt;
    return numbers.front();
}

}  // namespace

// Blanks split the words and strtol reads the front of each: "1,2 6x" gives 1 and 6, while "x6"
// gives nothing. A number outside the int range is dropped, not clamped.
std::vector<int> NumbersOf(const std::string& text) {
    std::vector<int> numbers;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        char* end = nullptr;
        const long number = std::strtol(word.c_str(), &end, 10);
        if (end != word.c_str() && number >= INT32_MIN && number <= INT32_MAX) {
            numbers.push_back(static_cast<int>(number));
        }
    }
    return numbers;
}

bool ReadSettings(const std::string& iniFile, Settings& settings) {
    settings = Settings{};
    if (iniFile.empty()) return false;
    const std::vector<std::string> keys = KeysOf(iniFile);
    std::vector<char> sections(kTextSize);
    // A null section name asks for the section names. The key list cannot answer this, since a
    // section without keys is still valid.
    const DWORD length = GetPrivateProfileString(nullptr, nullptr, nullptr, sections.data(),
                                                 kTextSize, iniFile.c_str());
    bool hasSection = false;
    for (size_t at = 0; at < length;) {
        const std::string name(sections.data() + at);
        at += name.size() + 1;
        hasSection = hasSection || strcasecmp(name.c_str(), ENTKIT_INI_SECTION) == 0;
    }
    if (!hasSection) return false;

    if (const auto server = Value(iniFile, keys, ENTKIT_INI_SERVER)) {
        const size_t plus = server->find('+');
        settings.server = Trim(server->substr(0, plus));
        if (plus != std::string::npos) {
            const long port = std::strtol(server->c_str() + plus + 1, nullptr, 10);
            if (port > 0 && port <= 65535) settings.port = static_cast<uint16_t>(port);
        }
    }
    settings.searchBase = Value(iniFile, keys, ENTKIT_INI_SEARCH_BASE).value_or("");
    settings.highestAlgorithm =
        Number(Value(iniFile, keys, ENTKIT_INI_HIGHEST_ALGORITHM)).value_or(ENT_ALG_AES);
    // A key without numbers gives an empty list, which differs from no list.
    if (const auto available = Value(iniFile, keys, ENTKIT_INI_AVAILABLE_ALGORITHMS)) {
        settings.availableAlgorithms = NumbersOf(*available);
    }
    settings.bulkAlgorithms = Value(iniFile, keys, ENTKIT_INI_BULK_ALGORITHMS);
    settings.signingAlgorithms = Value(iniFile, keys, ENTKIT_INI_SIGNING_ALGORITHMS);
    settings.dsaUser = Number(Value(iniFile, keys, ENTKIT_INI_DSA_USER));
    settings.ecdsaUser = Number(Value(iniFile, keys, ENTKIT_INI_ECDSA_USER));
    if (const auto tokens = Value(iniFile, keys, ENTKIT_INI_TOKEN_PROFILES)) {
        std::string_view rest = *tokens;
        while (!rest.empty()) {
            const size_t semicolon = rest.find(';');
            std::string name = Trim(rest.substr(0, semicolon));
            if (!name.empty()) settings.tokenProfiles.push_back(std::move(name));
            // The last name has no semicolon. Without this break, npos + 1 would wrap to 0, remove
            // nothing and loop forever.
            if (semicolon == std::string_view::npos) break;
            rest.remove_prefix(semicolon + 1);
        }
    }
    return true;
}

}  // namespace qvt::entkit
