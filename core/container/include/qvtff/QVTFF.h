// QVTFF: the container file object. One COM class, `QVTFileMgmt`, whose custom interface
// `IQVTFileMgmt` builds, reads and changes QVT containers (the DER of the container module's
// `QVTFile`) without its clients touching ASN.1.
//
// Every object of a container that a client holds is named by a handle: an opaque 32-bit
// number that belongs to the QVTFileMgmt instance that made it. A handle made by
// CreateQVTObject or DecodeQVTObject owns its value until the object is inserted into a
// parent; handles handed out by enumeration, by RemoveQVTObject and by reading nested values
// name members of a parent and stay usable only while that parent's value exists. Every
// handle is released with ReleaseQVTObject, every returned buffer with QVTFree.
//
// Value types and child selectors are built as the kind code, plus the text form or value
// alternative shifted left by 4, plus a field number in the low 4 bits: 0x111 is the file's
// (kind 0x100) name (field 1) as an ansi text (form 1).
//
// Threading: the class is registered "Both". Each instance serialises its own methods;
// instances are independent of each other.
#pragma once

#include "com/guid.h"
#include "com/unknown.h"
#include "win/types.h"

inline constexpr GUID LIBID_QVTFFLib = qvt::com::MakeGuid("{4E08CC02-09E0-11D3-8B44-444553540000}");
inline constexpr CLSID CLSID_QVTFileMgmt =
    qvt::com::MakeGuid("{E3698D03-092D-11D3-8B44-444553540000}");
inline constexpr IID IID_IQVTFileMgmt =
    qvt::com::MakeGuid("{4E08CC11-09E0-11D3-8B44-444553540000}");

// A handle of a container object; 0 names nothing.
using QVT_HANDLE = DWORD;

// One item of a blob array: the certificates of a file, the values of an attribute.
struct QVT_BLOB {
    DWORD cbData;
    BYTE* pbData;
};

// A datum's application data as the bytes of the container file it was decoded from, so that
// a reader reads them there instead of in a copy (QVTDATUM_VALUE_RANGE, read only; not set
// for a value held in memory or in a file of its own). szFile opens that file, renamed or
// removed since or not, in this process only and while the container object holds the datum.
struct QVT_VALUE_RANGE {
    char szFile[32];
    ULONGLONG qwOffset;
    ULONGLONG qwLength;
};

// ---- Object kinds --------------------------------------------------------------------------
inline constexpr DWORD QVTOBJ_FILE = 0x100;
inline constexpr DWORD QVTOBJ_DATA = 0x200;
inline constexpr DWORD QVTOBJ_OPERATION_LIST = 0x300;
inline constexpr DWORD QVTOBJ_OPERATION = 0x400;
inline constexpr DWORD QVTOBJ_DATUM = 0x500;
inline constexpr DWORD QVTOBJ_EVENT_TOKEN = 0x600;
inline constexpr DWORD QVTOBJ_CERT = 0x700;
inline constexpr DWORD QVTOBJ_CERT_STATUS = 0x800;
inline constexpr DWORD QVTOBJ_AUTH_ATTR = 0x900;
inline constexpr DWORD QVTOBJ_UNAUTH_ATTR = 0xA00;
inline constexpr DWORD QVTOBJ_SIGNATURE = 0xB00;
inline constexpr DWORD QVTOBJ_TBS_VALUE = 0xC00;
inline constexpr DWORD QVTOBJ_APP_AUTH_ATTR = 0xD00;

// ---- Child selectors -----------------------------------------------------------------------
inline constexpr DWORD QVTFILE_CERT = 0x105;
inline constexpr DWORD QVTFILE_CERT_STATUS = 0x106;
inline constexpr DWORD QVT_APP_AUTH_ATTRS = 0x117;  // of a file, a datum or a TBS value
inline constexpr DWORD QVTDATA_DATUM = 0x201;
inline constexpr DWORD QVTOPLIST_EVENT_TOKENS = 0x301;
inline constexpr DWORD QVTOPLIST_OPERATIONS = 0x302;
// The operations of one type: 1.3.6.1.4.1.32473.0.4.n is selected by 0x411 + 0x10 * n.
inline constexpr DWORD QVTOPLIST_OP_TIMESTAMP = 0x411;         // .0.4.0
inline constexpr DWORD QVTOPLIST_OP_421 = 0x421;               // .0.4.1
inline constexpr DWORD QVTOPLIST_OP_SIGNATURE = 0x431;         // .0.4.2: a PKCS #7 signature
inline constexpr DWORD QVTOPLIST_OP_441 = 0x441;               // .0.4.3: read, never written
inline constexpr DWORD QVTOPLIST_OP_451 = 0x451;               // .0.4.4
inline constexpr DWORD QVTOPLIST_OP_461 = 0x461;               // .0.4.5: a TSTokenInfo
inline constexpr DWORD QVTOPLIST_OP_SIGNATURE_RECORD = 0x471;  // .0.4.6: a QVTSignature
inline constexpr DWORD QVTDATUM_OPLISTS = 0x504;
inline constexpr DWORD QVTSIGNATURE_AUTH_ATTRS = 0xB01;
inline constexpr DWORD QVTSIGNATURE_UNAUTH_ATTRS = 0xB02;
inline constexpr DWORD QVTTBS_AUTH_ATTRS = 0xC03;

