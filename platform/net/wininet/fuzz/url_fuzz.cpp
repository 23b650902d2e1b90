// URLs from outside: split and canonicalised in every mode, with buffers of every size the
// input asks for.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/wininet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the buffer size; the rest is the URL.
    const DWORD room = data[0];
    const std::string url(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string text = url.c_str();  // up to the first NUL, as a C caller passes it

    for (const DWORD flags : {DWORD{0}, ICU_DECODE}) {
        std::vector<char> host(room + 1), user(room + 1), password(room + 1), path(room + 1),
            extra(room + 1);
        URL_COMPONENTSA parts{};
        parts.dwStructSize = sizeof parts;
        parts.lpszHostName = host.data();
        parts.dwHostNameLength = room;
        parts.lpszUserName = user.data();
        parts.dwUserNameLength = room;
        parts.lpszPassword = password.data();
        parts.dwPasswordLength = room;
        parts.lpszUrlPath = path.data();
        parts.dwUrlPathLength = room;
        parts.lpszExtraInfo = extra.data();
        parts.dwExtraInfoLength = room;
        InternetCrackUrlA(url.data(), static_cast<DWORD>(url.size()), flags, &parts);

        URL_COMPONENTSA pointers{};
        pointers.dwStructSize = sizeof pointers;
        pointers.dwSchemeLength = pointers.dwHostNameLength = pointers.dwUrlPathLength = 1;
        pointers.dwExtraInfoLength = pointers.dwUserNameLength = pointers.dwPasswordLength = 1;
        if (InternetCrackUrlA(text.c_str(), 0, 0, &pointers) && pointers.lpszUrlPath != nullptr &&
            pointers.dwUrlPathLength > 0) {
            // The path points into the caller's text.
            volatile char last = pointers.lpszUrlPath[pointers.dwUrlPathLength - 1];
            (void)last;
        }
    }
    for (const DWORD flags :
         {DWORD{0}, ICU_DECODE, ICU_NO_ENCODE, ICU_ENCODE_SPACES_ONLY, ICU_NO_META | ICU_DECODE}) {
        std::vector<char> buffer(room + 1);
        DWORD length = room;
        InternetCanonicalizeUrlA(text.c_str(), buffer.data(), &length, flags);
    }
    return 0;
}
