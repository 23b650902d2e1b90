// What the storage tests share: documents as text lines (our walk and olefile's), UTF-16
// names and the peers.
#pragma once

#include <filesystem>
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
// Bytes of a recognisable pattern.
std::string Pattern(size_t size, unsigned seed);

// Whether LibreOffice (soffice) is installed.
bool HaveLibreOffice();
// Runs soffice --headless --convert-to <format> on the files into outDir (one run).
bool Convert(const std::vector<std::filesystem::path>& files, std::string_view format,
             const std::filesystem::path& outDir, const std::filesystem::path& profile);

}  // namespace qvt::storage::test