// ---- Value types (the main ones by name; the full table is the object's) -------------------
inline constexpr DWORD QVTFILE_FILENAME = 0x101;  // read: the stored form comes back
inline constexpr DWORD QVTFILE_FILENAME_ANSI = 0x111;
inline constexpr DWORD QVTFILE_FILENAME_UNICODE = 0x121;
inline constexpr DWORD QVTFILE_FILENAME_UNIV = 0x131;
inline constexpr DWORD QVTFILE_DESCRIPTION = 0x102;
inline constexpr DWORD QVTFILE_DESCRIPTION_ANSI = 0x112;
inline constexpr DWORD QVTFILE_POLICY = 0x103;
inline constexpr DWORD QVTFILE_DATA = 0x104;   // a 32-bit data handle
inline constexpr DWORD QVTFILE_CERTS = 0x115;  // blob array
inline constexpr DWORD QVTFILE_APP_AUTH_ATTRS = 0x116;
inline constexpr DWORD QVTFILE_CERT_STATUS_LIST = 0x118;
inline constexpr DWORD QVTOP_VALUE = 0x401;
inline constexpr DWORD QVTDATUM_DESCRIPTION = 0x501;
inline constexpr DWORD QVTDATUM_DESCRIPTION_ANSI = 0x511;
inline constexpr DWORD QVTDATUM_TYPE = 0x502;
inline constexpr DWORD QVTDATUM_TYPE_ANSI = 0x512;
inline constexpr DWORD QVTDATUM_VALUE = 0x503;
// Read into a file: a write of it that the system refused (a full disk, a file-size limit)
// fails with that error (HRESULT_FROM_WIN32), not with QVT_E_ASN_CONVERSION.
inline constexpr DWORD QVTDATUM_VALUE_FILE = 0x505;
inline constexpr DWORD QVTDATUM_SECTION_ID = 0x506;
inline constexpr DWORD QVTDATUM_SECTION_DESCRIPTION = 0x507;
inline constexpr DWORD QVTDATUM_APP_AUTH_ATTRS = 0x508;
inline constexpr DWORD QVTDATUM_MODIFIED = 0x509;
inline constexpr DWORD QVTDATUM_VALUE_RANGE = 0x50A;  // read: a QVT_VALUE_RANGE
inline constexpr DWORD QVTDATUM_VALUE_BYTES = 0x513;
inline constexpr DWORD QVTDATUM_VALUE_ENCRYPTED = 0x523;
inline constexpr DWORD QVTDATUM_VALUE_COMPRESSED = 0x533;
inline constexpr DWORD QVTDATUM_VALUE_DATA = 0x543;
inline constexpr DWORD QVTDATUM_VALUE_QVTFILE = 0x553;
inline constexpr DWORD QVTDATUM_VALUE_BYTES_FILE = 0x563;
inline constexpr DWORD QVTDATUM_VALUE_ENCRYPTED_FILE = 0x573;
inline constexpr DWORD QVTEVENT_TOKEN_VALUE = 0x601;
inline constexpr DWORD QVTCERT_VALUE = 0x701;
inline constexpr DWORD QVTCERT_STATUS_VALUE = 0x801;
inline constexpr DWORD QVTCERT_STATUS_OCSP = 0x811;
inline constexpr DWORD QVTCERT_STATUS_CRL = 0x821;
inline constexpr DWORD QVTAUTH_ATTR_VALUES = 0x901;
inline constexpr DWORD QVTUNAUTH_ATTR_VALUES = 0xA01;
inline constexpr DWORD QVTSIGNATURE_DIGSIG = 0xB03;
inline constexpr DWORD QVTTBS_VALUE_BYTES = 0xC01;
inline constexpr DWORD QVTTBS_VALUE_FILE = 0xC02;
inline constexpr DWORD QVTAPPATTR_OID = 0xD01;
inline constexpr DWORD QVTAPPATTR_STRING = 0xD02;
inline constexpr DWORD QVTAPPATTR_VALUE = 0xD03;

