// A DER encoding with one of its parts replaced by bytes of another length that are not at
// hand (a file's contents, a ciphertext still being made): the bytes before the part, with
// the lengths of every element that holds it made right for the new length, and the bytes
// after it. The writer then writes the head, the new part as it comes, and the tail, and the
// whole is the encoding with that part in its place, never held in memory.
//
// The encoding is one the container object made (DER: definite lengths, X.690 §10.1); the part
// is found by a stand-in the caller put there, a marker no other bytes of the encoding hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "win/types.h"

namespace qvt::zedivaz {

struct DerSplice {
    std::vector<BYTE> head;
    std::vector<BYTE> tail;
};

// Replaces the `size` bytes of `der` at `at` by a part of `length` bytes. The part must be
// either one whole element of the encoding or a stretch of one primitive element's contents;
// each element that holds it gets its length changed (written in the fewest octets). False
// when the part is neither, or `der` is not such an encoding down to it.
bool SpliceDer(std::span<const BYTE> der, size_t at, size_t size, uint64_t length, DerSplice* out);

// Where `marker` lies in `der`, when it does exactly once.
bool FindMarker(std::span<const BYTE> der, std::span<const BYTE> marker, size_t* at);

}  // namespace qvt::zedivaz
