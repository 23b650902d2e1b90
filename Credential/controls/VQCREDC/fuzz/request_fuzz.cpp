// Fuzz target: a server URL and credential details from a page or the dialog, checked and
// built into the request as the control does. Whatever the input, the query the control adds
// holds only unreserved characters and escapes, and decoding it gives back the name and the
// password exactly; a URL that passes the check names the server's page over https.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ServerUrl.h"

namespace {

std::string Decode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) std::abort();
        out.push_back(
            static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
        i += 2;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Three fields separated by zero bytes: URL, name, password.
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t first = input.find('\0');
    const size_t second = first == std::string_view::npos ? first : input.find('\0', first + 1);
    const std::string_view url = input.substr(0, first);
    const std::string_view name = first == std::string_view::npos
                                      ? std::string_view()
                                      : input.substr(first + 1, second - first - 1);
    const std::string_view password =
        second == std::string_view::npos ? std::string_view() : input.substr(second + 1);

    if (qvt::vqcredc::ValidateServerURL(url) && !qvt::vqcredc::IsHttps(url)) std::abort();
    const qvt::win::SecretString secret(password);
    const qvt::win::SecretString request = qvt::vqcredc::RequestUrl(url, name, secret);
    const std::string_view text = request.view();
    if (text.substr(0, url.size()) != url) std::abort();
    const std::string_view query = text.substr(url.size());
    constexpr std::string_view kUser = "?Userid=";
    constexpr std::string_view kPass = "&AccessPass=";
    if (query.substr(0, kUser.size()) != kUser) std::abort();
    const size_t at = query.find(kPass);
    if (at == std::string_view::npos) std::abort();
    const std::string_view encodedName = query.substr(kUser.size(), at - kUser.size());
    const std::string_view encodedPassword = query.substr(at + kPass.size());
    for (const std::string_view part : {encodedName, encodedPassword}) {
        for (size_t i = 0; i < part.size(); ++i) {
            const auto c = static_cast<unsigned char>(part[i]);
            if (c == '%') {
                if (i + 2 >= part.size()) std::abort();
                if (std::isxdigit(static_cast<unsigned char>(part[i + 1])) == 0 ||
                    std::isxdigit(static_cast<unsigned char>(part[i + 2])) == 0) {
                    std::abort();
                }
                i += 2;
            } else if (std::isalnum(c) == 0 && c != '-' && c != '.' && c != '_' && c != '~') {
                std::abort();
            }
        }
    }
    if (Decode(encodedName) != name || Decode(encodedPassword) != password) std::abort();
    return 0;
}
