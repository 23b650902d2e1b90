// The stand-in's settings: the "[Entrust Settings]" section of an INI file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvt::entkit {

struct Settings {
    std::string server;  // host; empty when the INI names none
    uint16_t port = 389;
    std::string searchBase;
    int highestAlgorithm = 11;
    std::optional<std::vector<int>> availableAlgorithms;  // none: every number is available
    std::optional<std::string> bulkAlgorithms;
    std::optional<std::string> signingAlgorithms;
    std::optional<int> dsaUser;
    std::optional<int> ecdsaUser;
    std::vector<std::string> tokenProfiles;
};

// False when the file cannot be read or has no Entrust section.
bool ReadSettings(const std::string& iniFile, Settings& settings);

// The decimal numbers of a text separated by blanks (anything else ends a number).
std::vector<int> NumbersOf(const std::string& text);

}  // namespace qvt::entkit
