// The file data descriptor: the working handles of one decoded container for one operation
// of the engine (sign, sign over, prepare, verify, read signer data), the rules by which it
// picks or makes the datum the operation works on, and the container checks it runs first:
// the version check, the unsigned-container test and the section look-up.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "engine/ContainerOwners.h"
#include "engine/OperationState.h"
#include "qvtff/QVTFF.h"
#include "win/types.h"

namespace qvt::engine {

// Success codes of the datum selection: positive, so that callers testing for failure by
// sign take them as success.
inline constexpr HRESULT NR_S_SECTION_FOUND = 0x00046807;
inline constexpr HRESULT NR_S_SECTION_CREATED = 0x00046808;
inline constexpr HRESULT NR_S_SECTION_NOT_FOUND = 0x00046809;  // no datum
// "QVT file has been created using higher version. Operation may be incompatible.": the
// user cancelled the version warning.
inline constexpr HRESULT NR_E_HIGHER_VERSION = static_cast<HRESULT>(0x8004680b);
// "Invalid Argument"
inline constexpr HRESULT NR_E_INVALID_ARGUMENT = static_cast<HRESULT>(0x80046814);
// "Application specific document attribute allowed during first signature only."
inline constexpr HRESULT NR_E_DOC_ATTRS_FIRST_SIGNATURE_ONLY = static_cast<HRESULT>(0x80046822);

// How InitFDD treats a container without a data part, whether it adds the document-level
// attributes, and how it selects the datum.
enum class FddMode {
    Sign = 0,          // data made; attributes added; the section's datum, made when new
    Prepare = 1,       // no data is a failure; the section's datum or none
    SignPrepared = 2,  // as Sign for an unsigned datum, else the datum enveloped for a new
                       // signature over it
    Read = 3,          // as Prepare (verification, getters)
    SignOver = 4,      // data made; the whole data part wrapped into a new section datum
};

// An encoded container: its bytes, or the file that holds it (which the container object
// reads as it goes, keeping large contents in temporary files rather than in memory). It
// views the bytes it is made from: an argument, not something to keep.
struct EncodedContainer {
    EncodedContainer() = default;
    // Implicit: bytes stand for the container they encode.
    EncodedContainer(std::span<const BYTE> encoded) : bytes(encoded) {}     // NOLINT
    EncodedContainer(const std::vector<BYTE>& encoded) : bytes(encoded) {}  // NOLINT
    static EncodedContainer InFile(const char* path) {
        EncodedContainer in;
        in.file = path;
        return in;
    }
    std::span<const BYTE> bytes;
    const char* file = nullptr;  // a path of this system
};

// Where an encoded container goes: into `bytes`, or over the file `file` through a
// replacement beside it (the old file stays whole until the new one is complete, and the
// encoding passes through a temporary file, never whole through memory).
struct ContainerOutput {
    ObjectBytes* bytes = nullptr;
    const char* file = nullptr;
};

// The descriptor. The handles it holds are released when it goes (the file only when
// InitFDD decoded it, not when the caller lent it its own container).
class FileData {
public:
    explicit FileData(IQVTFileMgmt* files) : files_(files) {}
    ~FileData() { Release(); }
    FileData(const FileData&) = delete;
    FileData& operator=(const FileData&) = delete;

    QVT_HANDLE File() const { return file_; }
    QVT_HANDLE Data() const { return data_; }
    QVT_HANDLE Datum() const { return datum_; }  // 0 when the section sought is absent
    // Holds `datum` in place of the datum held (released), as when the operation moved the
    // datum it works on (policy enforcement hands a datum back through its in-out handle).
    void ReplaceDatum(QVT_HANDLE datum);
    // Forgets the datum held, which the caller removed from its data part (the container
    // object released its handle then).
    void ForgetDatum() { datum_ = 0; }

