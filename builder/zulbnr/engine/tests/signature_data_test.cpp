// The flat form of signature data: its layout, the round trip, and the forms a reader must
// refuse without reading beyond them.
#include <gtest/gtest.h>

#include <vector>

#include "engine/SignatureData.h"

namespace qvt::engine {
namespace {

// Pins the byte layout of flattened signature data and how its reader treats damaged input. One
// sample record is flattened, checked at chosen offsets and read back; then copies of the same
// bytes are cut or altered and given to the reader. The layout is a 28-byte header ending in a
// two-byte count, 8 bytes for each point, and 4 filler bytes.
constexpr HRESULT kInvalidData = static_cast<HRESULT>(0x8007000D);

zulbnr::StrokeRecord TwoPoints() {
    zulbnr::StrokeRecord record;
    // The negative edge and the negative x below show that signs survive the round trip.
    record.left = 3;
    record.top = -4;
    record.right = 250;
    record.bottom = 100;
    record.penColour = 0x00112233;
    record.penWidth = 2;
    record.outputWidth = 247;
    record.outputHeight = 104;
    record.points = {{10, 20, 0}, {-30, 40, 1}};
    return record;
}

TEST(SignatureData, FlatFormHasTheHeaderTheEntriesAndFourFillerBytes) {
    std::vector<BYTE> flat;
    ASSERT_EQ(FlattenSigData(zulbnr::StrokeRecord{}, &flat), S_OK);
    EXPECT_EQ(flat.size(), 32u);

    ASSERT_EQ(FlattenSigData(TwoPoints(), &flat), S_OK);
    ASSERT_EQ(flat.size(), 32u + 2 * 8);
    EXPECT_EQ(flat[4], 0xFC);   // top, -4, little-endian
    EXPECT_EQ(flat[16], 0x33);  // the pen colour's low byte
    EXPECT_EQ(flat[26], 2);     // the count
    EXPECT_EQ(flat[27], 0);
    // The second entry starts at 28 + 8 = 36, and -30 has the low byte 0xE2.
    EXPECT_EQ(flat[36], 0xE2);  // the second point's x, -30
    EXPECT_EQ(flat[40], 1);     // its pen flag

    zulbnr::StrokeRecord read;
    ASSERT_EQ(ReadFlatSigData(flat, &read), S_OK);
    EXPECT_EQ(read.top, -4);
    EXPECT_EQ(read.penColour, 0x00112233u);
    EXPECT_EQ(read.outputHeight, 104);
    ASSERT_EQ(read.points.size(), 2u);
    EXPECT_EQ(read.points[1].x, -30);
    EXPECT_EQ(read.points[1].pen, 1);
}

TEST(SignatureData, FormsThatAreNotWellFormedAreRefusedAndChangeNothing) {
    std::vector<BYTE> good;
    FlattenSigData(TwoPoints(), &good);
    std::vector<BYTE> negative = good;
    // The count's high byte: with the low byte 2 it makes 0xFF02, which is -254 as a signed 16-bit
    // number.
    negative[27] = 0xFF;  // count -254
    // Keeps the header and one entry, 36 bytes, while the count still says two.
    std::vector<BYTE> shortOfOneEntry(good.begin(), good.begin() + 28 + 8);
    const struct {
        const char* name;
        std::vector<BYTE> flat;
        HRESULT expected;
    } cases[] = {
        {"empty", {}, kInvalidData},
        {"header cut short", std::vector<BYTE>(good.begin(), good.begin() + 27), kInvalidData},
        {"negative count", negative, kInvalidData},
        {"fewer entries than counted", shortOfOneEntry, kInvalidData},
        {"no filler bytes", std::vector<BYTE>(good.begin(), good.end() - 4), S_OK},
    };
    for (const auto& c : cases) {
        zulbnr::StrokeRecord record;
        // A marker that differs from the sample's width of 2, so a refused form that had already
        // written to the record would show.
        record.penWidth = 7;
        EXPECT_EQ(ReadFlatSigData(c.flat, &record), c.expected) << c.name;
        if (FAILED(c.expected)) {
            EXPECT_EQ(record.penWidth, 7) << c.name;
        }
    }
}

}  // namespace
}  // namespace qvt::engine
