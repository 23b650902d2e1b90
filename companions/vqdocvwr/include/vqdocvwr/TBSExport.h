// vqdocvwr: the Word reader. It reads Word binary documents (.doc, [MS-DOC]) and gives the
// to-be-signed data of a document or of some of its sections, and the document's variables.
//
// The to-be-signed data of version "1.0" (the reader's one version): the header "VQDOC TBS
// 1.0" and a NUL character, then the main document's characters as the piece table gives
// them (paragraph marks, section breaks and object anchors included), for the whole document
// or for each requested section in the order requested; all in UTF-16LE. Sections are
// numbered from 1 in the order of the section table. The data does not depend on the
// document type (SetDocumentType keeps it for the caller).
//
// Left-out kinds: the to-be-signed data holds no object contents. When the selected text
// anchors floating drawing objects, GetTBSData lists each kind once, in the order the
// selection first meets it: 0 for an object that shows a picture (a picture frame or a
// picture fill), 1 for any other drawing object.
//
// Document variables: the StwUser of the table stream (the FIB's fcStwUser and lcbStwUser),
// names and values in UTF-16, in the order of the document.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#define VQDOCVWR_API __attribute__((visibility("default")))

namespace wvWare {

// Section numbers (from 1) and their count; a null list asks for the whole document.
struct _SectionArr {
    const uint32_t* sections;
    uint32_t count;
};

// What GetTBSData could not include: one code per kind (0 floating pictures, 1 Word Art,
// drawing or AutoShape objects).
struct _TBSData {
    std::vector<uint32_t> leftOut;
};

// A document variable; lengths in UTF-16 units.
struct wordMacroVarData {
    uint32_t nameLength;
    const char16_t* name;
    uint32_t reserved;  // 0
    uint32_t valueLength;
    const char16_t* value;
};

class VQDOCVWR_API TBSExport {
public:
    // The reader of the document file (UTF-8 path). The file is read by each call.
    explicit TBSExport(const char* fileName);
    ~TBSExport();
    TBSExport(const TBSExport&) = delete;
    TBSExport& operator=(const TBSExport&) = delete;

    void SetDocumentType(int32_t type);
    // "1.0", freed with FreeTBSDataVersionString.
    char* GetTBSDataVersion();
    void FreeTBSDataVersionString(char* version);
    // True for "1.0", the only version the reader makes.
    bool SetTBSDataVersion(const char* version);
    // Writes the to-be-signed data to outputFile (created or emptied) and fills result's
    // left-out kinds. False when the document cannot be read, a section number is 0 or
    // beyond the section table, or the file cannot be written.
    bool GetTBSData(_SectionArr sections, _TBSData* result, const char* outputFile);
    // The document's variables; true with no array when it has none, false when it cannot be
    // read. The array is freed with FreeMacroVariableData.
    bool GetMacroVariableData(uint32_t* count, wordMacroVarData** variables);
    void FreeMacroVariableData(uint32_t count, wordMacroVarData* variables);

private:
    std::string file_;
    int32_t type_ = 0;
};

}  // namespace wvWare
