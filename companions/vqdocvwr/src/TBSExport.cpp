/*
 * Turns a Word binary document into to-be-signed bytes in a file, and lends its variables to
 * callers as plain arrays. For the signed data, the streams are read first, then decoded into
 * text, section limits and anchors; the selection becomes character ranges, which are encoded and
 * written in one go. Variables take a separate path through GetDocumentVariables. Lent memory is
 * held in process-wide maps under one mutex, not in the reader object, so it outlives the reader
 * and stays valid until the matching free call.
 */
#include "vqdocvwr/TBSExport.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "vqdocvwr/WordVariables.h"
#include "vqdocvwr/WordBinary.h"
#include "com/com_ptr.h"
#include "log/QvtLog.h"
#include "storage/storage.h"
#include "win/paths.h"
#include "win/strings.h"

namespace wvWare {
namespace {

using qvt::vqdocvwr::Anchor;
using qvt::vqdocvwr::Fib;
using qvt::vqdocvwr::ReadWholeStream;

constexpr char kVersion[] = "1.0";
constexpr char16_t kHeader[] = u"VQDOC TBS 1.0";

// What the reader lends its callers (version texts and variable arrays) until they give it
// back; the callers hold plain pointers.
struct VariableBlock {
    // The items point into these strings, so they must not change once the items are filled.
    qvt::vqdocvwr::Variables texts;
    std::vector<wordMacroVarData> items;
};
std::mutex gLentLock;
// Keyed by the lent address, so a plain pointer is enough to find its owner again.
std::map<const void*, std::unique_ptr<char[]>> gVersions;
std::map<const void*, std::unique_ptr<VariableBlock>> gVariables;

// The document's WordDocument and table streams with its FIB.
struct Streams {
    Fib fib;
    std::string wordDocument;
    std::string table;
};

// The FIB has to be read before the table stream, because it tells which of the two possible table
// streams is in use.
std::optional<Streams> ReadDocument(const std::string& file) {
    const std::u16string path = qvt::win::Utf8ToUtf16(file);
    qvt::com::ComPtr<IStorage> root;
    // In structured storage, priority mode keeps others from committing while the document is
    // open, so both streams come from the same state.
    const HRESULT opened =
        StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_PRIORITY, nullptr, 0, &root);
    if (FAILED(opened)) {
        QVT_LOG_ERROR("vqdocvwr", "Could not open the document (0x%08X)",
                      static_cast<unsigned>(opened));
        return std::nullopt;
    }
    Streams streams;
    std::optional<Fib> fib;
    // A missing stream leaves fib empty, so it ends in the same error as a FIB that cannot be
    // read.
    if (SUCCEEDED(ReadWholeStream(root.get(), u"WordDocument", &streams.wordDocument))) {
        fib = qvt::vqdocvwr::ReadFib(streams.wordDocument);
    }
    if (!fib) {
        QVT_LOG_ERROR("vqdocvwr", "The document is not a Word document");
        return std::nullopt;
    }
    if (FAILED(ReadWholeStream(root.get(), fib->table1 ? u"1Table" : u"0Table", &streams.table))) {
        QVT_LOG_ERROR("vqdocvwr", "The document has no table stream");
        return std::nullopt;
    }
    streams.fib = *fib;
    return streams;
}

// Low byte first whatever the machine's byte order: U+2013 becomes 13 20.
void PutUnits(std::string& out, std::u16string_view text) {
    for (const char16_t unit : text) {
        out.push_back(static_cast<char>(unit & 0xFF));
        out.push_back(static_cast<char>(unit >> 8));
    }
}

}  // namespace

// A std::string must not be built from null; a null name becomes an empty path.
TBSExport::TBSExport(const char* fileName) : file_(fileName != nullptr ? fileName : "") {}

TBSExport::~TBSExport() = default;

void TBSExport::SetDocumentType(int32_t type) { type_ = type; }

char* TBSExport::GetTBSDataVersion() {
    auto text = std::make_unique<char[]>(sizeof kVersion);
    std::memcpy(text.get(), kVersion, sizeof kVersion);
    // Taken before the move, which empties text but leaves the characters at the same address.
    char* lent = text.get();
    const std::lock_guard<std::mutex> hold(gLentLock);
    gVersions.emplace(lent, std::move(text));
    return lent;
}

