// The address book: the part of the Windows Address Book interface that the system uses to
// let the user choose encryption recipients.
//
// A caller loads the address-book library by the path in the default value of
// HKEY_LOCAL_MACHINE "Software\Microsoft\WAB\DLLPath" and calls its export "WABOpen", which
// answers an address-book object (IAddrBook: the recipient dialog and the opening of
// entries) and a WAB object (IWABObject: the memory that the address book hands out).
// Entries are persons (IMailUser), distribution lists (IDistList) and the one container
// that holds them all (IABContainer); their properties are read with GetProps and the
// members of lists and containers through a contents table (IMAPITable).
//
// Memory: every property array, row and row set that the address book answers is one
// allocation of the WAB object, released with IWABObject::FreeBuffer. A row set's rows are
// allocations of their own: free each row's properties, then the set.
//
// The entries themselves are the contact store of contacts.h.
#pragma once

#include "com/unknown.h"
#include "ui/windef.h"
#include "wab/wab_ids.h"

// ---- Result codes ----------------------------------------------------------------------------
inline constexpr HRESULT MAPI_E_NOT_FOUND = static_cast<HRESULT>(0x8004010F);
inline constexpr HRESULT MAPI_E_USER_CANCEL = static_cast<HRESULT>(0x80040113);
inline constexpr HRESULT MAPI_E_INVALID_PARAMETER = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT MAPI_E_NOT_ENOUGH_MEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT MAPI_E_NO_SUPPORT = static_cast<HRESULT>(0x80040102);
inline constexpr HRESULT MAPI_E_CALL_FAILED = static_cast<HRESULT>(0x80004005);
// Success, but at least one property carries an error instead of its value.
inline constexpr HRESULT MAPI_W_ERRORS_RETURNED = 0x00040380;

// ---- Property tags: a 16-bit identifier above a 16-bit type ------------------------------------
inline constexpr ULONG PT_LONG = 0x0003;
inline constexpr ULONG PT_ERROR = 0x000A;
inline constexpr ULONG PT_STRING8 = 0x001E;
inline constexpr ULONG PT_BINARY = 0x0102;
inline constexpr ULONG MV_FLAG = 0x1000;
inline constexpr ULONG PT_MV_STRING8 = MV_FLAG | PT_STRING8;
inline constexpr ULONG PT_MV_BINARY = MV_FLAG | PT_BINARY;

constexpr ULONG PROP_TYPE(ULONG tag) { return tag & 0xFFFF; }
constexpr ULONG PROP_ID(ULONG tag) { return tag >> 16; }
constexpr ULONG PROP_TAG(ULONG type, ULONG id) { return (id << 16) | type; }

inline constexpr ULONG PR_ENTRYID = PROP_TAG(PT_BINARY, 0x0FFF);
inline constexpr ULONG PR_OBJECT_TYPE = PROP_TAG(PT_LONG, 0x0FFE);
inline constexpr ULONG PR_RECIPIENT_TYPE = PROP_TAG(PT_LONG, 0x0C15);
inline constexpr ULONG PR_DISPLAY_NAME = PROP_TAG(PT_STRING8, 0x3001);
inline constexpr ULONG PR_EMAIL_ADDRESS = PROP_TAG(PT_STRING8, 0x3003);
inline constexpr ULONG PR_CONTACT_EMAIL_ADDRESSES = PROP_TAG(PT_MV_STRING8, 0x3A56);
// One value per certificate of the contact: a sequence of entries {tag, length counting the
// 4-byte entry header, data}, both 16-bit little-endian. See the CERT_TAG_ constants.
inline constexpr ULONG PR_USER_X509_CERTIFICATE = PROP_TAG(PT_MV_BINARY, 0x3A70);
inline constexpr USHORT CERT_TAG_DEFAULT = 0x0020;     // one byte: nonzero for the default
inline constexpr USHORT CERT_TAG_THUMBPRINT = 0x0022;  // the certificate's SHA-1 hash

