// The PDF viewer host as a library: what the program qvt-pdf drives (documents opened,
// plug-ins loaded, a signature field signed or validated as the viewer's signature-field
// machinery calls a handler) and the parts of the file format it reads on its own.
//
// One Viewer per process, on the thread that hosts the dialog layer; it owns the loaded
// plug-ins and the open documents and unloads and closes them when destroyed.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdfhost/plugin.h"

namespace qvt::pdfhost {

// Finds the end-of-file markers of a PDF file read in pieces, in file order: "%%EOF" at the
// start of the file or of a line, followed by CR, LF or the end of the file, and never one
// inside a stream's data (from the "stream" keyword after a dictionary's ">>" to
// "endstream"). The offset of a marker
// is just past "%%EOF" for viewers of major version 6 and up, and past its end of line
// (CR LF, LF or CR) below 6: the offsets at which the signed bytes of a signature end.
class QVT_PDFHOST_API EofScanner {
public:
    explicit EofScanner(int viewerMajorVersion);
    // Takes the next piece of the file.
    void Feed(const uint8_t* data, size_t size);
    // Ends the file; the offsets found.
    const std::vector<int64_t>& Finish();

private:
    void Scan(bool atEnd);

    bool pastEolConvention_;
    std::string window_;            // bytes not yet decided
    int64_t windowStart_ = 0;       // file offset of window_[0]
    bool lineStart_ = true;         // the byte before window_[0] ends a line (or there is none)
    bool afterDictionary_ = false;  // the last byte before window_[0] other than white space
                                    // is '>'
    bool inStream_ = false;
    std::vector<int64_t> offsets_;
};

// The same over a whole file held in memory.
QVT_PDFHOST_API std::vector<int64_t> EndOfFileMarkers(std::string_view bytes,
                                                      int viewerMajorVersion);

// A 16.16 fixed number as text with at most `decimals` digits after the point (0 to 4),
// rounded to the nearest, trailing zeros dropped.
QVT_PDFHOST_API std::string FixedToText(ASFixed value, int decimals);

// What the host prints and answers.
enum ExitStatus : int {
    kExitDone = 0,  // validate: at least one signature, every one valid over the file as it is
    kExitUsage = 1,
    kExitRefused = 2,        // the handler refused or failed, or a dialog no rule answered
    kExitFile = 3,           // the file is unreadable, cannot be read whole, or was not saved
    kExitNotValid = 4,       // validate: a signature is invalid, of unknown validity or not
                             // validated, or was removed or damaged since an earlier revision
    kExitChanged = 5,        // validate: every signature valid, but bytes were added to the
                             // file after one of them was made
    kExitAlreadySigned = 6,  // sign: the field holds a signature already
    kExitNoSignature = 7,    // validate: the file (or the field named) holds no signature
    kExitCancelled = 11,     // sign: the user cancelled the signing (the file is unchanged)
};

struct ViewerOptions {
    int version = 6;                    // the AcroView major version: 4, 5 or 6
    std::vector<std::string> withheld;  // tables not offered
};

// Where a missing signature field is created: a 1-based page and a rectangle in points.
struct NewFieldPlace {
    int page = 1;
    double rect[4] = {0, 0, 0, 0};
};

class QVT_PDFHOST_API Viewer {
public:
    explicit Viewer(ViewerOptions options);
    ~Viewer();
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    // Loads every module of <InstallDirectory>/lib/pdfplugins/ and of the folders in
    // QVT_PDF_PLUGINS (separated by ':'); modules that refuse are unloaded again. Notes
    // go to `log` (one line each).
    void LoadPlugins(std::ostream& log);
    // Loads one module by path; false when it was not loaded or its callbacks refused.
    bool LoadPlugin(const std::string& path, std::ostream& log);

    // The Core table, as plug-ins get it: from it every other table (for hosts and tests
    // that use the tables in-process).
    const CoreHFT* Core() const;

    // The driver's commands; each answers an ExitStatus and writes its results to `out`.
    int Sign(const std::string& file, const std::string& field,
             const std::optional<NewFieldPlace>& place, std::ostream& out);
    int Validate(const std::string& file, const std::optional<std::string>& field,
                 std::ostream& out);
    int Properties(const std::string& file, const std::string& field, std::ostream& out);
    int Unvalidate(const std::string& file, const std::string& field, bool revert,
                   std::ostream& out);
    int Fields(const std::string& file, std::ostream& out);

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace qvt::pdfhost
