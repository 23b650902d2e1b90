// credential_writer <credential file> <type>:<encrypted>:<bytes file>...: writes a credential
// file of the elements given (each its type, 1 when it is kept in the password-encrypted
// content else 0, and the file holding its bytes), protected by the password read from
// standard input. It runs in a process of its own: the credential library encrypts through
// the token's providers, which open the software token, and a token opened before another
// process keeps a credential would not know of it. Exit code 0 when the file was written, 1
// for a wrong command line or an unreadable bytes file, 2 when the library refused.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "com/runtime.h"
#include "vqeid/vqeid.h"

namespace {

struct Element {
    uint32_t type = 0;
    bool encrypted = false;
    std::vector<unsigned char> bytes;
};

// "<type>:<encrypted>:<file>", the file's bytes read; false when it does not parse or read.
bool Parse(const std::string& argument, Element* element) {
    const size_t first = argument.find(':');
    const size_t second = first == std::string::npos ? first : argument.find(':', first + 1);
    if (second == std::string::npos) return false;
    element->type = static_cast<uint32_t>(std::strtoul(argument.c_str(), nullptr, 10));
    element->encrypted = argument.substr(first + 1, second - first - 1) == "1";
    std::ifstream in(argument.substr(second + 1), std::ios::binary);
    if (!in) return false;
    element->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

int Write(const char* path, const std::u16string& password, std::vector<Element>& elements) {
    const H_EID_OBJECT credential = VQEID_CreateEIDObject(password.c_str(), path);
    if (credential == 0) return 2;
    std::string keyId = "1";
    std::string friendlyName = "credential";
    int result = 0;
    for (Element& element : elements) {
        eid_data_blob data{static_cast<uint32_t>(element.bytes.size()), element.bytes.data()};
        const ElementDetails details{element.type, keyId.data(), friendlyName.data(),
                                     element.encrypted ? 1 : 0, &data};
        const EID_RESULT added = VQEID_AddElement(credential, details);
        if (added != EID_S_OK) {
            std::fprintf(stderr, "element %u: 0x%08x\n", element.type,
                         static_cast<unsigned>(added));
            result = 2;
        }
    }
    if (result == 0) {
        const EID_RESULT written = VQEID_GetEIDObject(credential, nullptr);
        if (written != EID_S_OK) {
            std::fprintf(stderr, "write: 0x%08x\n", static_cast<unsigned>(written));
            result = 2;
        }
    }
    VQEID_FreeEIDObject(credential);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: credential_writer <file> <type>:<encrypted>:<bytes>...\n");
        return 1;
    }
    std::vector<Element> elements(static_cast<size_t>(argc - 2));
    for (int i = 2; i < argc; ++i) {
        if (!Parse(argv[i], &elements[static_cast<size_t>(i - 2)])) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
    }
    std::string password;
    std::getline(std::cin, password);
    // The library's password form: UTF-16 (the tests' passwords are ASCII).
    const std::u16string wide(password.begin(), password.end());
    CoInitialize(nullptr);
    const int result = Write(argv[1], wide, elements);
    CoFreeUnusedLibraries();
    CoUninitialize();
    return result;
}
