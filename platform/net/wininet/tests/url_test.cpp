// URL splitting and canonical forms, as the WinInet functions answer them.
#include <gtest/gtest.h>

#include <string>

#include "net/wininet.h"

namespace {

// Holds copies of the parts of one cracked URL, so that a test can compare them after the buffers
// they were written to are gone.
struct Cracked {
    INTERNET_SCHEME scheme = 0;
    std::string host;
    INTERNET_PORT port = 0;
    std::string user;
    std::string password;
    std::string path;
    std::string extra;
};

// Cracks into buffers of 256 characters each.
bool Crack(const std::string& url, DWORD flags, Cracked* out, DWORD* error) {
    char host[256], user[256], password[256], path[256], extra[256], scheme[256];
    URL_COMPONENTSA parts{};
    // The function checks this size before anything else counts; a wrong one is refused, as a test
    // below shows.
    parts.dwStructSize = sizeof parts;
    // A buffer together with its capacity asks for a null-terminated copy of the part. All text
    // parts are asked for this way, so a part the URL lacks comes back as an empty string.
    parts.lpszScheme = scheme;
    parts.dwSchemeLength = sizeof scheme;
    parts.lpszHostName = host;
    parts.dwHostNameLength = sizeof host;
    parts.lpszUserName = user;
    parts.dwUserNameLength = sizeof user;
    parts.lpszPassword = password;
    parts.dwPasswordLength = sizeof password;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = sizeof path;
    parts.lpszExtraInfo = extra;
    parts.dwExtraInfoLength = sizeof extra;
    // A length of 0 means that the URL ends at its null. When the call fails, out keeps its old
    // content and only the error is set.
    if (!InternetCrackUrlA(url.c_str(), 0, flags, &parts)) {
        *error = GetLastError();
        return false;
    }
    *out = Cracked{parts.nScheme, host, parts.nPort, user, password, path, extra};
    return true;
}

// A URL with its flags and the parts expected from it; the rows below fill the fields in this
// order.
struct CrackCase {
    const char* url;
    DWORD flags;
    INTERNET_SCHEME scheme;
    const char* host;
    INTERNET_PORT port;
    const char* user;
    const char* password;
    const char* path;
    const char* extra;
};

TEST(CrackUrl, SplitsTheComponents) {
    // A missing port becomes the scheme's default (80, 443 or 21), or 0 for an unknown scheme. The
    // extra part starts at the first '?' or '#', and an IPv6 host loses its brackets. Decoding
    // comes after the split: "p%40ss" turns into "p@ss" without its '@' being taken for the end of
    // the password.
    const CrackCase cases[] = {
        {"http://example.com/a/b.txt", 0, INTERNET_SCHEME_HTTP, "example.com", 80, "", "",
         "/a/b.txt", ""},
        {"HTTPS://example.com", 0, INTERNET_SCHEME_HTTPS, "example.com", 443, "", "", "", ""},
        {"http://u:p%40ss@h:8080/x?q=1#f", 0, INTERNET_SCHEME_HTTP, "h", 8080, "u", "p%40ss", "/x",
         "?q=1#f"},
        {"http://u:p%40ss@h:8080/x?q=1#f", ICU_DECODE, INTERNET_SCHEME_HTTP, "h", 8080, "u", "p@ss",
         "/x", "?q=1#f"},
        {"http://[::1]:81/p", 0, INTERNET_SCHEME_HTTP, "::1", 81, "", "", "/p", ""},
        {"http://h/a%20b/..%2Fc", ICU_DECODE, INTERNET_SCHEME_HTTP, "h", 80, "", "", "/a b/../c",
         ""},
        {"http://h#only-fragment", 0, INTERNET_SCHEME_HTTP, "h", 80, "", "", "", "#only-fragment"},
        {"ftp://a@b/", 0, INTERNET_SCHEME_FTP, "b", 21, "a", "", "/", ""},
        {"mailto:someone", 0, INTERNET_SCHEME_UNKNOWN, "", 0, "", "", "someone", ""},
    };
    for (const CrackCase& c : cases) {
        SCOPED_TRACE(c.url);
        Cracked got;
        DWORD error = 0;
        // A URL that can't be cracked ends the whole test, since there would be nothing to
        // compare; wrong parts only mark a failure and go on.
        ASSERT_TRUE(Crack(c.url, c.flags, &got, &error)) << error;
        EXPECT_EQ(got.scheme, c.scheme);
        EXPECT_EQ(got.host, c.host);
        EXPECT_EQ(got.port, c.port);
        EXPECT_EQ(got.user, c.user);
        EXPECT_EQ(got.password, c.password);
        EXPECT_EQ(got.path, c.path);
        EXPECT_EQ(got.extra, c.extra);
    }
}

TEST(CrackUrl, RefusesWhatIsNoUrl) {
    // Without a scheme the error is about the scheme; with one, a bad port or an unclosed bracket
    // makes the URL invalid. 65536 is one more than a 16-bit port can hold.
    const std::pair<const char*, DWORD> cases[] = {
        {"no scheme here", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {"", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {"://h/", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {"http://h:80x/", ERROR_INTERNET_INVALID_URL},
        {"http://h:65536/", ERROR_INTERNET_INVALID_URL},
        {"http://[::1/", ERROR_INTERNET_INVALID_URL},
    };
    for (const auto& [url, expected] : cases) {
        SCOPED_TRACE(url);
        Cracked got;
        DWORD error = 0;
        EXPECT_FALSE(Crack(url, 0, &got, &error));
        EXPECT_EQ(error, expected);
    }
}

TEST(CrackUrl, PointsIntoTheTextOrAsksForRoom) {
    const char url[] = "http://host.example:81/path/file?x=y";
    URL_COMPONENTSA parts{};
    parts.dwStructSize = sizeof parts;
    // A null pointer with a length other than 0 asks for a pointer into the URL text instead of a
    // copy. The 1 is only a mark, not a capacity.
    parts.dwHostNameLength = 1;
    parts.dwUrlPathLength = 1;
    parts.dwExtraInfoLength = 1;
    ASSERT_TRUE(InternetCrackUrlA(url, 0, 0, &parts));
    // The parts are not null-terminated, because the rest of the URL follows directly, so each is
    // read with its length.
    EXPECT_EQ(std::string(parts.lpszHostName, parts.dwHostNameLength), "host.example");
    EXPECT_EQ(std::string(parts.lpszUrlPath, parts.dwUrlPathLength), "/path/file");
    EXPECT_EQ(std::string(parts.lpszExtraInfo, parts.dwExtraInfoLength), "?x=y");
    EXPECT_EQ(parts.lpszUserName, nullptr);  // not asked for

    char small[4];
    URL_COMPONENTSA tight{};
    tight.dwStructSize = sizeof tight;
    tight.lpszHostName = small;
    tight.dwHostNameLength = sizeof small;
    EXPECT_FALSE(InternetCrackUrlA(url, 0, 0, &tight));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // The host has 12 characters and the null makes 13, which is the room reported in place of the
    // 4 offered.
    EXPECT_EQ(tight.dwHostNameLength, sizeof "host.example");

    URL_COMPONENTSA wrongSize{};
    // A structure size that doesn't match is refused before the URL matters.
    wrongSize.dwStructSize = sizeof wrongSize - 4;
    EXPECT_FALSE(InternetCrackUrlA(url, 0, 0, &wrongSize));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CanonicalizeUrl, RemovesDotSegmentsAndEncodesOrDecodes) {
    // A ".." too many stops at the root, so "/a/../../c" gives "/c". Dot segments go before
    // decoding: in "..%2Fx" the slash appears only afterwards, and the ".." stays. Browser mode
    // leaves everything from the '?' on unencoded, and "%zz" is kept because it is no valid
    // escape.
    const std::tuple<const char*, DWORD, const char*> cases[] = {
        {"http://h/a/./b/../c", 0, "http://h/a/c"},
        {"http://h/a/../../c", 0, "http://h/c"},
        {"http://h", 0, "http://h/"},
        {"http://h/a b\"c", 0, "http://h/a%20b%22c"},
        {"http://h/a b\"c", ICU_ENCODE_SPACES_ONLY, "http://h/a%20b\"c"},
        {"http://h/a b", ICU_NO_ENCODE, "http://h/a b"},
        {"http://h/a%20b/..%2Fx?q=%41", ICU_DECODE, "http://h/a b/../x?q=A"},
        {"http://h/a/../b", ICU_NO_META, "http://h/a/../b"},
        {"http://h/a b?x=a b#c d", ICU_BROWSER_MODE, "http://h/a%20b?x=a b#c d"},
        {"http://h/dir/%zz", ICU_DECODE, "http://h/dir/%zz"},
    };
    for (const auto& [url, flags, expected] : cases) {
        SCOPED_TRACE(url);
        char buffer[256];
        DWORD length = sizeof buffer;
        ASSERT_TRUE(InternetCanonicalizeUrlA(url, buffer, &length, flags)) << GetLastError();
        EXPECT_EQ(std::string(buffer), expected);
        EXPECT_EQ(length, std::string(expected).size());
    }
}

TEST(CanonicalizeUrl, AsksForRoomAndRefusesNonUrls) {
    char buffer[8];
    DWORD length = sizeof buffer;
    EXPECT_FALSE(InternetCanonicalizeUrlA("http://host/long", buffer, &length, 0));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // When the buffer is too small the null is counted: 16 characters and 1 make 17.
    EXPECT_EQ(length, sizeof "http://host/long");

    // The failed call has changed length to 17, so the true capacity is put back.
    length = sizeof buffer;
    // These 9 characters wouldn't fit the buffer either, yet the error is about the URL. It is
    // also not the code that cracking gives for a text without a scheme.
    EXPECT_FALSE(InternetCanonicalizeUrlA("not a url", buffer, &length, ICU_DECODE));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_URL);
}

}  // namespace
