// What the storage tests share: documents as text lines (our walk and olefile's), UTF-16
// names and the peers.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "com/com_ptr.h"
#include "storage/storage.h"

namespace qvt::storage::test {

using com::ComPtr;

std::u16string U16(std::string_view text);
std::string U8(std::u16string_view text);

// One line per element, depth first in enumeration order, as tests/data/olefile_dump.py
// prints them (a first line with the version and the sector size).
std::vector<std::string> OurWalk(IStorage* root);
std::vector<std::string> OurWalk(const std::filesystem::path& document);
// The same as olefile reads the document; fails the test when olefile cannot.
std::vector<std::string> OlefileWalk(const std::filesystem::path& document);

ComPtr<IStorage> Open(const std::filesystem::path& path, DWORD mode, HRESULT* hr = nullptr);
ComPtr<IStorage> Create(const std::filesystem::path& path, DWORD mode, ULONG sectorSize = 512,
                        HRESULT* hr = nullptr);

// Writes (creating or replacing) a stream of the storage with `bytes`.
HRESULT PutStream(IStorage* storage, std::u16string_view name, const std::string& bytes);
// A stream's bytes; empty with *hr set when it cannot be read.
std::string GetStream(IStorage* storage, std::u16string_view name, HRESULT* hr = nullptr);
std::string Sha256Hex(const std::string& bytes);
// The same of what `read` gives, a piece at a time: it fills the buffer it is handed and
// answers how many bytes it put there, 0 at the end.
std::string Sha256Hex(const std::function<size_t(char* buffer, size_t size)>& read);
// Bytes of a recognisable pattern.
std::string Pattern(size_t size, unsigned seed);

// The signature stream's edits in the LibreOffice fixtures.
enum class Edit { Add, Replace, Destroy };
struct EditCase {
    const char* fixture;
    size_t size;
    Edit edit;
};
std::string Describe(const EditCase& c);
// Every fixture with sizes 1, 4,095, 4,096 and 70,000 and each edit.
std::vector<EditCase> EditCases();
// Copies the fixture into folder and edits "Quenda-30" there (a replacement replaces a
// stream that an earlier rewrite added); answers the copy's path. Its new content is
// Pattern(size, 30).
std::filesystem::path MakeEdited(const EditCase& c, const std::filesystem::path& folder);
// Lines of a walk without the signature stream's; the line of an element (or null).
std::vector<std::string> Others(std::vector<std::string> lines);
const std::string* Line(const std::vector<std::string>& lines, std::string_view name);

// Adds the user-defined property "Quenda-70" (VT_LPSTR `value`) to the document.
void WriteQuenda70(const std::filesystem::path& document, const char* value);

// Whether LibreOffice (soffice) is installed.
bool HaveLibreOffice();
// Runs soffice --headless --convert-to <format> on the files into outDir (one run), with a
// LibreOffice profile that the test program makes once.
bool Convert(const std::vector<std::filesystem::path>& files, std::string_view format,
             const std::filesystem::path& outDir);

}  // namespace qvt::storage::test