// Object types.
inline constexpr ULONG MAPI_ABCONT = 4;
inline constexpr ULONG MAPI_MAILUSER = 6;
inline constexpr ULONG MAPI_DISTLIST = 8;
// Recipient types of a destination well.
inline constexpr ULONG MAPI_TO = 1;
inline constexpr ULONG MAPI_CC = 2;
inline constexpr ULONG MAPI_BCC = 3;

// ---- Values ----------------------------------------------------------------------------------
struct SBinary {
    ULONG cb;
    LPBYTE lpb;
};
using LPSBinary = SBinary*;
struct SBinaryArray {
    ULONG cValues;
    SBinary* lpbin;
};
struct SLPSTRArray {
    ULONG cValues;
    LPSTR* lppszA;
};

union PropValueUnion {
    LONG l;
    SCODE err;
    LPSTR lpszA;
    SBinary bin;
    SLPSTRArray MVszA;
    SBinaryArray MVbin;
};

struct SPropValue {
    ULONG ulPropTag;
    ULONG dwAlignPad;
    PropValueUnion Value;
};
using LPSPropValue = SPropValue*;

// A list of property tags; cValues tags follow the count.
struct SPropTagArray {
    ULONG cValues;
    ULONG aulPropTag[1];
};
using LPSPropTagArray = SPropTagArray*;
// A tag array of N tags with its count, for callers that list their columns in code.
template <ULONG N>
struct SizedSPropTagArray {
    ULONG cValues = N;
    ULONG aulPropTag[N];
    LPSPropTagArray get() { return reinterpret_cast<LPSPropTagArray>(this); }
};

struct ADRENTRY {
    ULONG ulReserved1;
    ULONG cValues;
    LPSPropValue rgPropVals;
};
// cEntries entries follow the count.
struct ADRLIST {
    ULONG cEntries;
    ADRENTRY aEntries[1];
};
using LPADRLIST = ADRLIST*;

struct SRow {
    ULONG ulAdrEntryPad;
    ULONG cValues;
    LPSPropValue lpProps;
};
// cRows rows follow the count.
struct SRowSet {
    ULONG cRows;
    SRow aRow[1];
};
using LPSRowSet = SRowSet*;

using ENTRYID = BYTE;
using LPENTRYID = ENTRYID*;
using BOOKMARK = ULONG;
inline constexpr BOOKMARK BOOKMARK_BEGINNING = 0;
inline constexpr BOOKMARK BOOKMARK_CURRENT = 1;
inline constexpr BOOKMARK BOOKMARK_END = 2;

// ---- The recipient dialog ----------------------------------------------------------------------
inline constexpr ULONG DIALOG_MODAL = 0x00000001;
inline constexpr ULONG ADDRESS_ONE = 0x00000004;
inline constexpr ULONG AB_RESOLVE = 0x00000020;

struct ADRPARM {
    ULONG cbABContEntryID;
    LPENTRYID lpABContEntryID;  // the container to start in (none: the address book's own)
    ULONG ulFlags;              // DIALOG_MODAL, AB_RESOLVE...
    LPSTR lpszCaption;
    LPSTR lpszNewEntryTitle;
    LPSTR lpszDestWellsTitle;
    ULONG cDestFields;  // 0: browse only; 1: one destination well (the only form offered)
    ULONG nDestFieldFocus;
    LPSTR* lppszDestTitles;  // cDestFields titles ("To")
    ULONG* lpulDestComps;    // cDestFields recipient types (MAPI_TO...)
};
using LPADRPARM = ADRPARM*;

// The recipient dialog's template and controls, for scripts that drive it: wab/wab_ids.h.

