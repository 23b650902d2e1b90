// Fuzz target of the hive-file reader (the REGEDIT4 parser).
//
// Any input must parse or be refused without a crash. An input that parses as a hive must
// survive the writer: the hive written from it parses to the same tree and is written again
// byte for byte the same. Import parsing (no trailer) runs too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hive_key.h"
#include "regedit4.h"

using namespace qvt::win::reg;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const RegRoot root : {RegRoot::CurrentUser, RegRoot::LocalMachine}) {
        HiveKey tree;
        Regedit4Error error;
        if (!ParseHive(text, root, tree, error)) {
            if (error.line == 0 || error.message.empty()) {
                std::abort();  // a refusal always names its line and reason
            }
            continue;
        }
        const std::string written = FormatHive(tree, root);
        HiveKey again;
        if (!ParseHive(written, root, again, error) || !(again == tree) ||
            FormatHive(again, root) != written) {
            std::abort();
        }
    }
    Regedit4Document document;
    Regedit4Error error;
    ParseRegedit4(text, false, document, error);
    return 0;
}