// ---- Result codes --------------------------------------------------------------------------
inline constexpr HRESULT QVT_E_INVALID_PREVIOUS = static_cast<HRESULT>(0x80049000);
inline constexpr HRESULT QVT_E_VALUE_NOT_SET = static_cast<HRESULT>(0x80049001);
inline constexpr HRESULT QVT_E_UNEXPECTED_OBJECT = static_cast<HRESULT>(0x80049002);
inline constexpr HRESULT QVT_E_INVALID_OBJECT_TYPE = static_cast<HRESULT>(0x80049003);
inline constexpr HRESULT QVT_E_UNEXPECTED_CHILD = static_cast<HRESULT>(0x80049004);
inline constexpr HRESULT QVT_E_INVALID_CHILD_TYPE = static_cast<HRESULT>(0x80049005);
inline constexpr HRESULT QVT_E_VERSION = static_cast<HRESULT>(0x80049007);
inline constexpr HRESULT QVT_E_VALUE_TYPE = static_cast<HRESULT>(0x80049008);
inline constexpr HRESULT QVT_E_NOT_IMPLEMENTED = static_cast<HRESULT>(0x80049009);
inline constexpr HRESULT QVT_E_INVALID_PARAMETER = static_cast<HRESULT>(0x8004900A);
inline constexpr HRESULT QVT_E_NO_MEMORY = static_cast<HRESULT>(0x8004900B);
inline constexpr HRESULT QVT_E_ALREADY_MEMBER = static_cast<HRESULT>(0x8004900C);
inline constexpr HRESULT QVT_E_INVALID_OID = static_cast<HRESULT>(0x8004900D);
inline constexpr HRESULT QVT_E_EMPTY_DATA = static_cast<HRESULT>(0x8004900E);
inline constexpr HRESULT QVT_E_NOT_SAME = static_cast<HRESULT>(0x80049010);
inline constexpr HRESULT QVT_E_ASN_ENCODE = static_cast<HRESULT>(0x80049011);
inline constexpr HRESULT QVT_E_ASN_DECODE = static_cast<HRESULT>(0x80049012);
inline constexpr HRESULT QVT_E_ASN_CONVERSION = static_cast<HRESULT>(0x80049013);
// Success: the one certificate given is already in the file's list; nothing changed.
inline constexpr HRESULT QVT_S_CERT_PRESENT = static_cast<HRESULT>(0x00049000);

// ---- The interface -------------------------------------------------------------------------
// Slots 3 to 17 after IUnknown's. The type library declares szEncFile as a wide string; the
// object and its callers pass a zero-terminated ANSI path there (the interface is in-process
// only). File names given and returned are ANSI paths (Windows paths map into the system
// root; Linux paths pass unchanged).
struct IQVTFileMgmt : IUnknown {
    STDMETHOD(CreateQVTObject)(DWORD dwObjectType, DWORD dwVersion, QVT_HANDLE* phObject) PURE;
    STDMETHOD(EncodeQVTObject)
    (DWORD dwObjectType, QVT_HANDLE hObject, char** pszEncFileName, BYTE** ppbEncoded,
     DWORD* pdwEncodedSize) PURE;
    STDMETHOD(DecodeQVTObject)
    (DWORD dwObjectType, const char* szEncFile, BYTE* pbEncoded, DWORD dwEncodedSize,
     QVT_HANDLE* phObject) PURE;
    STDMETHOD(EnumerateQVTObjects)
    (QVT_HANDLE hParentObject, DWORD dwChildObjectType, QVT_HANDLE hPrevChildObject,
     QVT_HANDLE* phCurrChildObject, signed char bFreePrevObj) PURE;
    STDMETHOD(AddBeforeQVTObject)
    (QVT_HANDLE hParentObject, DWORD dwChildObjectType, QVT_HANDLE hCurrChildObject,
     QVT_HANDLE* phChildObjects, DWORD dwNoOfChildObjects) PURE;
    STDMETHOD(AddAfterQVTObject)
    (QVT_HANDLE hParentObject, DWORD dwChildObjectType, QVT_HANDLE hCurrChildObject,
     QVT_HANDLE* phChildObjects, DWORD dwNoOfChildObjects) PURE;
    STDMETHOD(RemoveQVTObject)
    (QVT_HANDLE hParentObject, QVT_HANDLE hChildObject, QVT_HANDLE* phNextChildObject) PURE;
    STDMETHOD(ReleaseQVTObject)(QVT_HANDLE hObject) PURE;
    STDMETHOD(GetQVTObjectVersion)(QVT_HANDLE hObject, DWORD* pdwVersion) PURE;
    STDMETHOD(GetQVTObjectValues)
    (QVT_HANDLE hObject, DWORD* pdwValueType, BYTE** ppbData, DWORD* pdwDataSize) PURE;
    STDMETHOD(SetQVTObjectValues)
    (QVT_HANDLE hObject, DWORD dwValueType, BYTE* pbData, DWORD dwDataSize) PURE;
    STDMETHOD(QVTFree)(BYTE* pbData) PURE;
    STDMETHOD(FormatQVTError)(HRESULT hrError, char** pszErrorMsg) PURE;
    STDMETHOD(EnvelopQVTObject)(QVT_HANDLE hQVTObject) PURE;
    STDMETHOD(IsSameQVTObjects)(QVT_HANDLE hObject1, QVT_HANDLE hObject2) PURE;

protected:
    ~IQVTFileMgmt() = default;
};
