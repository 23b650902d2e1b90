// The settings records: their defaults after a reset, and independent copies.
#include <gtest/gtest.h>

#include "engine/SignSettings.h"
#include "VerfSettings.h"
#include "engine/AppAttribute.h"
#include "engine/KeyRecords.h"

namespace qvt::zulbnr {
namespace {

// Every field checked after the reset is first moved off its default, as timeStamp is from 1 to 0,
// so a field that Reset forgot would show up.
TEST(SettingsRecords, ResetGivesTheDefaults) {
    CSignSettings sign;
    sign.provName = "provider";
    sign.provType = 1;
    sign.keySpec = 2;
    sign.certificate = {1, 2, 3};
    sign.timeStamp = 0;
    sign.presetFlags = kSetProvName | kSetCertificate;
    sign.imageKind = kImageBitmapBytes;
    sign.imageBytes = {9};
    // Fills signatureData, which is why the check after the reset expects it to have no value.
    sign.SetImage(StrokeRecord{});
    sign.preText = com::Bstr::FromUtf8("before");
    BSTR reason = SysAllocString(u"reason");
    ASSERT_EQ(sign.reasons.Assign(&reason, 1), S_OK);
    SysFreeString(reason);
    sign.signatureAttributes.emplace_back("1.2.3", std::vector<BYTE>{1});
    sign.Reset();
    // Unset provider type and key specification are not compared with a certificate's.
    EXPECT_EQ(sign.provType, kUnsetDword);
    EXPECT_EQ(sign.keySpec, kUnsetDword);
    EXPECT_EQ(sign.timeStamp, 1u);
    EXPECT_TRUE(sign.provName.empty());
    EXPECT_TRUE(sign.certificate.empty());
    EXPECT_EQ(sign.presetFlags, 0u);
    EXPECT_EQ(sign.imageKind, kImageNone);
    EXPECT_TRUE(sign.imageBytes.empty());
    EXPECT_FALSE(sign.signatureData.has_value());
    EXPECT_EQ(sign.preText.get(), nullptr);
    EXPECT_TRUE(sign.reasons.Empty());
    EXPECT_EQ(sign.signatureAttributes.size(), 1u) << "the control's own reset empties these";
    EXPECT_FALSE(sign.IsComplete());

    CVerfSettings verf;
    // These too start opposite to their defaults: the root check is on after a reset and the
    // revocation check off.
    verf.checkRoot = FALSE;
    verf.revCheck = TRUE;
    verf.provTypeSet = 1;
    verf.Reset();
    EXPECT_EQ(verf.checkRoot, TRUE);
    EXPECT_EQ(verf.revCheck, FALSE);
    EXPECT_EQ(verf.provTypeSet, 0u);
}

// Completeness looks at presence, not validity: a single byte 0x30 is no usable certificate, yet
// it completes the signing record. For verification a revocation server is required once revCheck
// is on, so turning that on makes a complete record incomplete until a server is added.
TEST(SettingsRecords, CompletenessNeedsWhatSigningAndVerificationUse) {
    CSignSettings sign;
    sign.provName = "Quenda Stand Alone Cryptographic Provider";
    sign.hashAlg = "SHA1";
    EXPECT_FALSE(sign.IsComplete());
    sign.certificate = {0x30};
    EXPECT_TRUE(sign.IsComplete());

    CVerfSettings verf;
    verf.provName = "p";
    EXPECT_TRUE(verf.IsComplete());
    verf.revCheck = TRUE;
    EXPECT_FALSE(verf.IsComplete());
    verf.revServer.append("http://ocsp");
    EXPECT_TRUE(verf.IsComplete());
}

TEST(SettingsRecords, CopiesAreIndependent) {
    CHash hash{"provider", 24, "SHA-256", "2.16.840.1.101.3.4.2.1"};
    CHash copy = hash;
    EXPECT_EQ(copy.provName, "provider");
    EXPECT_EQ(copy.provType, 24u);
    EXPECT_EQ(copy.hashName, "SHA-256");
    EXPECT_EQ(copy.hashOID, "2.16.840.1.101.3.4.2.1");

    // The value begins and ends with a zero byte, so the copy's length of 3 can come from nothing
    // but a stored length.
    const BYTE value[] = {0, 1, 0};
    AppAttribute attribute;
    attribute.SetOID("1.3.6.1.4.1.32473.0.3.11");
    attribute.SetValue(value, 3);
    AppAttribute other = attribute;
    // The original is changed after the copy was taken; a copy sharing storage would now show
    // "1.2" and length 1.
    attribute.SetOID("1.2");
    attribute.SetValue(value, 1);
    EXPECT_EQ(other.OID(), "1.3.6.1.4.1.32473.0.3.11");
    EXPECT_EQ(other.ValueLength(), 3u);

    CSignSettings sign;
    StrokeRecord strokes;
    strokes.points.push_back({1, 2, 0});
    sign.SetImage(strokes);
    // Three bytes are not a whole number of two-byte characters. The byte length must survive both
    // Assign and the copy of the record; a copy made by character count would lose the last byte.
    BSTR odd = SysAllocStringByteLen("\x01\x00\x02", 3);
    ASSERT_EQ(sign.reasons.Assign(&odd, 1), S_OK);
    // Freed while the record is still in use, so the list has to hold its own copy of the string.
    SysFreeString(odd);
    CSignSettings signCopy = sign;
    // Emptying the original's strokes and reasons after the copy shows that the copy owns both: it
    // still has one point and one reason.
    sign.signatureData->points.clear();
    sign.reasons.Clear();
    ASSERT_TRUE(signCopy.signatureData.has_value());
    EXPECT_EQ(signCopy.signatureData->points.size(), 1u);
    ASSERT_EQ(signCopy.reasons.Count(), 1);
    EXPECT_EQ(SysStringByteLen(signCopy.reasons.At(0)), 3u);
}

}  // namespace
}  // namespace qvt::zulbnr