void TBSExport::FreeTBSDataVersionString(char* version) {
    const std::lock_guard<std::mutex> hold(gLentLock);
    // An address that is not in the map, null included, erases nothing.
    gVersions.erase(version);
}

bool TBSExport::SetTBSDataVersion(const char* version) {
    return version != nullptr && std::strcmp(version, kVersion) == 0;
}

bool TBSExport::GetTBSData(_SectionArr sections, _TBSData* result, const char* outputFile) {
    if (outputFile == nullptr) return false;
    const std::optional<Streams> streams = ReadDocument(file_);
    if (!streams) return false;
    const std::optional<qvt::vqdocvwr::WordText> word =
        qvt::vqdocvwr::ReadWordText(streams->fib, streams->wordDocument, streams->table);
    if (!word) {
        QVT_LOG_ERROR("vqdocvwr", "The document's text could not be read");
        return false;
    }
    // The character ranges of the selection.
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    // A null list means the whole document, whereas a list with count 0 selects nothing and yields
    // the header alone.
    if (sections.sections == nullptr) {
        ranges.emplace_back(0, static_cast<uint32_t>(word->text.size()));
    } else {
        const std::vector<uint32_t>& limits = word->sectionLimits;
        for (uint32_t i = 0; i < sections.count; ++i) {
            const uint32_t number = sections.sections[i];
            // Three sections have four limits, so 3 is the last number accepted and 4 is refused.
            // Without a section table limits is empty and every number is refused.
            if (number == 0 || number >= limits.size()) {
                QVT_LOG_ERROR("vqdocvwr", "The document has no section %u", number);
                return false;
            }
            ranges.emplace_back(limits[number - 1], limits[number]);
        }
    }
    std::string data;
    // std::size counts the terminating NUL, which belongs to the header: 13 characters and the NUL
    // make 14 units, or 28 bytes.
    PutUnits(data, std::u16string_view(kHeader, std::size(kHeader)));
    std::vector<uint32_t> leftOut;
    for (const auto& [start, end] : ranges) {
        PutUnits(data, std::u16string_view(word->text).substr(start, end - start));
        for (const Anchor& anchor : word->anchors) {
            // The range is half-open, so an anchor at end belongs to the section that starts
            // there.
            if (anchor.cp < start || anchor.cp >= end) continue;
            const uint32_t kind = anchor.picture ? 0 : 1;
            if (std::find(leftOut.begin(), leftOut.end(), kind) == leftOut.end()) {
                leftOut.push_back(kind);
            }
        }
    }
    // Opened only now, so a document or selection that fails above leaves an existing output file
    // untouched.
    std::ofstream out(qvt::win::MapPath(outputFile), std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    // Tested after close, which flushes, so a failure to open, write or flush is caught here.
    if (!out) {
        QVT_LOG_ERROR("vqdocvwr", "The to-be-signed data could not be written");
        return false;
    }
    if (result != nullptr) result->leftOut = std::move(leftOut);
    return true;
}

bool TBSExport::GetMacroVariableData(uint32_t* count, wordMacroVarData** variables) {
    if (count == nullptr || variables == nullptr) return false;
    *count = 0;
    *variables = nullptr;
    std::optional<qvt::vqdocvwr::Variables> texts = qvt::vqdocvwr::GetDocumentVariables(file_);
    if (!texts) {
        QVT_LOG_ERROR("vqdocvwr", "The document's variables could not be read");
        return false;
    }
    if (texts->empty()) return true;
    auto block = std::make_unique<VariableBlock>();
    // Moved into the block before the loop, so that the pointers taken there refer to the strings
    // the block keeps.
    block->texts = std::move(*texts);
    for (const auto& [name, value] : block->texts) {
        block->items.push_back({static_cast<uint32_t>(name.size()), name.c_str(), 0,
                                static_cast<uint32_t>(value.size()), value.c_str()});
    }
    *count = static_cast<uint32_t>(block->items.size());
    *variables = block->items.data();
    const std::lock_guard<std::mutex> hold(gLentLock);
    gVariables.emplace(*variables, std::move(block));
    return true;
}

// The count is not needed: the address alone finds the block, which frees the array and its
// strings together.
void TBSExport::FreeMacroVariableData(uint32_t, wordMacroVarData* variables) {
    const std::lock_guard<std::mutex> hold(gLentLock);
    gVariables.erase(variables);
}

}  // namespace wvWare