// ---- Interfaces --------------------------------------------------------------------------------
struct IMAPITable : IUnknown {
    // Restricts the columns of the rows that QueryRows answers, in the order given.
    STDMETHOD(SetColumns)(LPSPropTagArray lpPropTagArray, ULONG ulFlags) PURE;
    // Moves the cursor lRowCount rows from a bookmark; *lplRowsSought gets the rows moved.
    STDMETHOD(SeekRow)(BOOKMARK bkOrigin, LONG lRowCount, LONG* lplRowsSought) PURE;
    // Up to lRowCount rows from the cursor, which moves past them; none at the end.
    STDMETHOD(QueryRows)(LONG lRowCount, ULONG ulFlags, LPSRowSet* lppRows) PURE;

protected:
    ~IMAPITable() = default;
};
using LPMAPITABLE = IMAPITable*;

struct IMAPIProp : IUnknown {
    // The properties asked for, in order; one that the entry lacks is answered as
    // PT_ERROR with MAPI_E_NOT_FOUND, and the call answers MAPI_W_ERRORS_RETURNED.
    STDMETHOD(GetProps)
    (LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG* lpcValues,
     LPSPropValue* lppPropArray) PURE;

protected:
    ~IMAPIProp() = default;
};

struct IMAPIContainer : IMAPIProp {
    // The members: one row per entry, with PR_ENTRYID, PR_DISPLAY_NAME and PR_OBJECT_TYPE.
    STDMETHOD(GetContentsTable)(ULONG ulFlags, LPMAPITABLE* lppTable) PURE;

protected:
    ~IMAPIContainer() = default;
};

struct IMailUser : IMAPIProp {
protected:
    ~IMailUser() = default;
};
struct IDistList : IMAPIContainer {
protected:
    ~IDistList() = default;
};
struct IABContainer : IMAPIContainer {
protected:
    ~IABContainer() = default;
};

struct IWABObject : IUnknown {
    STDMETHOD(AllocateBuffer)(ULONG cbSize, LPVOID* lppBuffer) PURE;
    // Memory that lives and dies with lpObject, an allocation of AllocateBuffer.
    STDMETHOD(AllocateMore)(ULONG cbSize, LPVOID lpObject, LPVOID* lppBuffer) PURE;
    // Frees an allocation of AllocateBuffer with everything AllocateMore tied to it.
    STDMETHOD(FreeBuffer)(LPVOID lpBuffer) PURE;

protected:
    ~IWABObject() = default;
};
using LPWABOBJECT = IWABObject*;

struct IAddrBook : IUnknown {
    // Opens a person, a distribution list or a container by its entry identifier (an
    // empty identifier: the address book's container). *lpulObjType gets MAPI_MAILUSER,
    // MAPI_DISTLIST or MAPI_ABCONT.
    STDMETHOD(OpenEntry)
    (ULONG cbEntryID, LPENTRYID lpEntryID, const IID* lpInterface, ULONG ulFlags,
     ULONG* lpulObjType, LPUNKNOWN* lppUnk) PURE;
    // The recipient dialog, modal to the window *lpulUIParam. OK with chosen entries answers
    // them in *lppAdrList (PR_ENTRYID, PR_DISPLAY_NAME, PR_OBJECT_TYPE, PR_RECIPIENT_TYPE);
    // OK with none answers a null list; cancel answers MAPI_E_USER_CANCEL.
    STDMETHOD(Address)(ULONG_PTR* lpulUIParam, LPADRPARM lpAdrParms, LPADRLIST* lppAdrList) PURE;

protected:
    ~IAddrBook() = default;
};
using LPADRBOOK = IAddrBook*;

struct WAB_PARAM {
    ULONG cbSize;
    HWND hwnd;
    LPSTR szFileName;  // unused: the address book is the user's contact store
    ULONG ulFlags;
};
using LPWAB_PARAM = WAB_PARAM*;

// The library's entry point: an address book and its WAB object (both to be released).
extern "C" HRESULT WABOpen(LPADRBOOK* lppAdrBook, LPWABOBJECT* lppWABObject, LPWAB_PARAM lpWP,
                           DWORD Reserved2);
using LPWABOPEN = HRESULT (*)(LPADRBOOK*, LPWABOBJECT*, LPWAB_PARAM, DWORD);
