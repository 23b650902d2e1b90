// What a client reads of the data a container's signatures were made over, through the
// container object's interface alone: the data a datum carries itself, and whether it holds
// a signature.
//
// A datum's signatures are made over the data it carries, or, when it carries none, over
// data that the caller holds (a document's own streams, the bytes of a PDF signature's
// ranges). A signature over signatures nests the earlier data part in the datum's value; the
// data is then the innermost datum's.
#pragma once

#include <span>

#include "qvtff/QVTFF.h"

namespace qvt::qvtff {

enum class CarriedData {
    None,       // no data of its own: its signatures were made over the caller's data
    Plain,      // application data of its own
    Encrypted,  // encrypted data (the container is an encrypted one)
    Other,      // data in another form (compressed data, a nested container)
};

// The kind of data the datum carries itself (the innermost datum's, through nested data).
HRESULT FindCarriedData(IQVTFileMgmt* files, QVT_HANDLE datum, CarriedData* found);

// Whether the datum carries data other than the caller's: `other` false when it carries none
// or exactly the bytes the caller gives (in memory, or the file `valueFile` names when it is
// not null), true for any other data. The caller's data is read piece by piece.
HRESULT CarriesOtherData(IQVTFileMgmt* files, QVT_HANDLE datum, std::span<const BYTE> value,
                         const char* valueFile, bool* other);

// Whether the datum, or a datum nested in it, holds a signature operation.
HRESULT HoldsSignature(IQVTFileMgmt* files, QVT_HANDLE datum, bool* holds);

// The first datum of a decoded container file (0 when it has none).
HRESULT FirstDatum(IQVTFileMgmt* files, QVT_HANDLE file, QVT_HANDLE* datum);

}  // namespace qvt::qvtff
