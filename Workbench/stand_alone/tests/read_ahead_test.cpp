// The reader thread of both provider families' large content files (signeddata's
// ReadAhead): pieces come in order, whole and of the asked size, also when the caller
// scribbles over each buffer it gives back; a failed read ends the pieces with its error
// after those read before it; a reader left early stops its thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "signeddata/ReadAhead.h"

namespace kqtest {
namespace {

using Bytes = std::vector<BYTE>;

BYTE ByteAt(uint64_t offset) { return static_cast<BYTE>(offset * 7 + offset / 251); }

// A source of `ByteAt` bytes that fails with `failure` at the read that would start at
// `failAt` (never when failAt is UINT64_MAX).
struct Source {
    uint64_t failAt = UINT64_MAX;
    DWORD failure = ERROR_SUCCESS;
    uint64_t offset = 0;

    DWORD operator()(BYTE* data, size_t size) {
        if (offset == failAt) return failure;
        for (size_t i = 0; i < size; ++i) data[i] = ByteAt(offset + i);
        offset += size;
        return ERROR_SUCCESS;
    }
};

struct PiecesCase {
    const char* name;
    uint64_t size;
    size_t piece;
};

void PrintTo(const PiecesCase& c, std::ostream* os) { *os << c.name; }

class ReadAheadPiecesTest : public ::testing::TestWithParam<PiecesCase> {};

TEST_P(ReadAheadPiecesTest, PiecesComeInOrderWholeAndOfTheAskedSize) {
    const PiecesCase& c = GetParam();
    Source source;
    qvt::signeddata::ReadAhead ahead(c.size, c.piece, std::ref(source));
    Bytes piece;
    uint64_t offset = 0;
    for (;;) {
        ASSERT_EQ(ahead.Next(piece), static_cast<DWORD>(ERROR_SUCCESS));
        if (piece.empty()) break;
        ASSERT_EQ(piece.size(), std::min<uint64_t>(c.piece, c.size - offset)) << offset;
        for (size_t i = 0; i < piece.size(); ++i) {
            ASSERT_EQ(piece[i], ByteAt(offset + i)) << offset + i;
        }
        offset += piece.size();
        // The buffer goes back at the next call: what the caller writes into it now must
        // not reach a later piece.
        std::fill(piece.begin(), piece.end(), BYTE{0xEE});
    }
    EXPECT_EQ(offset, c.size);
    // The end stays the end.
    EXPECT_EQ(ahead.Next(piece), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(piece.empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReadAheadPiecesTest,
                         ::testing::Values(PiecesCase{"Empty", 0, 4096},
                                           PiecesCase{"OneShortPiece", 100, 4096},
                                           PiecesCase{"WholePieces", 64 * 4096, 4096},
                                           PiecesCase{"ShortLastPiece", 10 * 65536 + 17, 65536}),
                         [](const ::testing::TestParamInfo<PiecesCase>& info) {
                             return info.param.name;
                         });

TEST(ReadAheadTest, AFailedReadEndsThePiecesWithItsError) {
    Source source{2 * 4096, ERROR_HANDLE_EOF};
    qvt::signeddata::ReadAhead ahead(10 * 4096, 4096, std::ref(source));
    Bytes piece;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(ahead.Next(piece), static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_EQ(piece.size(), 4096u);
    }
    EXPECT_EQ(ahead.Next(piece), static_cast<DWORD>(ERROR_HANDLE_EOF));
    EXPECT_TRUE(piece.empty());
    EXPECT_EQ(ahead.Next(piece), static_cast<DWORD>(ERROR_HANDLE_EOF));
}

TEST(ReadAheadTest, AReaderLeftEarlyStopsItsThread) {
    Source source;
    {
        qvt::signeddata::ReadAhead ahead(1000 * 4096, 4096, std::ref(source));
        Bytes piece;
        ASSERT_EQ(ahead.Next(piece), static_cast<DWORD>(ERROR_SUCCESS));
    }
    // The thread stopped a few pieces ahead of the one taken, far from the end.
    EXPECT_LE(source.offset, (2 + qvt::signeddata::ReadAhead::kDepth) * 4096u);
}

}  // namespace
}  // namespace kqtest
