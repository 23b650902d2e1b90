// The message table as data (its groups, counts, keys and texts) and the lookup of codes in
// both orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "workbench/ErrorMessageTable.h"

namespace {

using qvt::workbench::ErrorMessageGroup;
using qvt::workbench::ErrorMessageTable;
using qvt::workbench::FormatErrorMessage;
using qvt::workbench::MessageOrder;

// Each group's size and keys, in table order.
struct GroupShape {
    DWORD count;
    DWORD moduleNumber;
    DWORD componentByte;
};
constexpr GroupShape kShapes[] = {
    {16, 21, 0xa8}, {35, 12, 0x60}, {19, 18, 0x90}, {33, 17, 0x88}, {31, 15, 0x78}, {37, 13, 0x68},
    {88, 19, 0x98}, {24, 25, 0xc8}, {23, 9, 0x48},  {20, 24, 0xc0}, {31, 22, 0xb0}, {30, 23, 0xb8},
    {32, 0, 0x04},  {23, 31, 0xf8}, {58, 28, 0xe0}, {14, 0, 0x03},  {44, 0, 0x01},  {23, 0, 0x02},
    {38, 1, 0x09},  {9, 1, 0x08},   {11, 1, 0x0a},  {19, 2, 0x11},
};

TEST(ErrorMessageTable, GroupsHaveTheirCountsAndKeys) {
    ASSERT_EQ(std::size(ErrorMessageTable), std::size(kShapes));
    DWORD total = 0;
    for (size_t g = 0; g < std::size(kShapes); ++g) {
        const ErrorMessageGroup& group = ErrorMessageTable[g];
        EXPECT_EQ(group.count, kShapes[g].count) << "group " << g;
        EXPECT_EQ(qvt::workbench::GroupModuleNumber(group), kShapes[g].moduleNumber)
            << "group " << g;
        EXPECT_EQ(qvt::workbench::GroupComponentByte(group), kShapes[g].componentByte)
            << "group " << g;
        total += group.count;
    }
    EXPECT_EQ(total, 658u);
    // The policy objects' group opens with success, so its keys come from its second entry.
    EXPECT_EQ(ErrorMessageTable[3].entries[0].code, 0u);
    EXPECT_STREQ(ErrorMessageTable[3].entries[0].text, "Success");
}

TEST(ErrorMessageTable, TextsHoldControlCharactersNotEscapes) {
    size_t lineFeeds = 0;
    size_t carriageReturns = 0;
    for (const ErrorMessageGroup& group : ErrorMessageTable) {
        for (DWORD i = 0; i < group.count; ++i) {
            const std::string text = group.entries[i].text;
            EXPECT_EQ(text.find('\\'), std::string::npos) << text;
            EXPECT_EQ(text.find('"'), std::string::npos) << text;
            for (size_t at = text.find('\r'); at != std::string::npos;
                 at = text.find('\r', at + 1)) {
                EXPECT_EQ(text[at + 1], '\n') << text;  // a carriage return only before a line feed
                ++carriageReturns;
            }
            lineFeeds += static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
        }
    }
    EXPECT_EQ(lineFeeds, 94u);
    EXPECT_EQ(carriageReturns, 14u);
}

// One code, and the text each utility gives for it.
struct LookupCase {
    DWORD code;
    std::string tableFirst;   // the CryptoAPI utility
    std::string systemFirst;  // the token utility; "" when the same as tableFirst
};

std::string Errno(int error) { return std::strerror(error); }

// NOLINTNEXTLINE(cert-err58-cpp): a test table, made before any test runs
const LookupCase kLookups[] = {
    // Codes of several groups.
    {0x8004b006, "Invalid input parameters.", ""},
    {0x83ff0414, "Functionality / feature not supported.", ""},
    {0x80048802, "Invalid handle.", ""},
    {0x8004a88a, "Invalid Parameters.", ""},
    {0x80049013, "Bad data, one of the ASN conversion routines failed.", ""},
    {0x8004c810,
     "The file that you are trying to decrypt \r\nhas not been encrypted or\r\nhas been modified "
     "after encryption or\r\nis not in the supported format or\r\nPrivate Key of the corresponding "
     "certificate is not available on your machine or\r\ncorresponding algorithm/key length not "
     "supported.",
     ""},
    {0x83ff1113, "Failure in decoding profile.", ""},
    // Doubled and trailing blanks are kept.
    {0x8004f804, "Validation error :  toolkit not initialized.", ""},
    {0x0004601d, "Failure in signature verification. ", ""},
    // A code that stands twice: its first entry.
    {0x8004a983, "Failure in creating resource.", ""},
    {0x8004a884, "Error in resource operation.", ""},
    {0x80049949,
     "Failure in Policy Enforcement \nwhile getting details for verification. incompatible "
     "operation type.",
     ""},
    {0x8004e039, "Error checking expiry of certificate", ""},
    {0x83ff0121, "Certificates that decide the operation sequence not specified.", ""},
    // The severity bits take no part in selecting a group.
    {0x00046013, "File contains a valid signature.", ""},
    {0x00046014, "File contains a valid signature.", ""},
    {0x00046015, "File decryption successful.", ""},
    {0x03ff0305,
     "Error enumerating encryption algorithms : encryption algorithms and keyLenghts not "
     "available for selection.",
     ""},
    // A code its group lacks.
    {0x8004b0ff, "Unknown error, QVT error code :: 0x8004b0ff\n",
     "Unknown error, QVT error code::0x8004b0ff\n"},
    {0x83ff0480, "Unknown error, QVT error code :: 0x83ff0480\n",
     "Unknown error, QVT error code::0x83ff0480\n"},
    // Module number 0 of facility 4 selects the certificate utilities' group; a COM code
    // there is the system's only when the system is asked first.
    {0x80040001, "Unknown error, QVT error code :: 0x80040001\n",
     "Unknown error, QVT error code::0x80040001\n"},
    {0x80040154, "Unknown error, QVT error code :: 0x80040154\n", "Class not registered."},
    // Codes in no group: the system's text, else the last resort.
    {0x00000000, "The operation completed successfully.", ""},
    {0x80070005, Errno(EACCES), ""},
    {0x00000002, Errno(ENOENT), ""},
    {0x80090016, "Keyset does not exist.", ""},
    {0x80092004, "Cannot find object or property.", ""},
    {0x80004001, "Not implemented.", ""},
    // The compound documents' codes.
    {0x80030070, Errno(ENOSPC), ""},
    {0x80030005, Errno(EACCES), ""},
    {0x80030020, "The document is in use by another process.", ""},
    {0x800300FB, "The file is not a compound document.", ""},
    {0x80030109, "The compound document is damaged.", ""},
    {0x83ff0500, "Unknown error, error code::0x83ff0500\n", ""},
    {0x8004e801, "Unknown error, error code::0x8004e801\n", ""},
    {0x12345678, "Unknown error, error code::0x12345678\n", ""},
};

TEST(FormatErrorMessage, BothOrders) {
    for (const LookupCase& c : kLookups) {
        const std::string& systemFirst = c.systemFirst.empty() ? c.tableFirst : c.systemFirst;
        EXPECT_EQ(FormatErrorMessage(c.code, MessageOrder::TableFirst), c.tableFirst)
            << std::hex << c.code;
        EXPECT_EQ(FormatErrorMessage(c.code, MessageOrder::SystemFirst), systemFirst)
            << std::hex << c.code;
    }
}

TEST(FormatErrorMessage, EveryEntryIsFoundUnlessAnEarlierOneHasItsCode) {
    for (const ErrorMessageGroup& group : ErrorMessageTable) {
        for (DWORD i = 0; i < group.count; ++i) {
            const DWORD code = group.entries[i].code;
            if (code == 0) {
                continue;
            }
            DWORD first = 0;
            while (group.entries[first].code != code) ++first;
            EXPECT_EQ(qvt::workbench::SelectErrorMessageGroup(code), &group) << std::hex << code;
            EXPECT_EQ(FormatErrorMessage(code, MessageOrder::TableFirst), group.entries[first].text)
                << std::hex << code;
        }
    }
}

}  // namespace