    // FreeFDD with an output: the container encoded into `out`, then every handle released.
    // The encoding's result. Callers encode only after the operation succeeded, so a failed
    // operation never makes a new container.
    HRESULT Encode(const ContainerOutput& out);
    // FreeFDD without an output.
    void Release();

private:
    friend HRESULT InitFDD(IQVTFileMgmt*, zulbnr::OperationState&, const EncodedContainer&,
                           std::span<const BYTE>, const char*, FddMode, BOOL*, QVT_HANDLE,
                           FileData*);
    IQVTFileMgmt* files_;
    QVT_HANDLE file_ = 0;
    bool fileLent_ = false;
    QVT_HANDLE data_ = 0;
    QVT_HANDLE datum_ = 0;
};

// Opens `container` (its encoding; ignored when `fileIn` is a decoded container to work on
// instead) for an operation of `mode` on the section `sectionId` (none when empty) with
// the description `sectionDescription` (may be null), into `fdd`, which must be empty.
// `newData`, when given, becomes TRUE when the data part was made here or the target datum
// carries no operation list yet. The datum selection's code (NR_S_*, or S_OK without a
// section), NR_E_QVTFILE_DECODE, NR_E_HIGHER_VERSION, NR_E_DOC_ATTRS_FIRST_SIGNATURE_ONLY,
// or a failure of the container object. On a failure `fdd` holds nothing and nothing that
// was decoded here is left; a container lent through `fileIn` may have been changed (a data
// part made, document attributes added) and stays the caller's.
HRESULT InitFDD(IQVTFileMgmt* files, zulbnr::OperationState& state,
                const EncodedContainer& container, std::span<const BYTE> sectionId,
                const char* sectionDescription, FddMode mode, BOOL* newData, QVT_HANDLE fileIn,
                FileData* fdd);

// The version of a decoded container (2 when the object reports none, and that failure is
// the result). Above 2 the user is warned ("QVT file :" and the higher-version text, OK and
// Cancel); Cancel gives NR_E_HIGHER_VERSION. When silent the warning is logged and the
// check goes on as after OK: a box would hang a host without a screen.
HRESULT CheckQVTFileVersion(IQVTFileMgmt* files, QVT_HANDLE file, bool silent,
                            DWORD* version = nullptr);

// Whether no top-level datum of the container carries an operation list (only those are
// looked at). *isUnsigned starts TRUE; a failure to read the data part or its first datum is
// answered with it TRUE.
HRESULT IsQVTFileUnsigned(IQVTFileMgmt* files, QVT_HANDLE file, BOOL* isUnsigned);

// A datum's section identifier (its label) and stored description (without its terminating
// zero), each empty when the datum has none. A failure of the container object other than a
// value not set.
HRESULT ReadSectionLabel(IQVTFileMgmt* files, QVT_HANDLE datum, std::vector<BYTE>* id,
                         std::string* description);

// The datum of a section, by its identifier (none when empty: the datum without one). The
// container is `container` decoded here (version-checked), or `file` and `data` when it is
// empty. On success *found tells whether it is there; `datum` (may be null) receives the
// matching datum's handle (the caller's; only from `file`), `description` (may be null)
// its description.
// NR_E_QVTFILE_DECODE, NR_E_HIGHER_VERSION, NR_E_INVALID_ARGUMENT with neither container,
// or a failure of the container object.
HRESULT SectionIdAlreadyPresent(IQVTFileMgmt* files, bool silent, std::span<const BYTE> container,
                                std::span<const BYTE> sectionId, QVT_HANDLE file, QVT_HANDLE data,
                                QVT_HANDLE* datum, bool* found, std::string* description = nullptr);

// No signature in this operation list (GetSigBlob): positive.
inline constexpr HRESULT NR_S_NO_SIGNATURE = 0x103;

// The signature of an operation list (the rule of qvtff::FindListSignature: its first
// signature record, else its first encoded signature): its value's bytes into `signature`,
// the operation's handle (the caller's; may be null) and the selector it was found under
// (may be null). NR_S_NO_SIGNATURE, E_OUTOFMEMORY, or a failure of the container object.
HRESULT GetSigBlob(IQVTFileMgmt* files, QVT_HANDLE list, std::vector<BYTE>* signature,
                   QVT_HANDLE* operation, DWORD* selector);

}  // namespace qvt::engine
