// The signing control "DIDOV.didovCtrl.1" as its hosts see it: its class, type library and
// interface identifiers, the enumerations of its type library, and the DISPIDs of its
// dispatch interface _Dnrapi. Hosts create the control by ProgID (or attach to its
// IDispatch) and invoke its members by these DISPIDs.
#pragma once

#include "com/guid.h"
#include "win/types.h"

namespace qvt::zulbnr {

// CLSIDFromProgID takes a wide string, so code that resolves this narrow one must convert it
// first. The trailing .1 is part of the registry key, and a lookup without it asks for a different
// entry.
inline constexpr char kDidovProgId[] = "DIDOV.didovCtrl.1";
inline constexpr char kDidovPropPageProgId[] = "DIDOV.didovPropPage.1";

// The five identifiers differ only in the last digit of their first group, from 1D290E43 to
// 1D290E47. A slip there still gives a well-formed identifier, that of a sibling, so it shows up
// as a failed or wrong lookup at run time and not in the build.
inline constexpr GUID LIBID_DIDOVLib = com::MakeGuid("{1D290E43-4B60-11D3-B0E7-004005273027}");
inline constexpr IID DIID__Dnrapi = com::MakeGuid("{1D290E44-4B60-11D3-B0E7-004005273027}");
inline constexpr IID DIID__DnrapiEvents = com::MakeGuid("{1D290E45-4B60-11D3-B0E7-004005273027}");
// COM creates the object by this value, and a ProgID is just a registry name that leads to it.
// Registration must tie kDidovProgId to this CLSID, or creation by name fails.
inline constexpr CLSID CLSID_didov = com::MakeGuid("{1D290E46-4B60-11D3-B0E7-004005273027}");
inline constexpr CLSID CLSID_CnrapiPropPage =
    com::MakeGuid("{1D290E47-4B60-11D3-B0E7-004005273027}");

// The operation of the signed-data extraction methods.
enum EOpType : LONG { SIGN = 0, VERIFY = 1, DELETE = 2 };
// Where an application attribute is placed.
enum EAppAttrPlace : LONG { DOCUMENT = 0, SECTION = 1, SIGNATURE = 2 };

// The members of _Dnrapi. Name lookup ignores case, so the type library's spellings
// "getSignerInfo" and "getSigningPreferences" name DISPIDs 67 and 68 as well.
namespace dispid {
// Numbering starts at 1 because Automation gives 0 to the default member (DISPID_VALUE) and
// reserves negative numbers. A host that binds early has the number compiled in, while one that
// binds late asks GetIDsOfNames for it, so renumbering a member breaks the first kind without a
// build error.
inline constexpr DISPID setProvType = 1;
inline constexpr DISPID getProvType = 2;
inline constexpr DISPID setProvName = 3;
inline constexpr DISPID getProvName = 4;
inline constexpr DISPID setKeySpec = 5;
inline constexpr DISPID getKeySpec = 6;
// Setter and getter are not always neighbours: the getter of this one is 23, and 7 + 1 is
// setContName. Look a number up instead of computing it from its partner.
inline constexpr DISPID setHashAlg = 7;
inline constexpr DISPID setContName = 8;
inline constexpr DISPID getContName = 9;
inline constexpr DISPID setBitmapName = 10;
inline constexpr DISPID getBitmapName = 11;
inline constexpr DISPID setTimePref = 12;
inline constexpr DISPID getTimePref = 13;
inline constexpr DISPID setVerfProvName = 14;
inline constexpr DISPID getVerfProvName = 15;
inline constexpr DISPID setVerfProvType = 16;
inline constexpr DISPID getVerfProvType = 17;
// The file and blob forms of an operation are separate members with no fixed distance between
// their numbers: here they are 18 and 20, but for deleteLastSignatureQVTFile they are 37 and 38.
inline constexpr DISPID signQVTFile = 18;
inline constexpr DISPID verifyQVTFile = 19;
inline constexpr DISPID signQVTFileBlob = 20;
inline constexpr DISPID verifyQVTFileBlob = 21;
inline constexpr DISPID getResultDescription = 22;
inline constexpr DISPID getHashAlg = 23;
inline constexpr DISPID setSilentMode = 24;
inline constexpr DISPID SignCallback = 25;
inline constexpr DISPID VerfCallback = 26;
inline constexpr DISPID setRevServer = 27;
inline constexpr DISPID getRevServer = 28;
// These names keep 29 and 30 occupied. If a new member took either number, a host that still
// invokes the old one would reach the new code with the old arguments.
inline constexpr DISPID deprecated1 = 29;
inline constexpr DISPID deprecated2 = 30;
inline constexpr DISPID setCheckRoot = 31;
inline constexpr DISPID getCheckRoot = 32;
inline constexpr DISPID setRevCheck = 33;
inline constexpr DISPID getRevCheck = 34;
inline constexpr DISPID setKeyCert = 35;
inline constexpr DISPID getKeyCert = 36;
inline constexpr DISPID deleteLastSignatureQVTFile = 37;
inline constexpr DISPID deleteLastSignatureQVTFileBlob = 38;
inline constexpr DISPID setSignatureType = 39;
inline constexpr DISPID getLastSignatureQVTFile = 40;
inline constexpr DISPID getLastSignatureQVTFileBlob = 41;
inline constexpr DISPID setSigningTime = 42;
// The getter comes first from here to 48, the reverse of pairs such as setProvType and getProvType
// at 1 and 2.
inline constexpr DISPID getSigningLocation = 43;
inline constexpr DISPID setSigningLocation = 44;
inline constexpr DISPID getSigningReason = 45;
inline constexpr DISPID setSigningReason = 46;
inline constexpr DISPID getSigningComments = 47;
inline constexpr DISPID setSigningComments = 48;
inline constexpr DISPID prepareForSigningQVTFile = 49;
inline constexpr DISPID prepareForSigningQVTFileBlob = 50;
// The blob form comes first here, 51 before 52, although the preparing members just above run file
// then blob. The pair at 62 and 63 is turned round in the same way.
inline constexpr DISPID signAfterPreparationQVTFileBlob = 51;
inline constexpr DISPID signAfterPreparationQVTFile = 52;
inline constexpr DISPID getSigningTime = 53;
inline constexpr DISPID getSigningTimeComponents = 54;
inline constexpr DISPID getFullDistinguishedName = 55;
inline constexpr DISPID getSubjectName = 56;
inline constexpr DISPID setBitmapFileType = 57;
inline constexpr DISPID getSignatureCountQVTFile = 58;
inline constexpr DISPID getSignatureCountQVTFileBlob = 59;
inline constexpr DISPID prepareForSigningOverQVTFile = 60;
inline constexpr DISPID prepareForSigningOverQVTFileBlob = 61;
inline constexpr DISPID signOverAfterPreparationQVTFileBlob = 62;
inline constexpr DISPID signOverAfterPreparationQVTFile = 63;
inline constexpr DISPID setBatchSigningMode = 64;
inline constexpr DISPID getSignerIdOfLastSignerQVTFile = 65;
inline constexpr DISPID getSignerIdOfLastSignerQVTFileBlob = 66;
inline constexpr DISPID GetSignerInfo = 67;
inline constexpr DISPID GetSigningPreferences = 68;
// The setters 69 to 73 have their getters nine higher, in the same order: setValCertMechanism is
// 72 and getValCertMechanism 81. For 75 to 77 the distance is eight, because ValCertClbk takes 74
// and has no getter: setSigningPreText is 76 and getSigningPreText 84.
inline constexpr DISPID setValCertDoOnline = 69;
inline constexpr DISPID setValCertStoreResponse = 70;
inline constexpr DISPID setValCertValProvider = 71;
inline constexpr DISPID setValCertMechanism = 72;
inline constexpr DISPID setValCertTrustedCerts = 73;
inline constexpr DISPID ValCertClbk = 74;
inline constexpr DISPID setSigningReasons = 75;
inline constexpr DISPID setSigningPreText = 76;
inline constexpr DISPID setSigningPostText = 77;
inline constexpr DISPID getValCertDoOnline = 78;
inline constexpr DISPID getValCertStoreResponse = 79;
inline constexpr DISPID getValCertValProvider = 80;
inline constexpr DISPID getValCertMechanism = 81;
inline constexpr DISPID getValCertTrustedCerts = 82;
inline constexpr DISPID getSigningReasons = 83;
inline constexpr DISPID getSigningPreText = 84;
inline constexpr DISPID getSigningPostText = 85;
inline constexpr DISPID getSigDataInFileQVTFile = 86;
inline constexpr DISPID getSigDataInFileQVTFileBlob = 87;
inline constexpr DISPID setBitmapFileContent = 88;
inline constexpr DISPID getBitmapFileContent = 89;
inline constexpr DISPID deleteLastSignatureQVTFileWithData = 90;
inline constexpr DISPID deleteLastSignatureQVTFileBlobWithData = 91;
inline constexpr DISPID setValidationWarning = 92;
inline constexpr DISPID verifyQVTFileWithOutFile = 93;
inline constexpr DISPID verifyQVTFileBlobWithOutFileBlob = 94;
inline constexpr DISPID getSignatureBitmapFileName = 95;
// CAppAttrArea carries out 96 to 99 and 111. Its plural setter takes two arrays matched by index,
// its singular setter one OID and one byte string; in both, the level, an EAppAttrPlace value, is
// the last argument.
inline constexpr DISPID setApplicationAttrs = 96;
inline constexpr DISPID setApplicationAttr = 97;
// Both getters take the level first, ahead of the OIDs, so a host that passes arguments by
// position cannot reuse the setters' order.
inline constexpr DISPID getApplicationAttrs = 98;
inline constexpr DISPID getApplicationAttr = 99;
inline constexpr DISPID setSectionIdentifier = 100;
inline constexpr DISPID IsDuplicateSectionIdQVTFileBlob = 101;
inline constexpr DISPID IsDuplicateSectionIdQVTFile = 102;
inline constexpr DISPID verifyGivenSectionsQVTFileBlob = 103;
inline constexpr DISPID verifyGivenSectionsQVTFile = 104;
inline constexpr DISPID verifySectionQVTFileBlob = 105;
inline constexpr DISPID verifySectionQVTFile = 106;
inline constexpr DISPID deleteLastSignatureOfSectionQVTFileBlob = 107;
inline constexpr DISPID deleteLastSignatureOfSectionQVTFile = 108;
// One letter separates this name from getSigDataInFileQVTFileBlob, which is 87.
inline constexpr DISPID getSigDataInFilesQVTFileBlob = 109;
inline constexpr DISPID mergeQVTFileBlobs = 110;
inline constexpr DISPID getApplicationAttributes = 111;
inline constexpr DISPID setQVTFile = 112;
inline constexpr DISPID setQVTFileBlob = 113;
inline constexpr DISPID enumSubSections = 114;
inline constexpr DISPID setSectionDataFile = 115;
inline constexpr DISPID setSectionDataFileBlob = 116;
inline constexpr DISPID getSectionDataFile = 117;
inline constexpr DISPID getSectionDataFileBlob = 118;
inline constexpr DISPID signOverQVTFile = 119;
inline constexpr DISPID signOverQVTFileBlob = 120;
inline constexpr DISPID clearState = 121;
inline constexpr DISPID getQVTFile = 122;
inline constexpr DISPID getQVTFileBlob = 123;
inline constexpr DISPID getSignerInfoEx = 124;
inline constexpr DISPID setEIDFile = 125;
inline constexpr DISPID setSecFrk = 126;
inline constexpr DISPID setStamporCredentialServerURL = 127;
inline constexpr DISPID setSignatureId = 128;
inline constexpr DISPID getSignatureCount = 129;
inline constexpr DISPID getSignerSignatureId = 130;
inline constexpr DISPID getSignerSectionId = 131;
inline constexpr DISPID getSignerSectionDescription = 132;
inline constexpr DISPID getSignerName = 133;
inline constexpr DISPID getSignerReason = 134;
inline constexpr DISPID getSignerLocation = 135;
inline constexpr DISPID getSignerTimeStr = 136;
inline constexpr DISPID getSignerTime = 137;
inline constexpr DISPID getSignerHandwrittenBitmap = 138;
inline constexpr DISPID getSignerVerificationResult = 139;
inline constexpr DISPID getSignerContentIntegrity = 140;
inline constexpr DISPID getSignerSigningHashAlg = 141;
inline constexpr DISPID getSignerTimestampResult = 142;
inline constexpr DISPID getSignerCertExpirationResult = 143;
inline constexpr DISPID getSignerCertTrustResult = 144;
inline constexpr DISPID getSignerCertValidationResult = 145;
inline constexpr DISPID getSignerTimestampDetails = 146;
// The numbers run from 1 to 147 without a gap or a repeat, so the next new member takes 148.
inline constexpr DISPID getSignerCertValidationDetails = 147;
}  // namespace dispid

}  // namespace qvt::zulbnr
