// OLE structured storage: compound files ([MS-CFB], versions 3 and 4, 512- and 4096-byte
// sectors) and the property sets kept in them ([MS-OLEPS]), behind the Windows names.
//
// Opening. StgOpenStorage opens a compound file's root storage. A path that does not exist
// answers STG_E_FILENOTFOUND, one whose folder does not exist STG_E_PATHNOTFOUND, an existing
// file that is not a compound file STG_E_FILEALREADYEXISTS (as Windows answers), a compound
// file with a bad header STG_E_INVALIDHEADER and one whose structures are damaged (sector
// chains that loop or leave the file, directory cycles, sizes beyond the file, DIFAT loops)
// STG_E_DOCFILECORRUPT. Memory grows with the file's real content, never with a size the
// file claims.
//
// Sharing, between processes too (open-file-description locks on the document): an open for
// writing or with STGM_SHARE_EXCLUSIVE excludes every other open of the file; other readers
// exclude writers; an open of STGM_READ | STGM_PRIORITY takes no lock, so it blocks no one
// and readers do not block it, but an open for writing or an exclusive open does. A refused
// open answers STG_E_SHAREVIOLATION. Inside a document each element is opened once at a
// time (STGM_SHARE_EXCLUSIVE is required, as on Windows); a second open answers
// STG_E_ACCESSDENIED.
//
// Enumeration and Stat. EnumElements lists a storage's elements in the order of the
// directory's red-black tree: shorter names first, names of equal length by their
// upper-cased UTF-16 code units ([MS-CFB] §2.6.4), the order Windows enumerates in. Each
// STATSTG gives the name (freed by the caller with CoTaskMemFree), type STGTY_STORAGE (1) or
// STGTY_STREAM (2), the 64-bit size (0 for storages), the creation and modification times as
// the directory entry stores them (0 for streams, whose entries keep none), access time 0,
// grfMode 0 (the opening mode for Stat of an opened element), grfLocksSupported 0, and the
// entry's CLSID and state bits. Stat of the root names the document's path.
//
// Writing is never in place. Changes go to a working area: small changed streams in memory,
// larger ones in an anonymous file of the private temporary folder. In transacted mode
// (STGM_TRANSACTED on the root) Commit writes the document and Revert drops the working
// area (open elements then answer STG_E_REVERTED); the release of an uncommitted root drops
// it too. In direct mode Commit of the root, or its last release, writes the document. The
// new document is written beside the old one and renamed over it (FileReplacement), so a
// crash leaves the old or the new document whole. Unchanged streams are copied from the old
// file as sector chains, streaming; every entry keeps its name, CLSID, state bits and times;
// the version and the sector size stay. A document opened for writing and not changed is
// not rewritten. Sub-storages share the root's working area: their Commit and Revert do
// nothing.
//
// Property sets: QueryInterface of a root storage for IPropertySetStorage. The summary
// information set is the stream "\005SummaryInformation"; the document summary information
// set and the user-defined set ({D5CDD505-2E9C-101B-9397-08002B2CF9AE}) are the first and
// second section of "\005DocumentSummaryInformation"; any other set is the stream named by
// [MS-OLEPS] §2.25 from its FMTID. Values of types VT_EMPTY, VT_NULL, VT_I2, VT_I4, VT_UI4,
// VT_R4, VT_R8, VT_BSTR, VT_BOOL, VT_LPSTR, VT_LPWSTR, VT_FILETIME, VT_BLOB and VT_CF are
// read and written; other values are kept as they are on a rewrite and read as VT_EMPTY.
// 8-bit strings (VT_LPSTR values and the names of a set that is not Unicode) are converted
// from the set's code page (property 1) to UTF-8 on reading and back on writing. An
// IPropertyStorage writes its set into the document's working area at Commit (and at its
// release when changed); the root's Commit or release then writes the document as above.
#pragma once

#include "com/bstr.h"
#include "com/unknown.h"
#include "com/variant.h"
#include "win/time.h"

#define QVT_STORAGE_API __attribute__((visibility("default")))

// ---- Result codes ----------------------------------------------------------------------------
inline constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001);
inline constexpr HRESULT STG_E_FILENOTFOUND = static_cast<HRESULT>(0x80030002);
inline constexpr HRESULT STG_E_PATHNOTFOUND = static_cast<HRESULT>(0x80030003);
inline constexpr HRESULT STG_E_TOOMANYOPENFILES = static_cast<HRESULT>(0x80030004);
inline constexpr HRESULT STG_E_ACCESSDENIED = static_cast<HRESULT>(0x80030005);
inline constexpr HRESULT STG_E_INVALIDHANDLE = static_cast<HRESULT>(0x80030006);
inline constexpr HRESULT STG_E_INSUFFICIENTMEMORY = static_cast<HRESULT>(0x80030008);
inline constexpr HRESULT STG_E_INVALIDPOINTER = static_cast<HRESULT>(0x80030009);
inline constexpr HRESULT STG_E_NOMOREFILES = static_cast<HRESULT>(0x80030012);
inline constexpr HRESULT STG_E_WRITEFAULT = static_cast<HRESULT>(0x8003001D);
inline constexpr HRESULT STG_E_READFAULT = static_cast<HRESULT>(0x8003001E);
inline constexpr HRESULT STG_E_SHAREVIOLATION = static_cast<HRESULT>(0x80030020);
inline constexpr HRESULT STG_E_LOCKVIOLATION = static_cast<HRESULT>(0x80030021);
inline constexpr HRESULT STG_E_FILEALREADYEXISTS = static_cast<HRESULT>(0x80030050);
inline constexpr HRESULT STG_E_INVALIDPARAMETER = static_cast<HRESULT>(0x80030057);
inline constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070);
inline constexpr HRESULT STG_E_INVALIDHEADER = static_cast<HRESULT>(0x800300FB);
inline constexpr HRESULT STG_E_INVALIDNAME = static_cast<HRESULT>(0x800300FC);
inline constexpr HRESULT STG_E_UNKNOWN = static_cast<HRESULT>(0x800300FD);
inline constexpr HRESULT STG_E_UNIMPLEMENTEDFUNCTION = static_cast<HRESULT>(0x800300FE);
inline constexpr HRESULT STG_E_INVALIDFLAG = static_cast<HRESULT>(0x800300FF);
inline constexpr HRESULT STG_E_REVERTED = static_cast<HRESULT>(0x80030102);
inline constexpr HRESULT STG_E_CANTSAVE = static_cast<HRESULT>(0x80030103);
inline constexpr HRESULT STG_E_DOCFILECORRUPT = static_cast<HRESULT>(0x80030109);

// ---- Modes -----------------------------------------------------------------------------------
inline constexpr DWORD STGM_DIRECT = 0x00000000;
inline constexpr DWORD STGM_TRANSACTED = 0x00010000;
inline constexpr DWORD STGM_SIMPLE = 0x08000000;
inline constexpr DWORD STGM_READ = 0x00000000;
inline constexpr DWORD STGM_WRITE = 0x00000001;
inline constexpr DWORD STGM_READWRITE = 0x00000002;
inline constexpr DWORD STGM_SHARE_DENY_NONE = 0x00000040;
inline constexpr DWORD STGM_SHARE_DENY_READ = 0x00000030;
inline constexpr DWORD STGM_SHARE_DENY_WRITE = 0x00000020;
inline constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x00000010;
inline constexpr DWORD STGM_PRIORITY = 0x00040000;
inline constexpr DWORD STGM_DELETEONRELEASE = 0x04000000;
inline constexpr DWORD STGM_NOSCRATCH = 0x00100000;
inline constexpr DWORD STGM_CREATE = 0x00001000;
inline constexpr DWORD STGM_CONVERT = 0x00020000;
inline constexpr DWORD STGM_FAILIFTHERE = 0x00000000;
inline constexpr DWORD STGM_NOSNAPSHOT = 0x00200000;

inline constexpr DWORD STGTY_STORAGE = 1;
inline constexpr DWORD STGTY_STREAM = 2;
inline constexpr DWORD STGTY_LOCKBYTES = 3;
inline constexpr DWORD STGTY_PROPERTY = 4;

inline constexpr DWORD STATFLAG_DEFAULT = 0;
inline constexpr DWORD STATFLAG_NONAME = 1;

inline constexpr DWORD STGC_DEFAULT = 0;
inline constexpr DWORD STGC_OVERWRITE = 1;
inline constexpr DWORD STGC_ONLYIFCURRENT = 2;
inline constexpr DWORD STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE = 4;

inline constexpr DWORD STGMOVE_MOVE = 0;
inline constexpr DWORD STGMOVE_COPY = 1;

inline constexpr DWORD STREAM_SEEK_SET = 0;
inline constexpr DWORD STREAM_SEEK_CUR = 1;
inline constexpr DWORD STREAM_SEEK_END = 2;

inline constexpr DWORD STGFMT_STORAGE = 0;
inline constexpr DWORD STGFMT_DOCFILE = 5;

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    };
    LONGLONG QuadPart;
};
union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    };
    ULONGLONG QuadPart;
};

using SNB = LPOLESTR*;

struct STATSTG {
    LPOLESTR pwcsName;
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

// The options of StgCreateStorageEx: usVersion 1 with ulSectorSize 512 (version 3) or 4096
// (version 4).
struct STGOPTIONS {
    USHORT usVersion;
    USHORT reserved;
    ULONG ulSectorSize;
    const WCHAR* pwcsTemplateFile;
};

// ---- Identifiers -----------------------------------------------------------------------------
inline constexpr IID IID_ISequentialStream =
    qvt::com::MakeGuid("{0C733A30-2A1C-11CE-ADE5-00AA0044773D}");
inline constexpr IID IID_IStream = qvt::com::MakeGuid("{0000000C-0000-0000-C000-000000000046}");
inline constexpr IID IID_IStorage = qvt::com::MakeGuid("{0000000B-0000-0000-C000-000000000046}");
inline constexpr IID IID_IEnumSTATSTG =
    qvt::com::MakeGuid("{0000000D-0000-0000-C000-000000000046}");
inline constexpr IID IID_IPropertyStorage =
    qvt::com::MakeGuid("{00000138-0000-0000-C000-000000000046}");
inline constexpr IID IID_IEnumSTATPROPSTG =
    qvt::com::MakeGuid("{00000139-0000-0000-C000-000000000046}");
inline constexpr IID IID_IPropertySetStorage =
    qvt::com::MakeGuid("{0000013A-0000-0000-C000-000000000046}");
inline constexpr IID IID_IEnumSTATPROPSETSTG =
    qvt::com::MakeGuid("{0000013B-0000-0000-C000-000000000046}");

using FMTID = GUID;
using REFFMTID = const FMTID&;
inline constexpr FMTID FMTID_SummaryInformation =
    qvt::com::MakeGuid("{F29F85E0-4FF9-1068-AB91-08002B27B3D9}");
inline constexpr FMTID FMTID_DocSummaryInformation =
    qvt::com::MakeGuid("{D5CDD502-2E9C-101B-9397-08002B2CF9AE}");
inline constexpr FMTID FMTID_UserDefinedProperties =
    qvt::com::MakeGuid("{D5CDD505-2E9C-101B-9397-08002B2CF9AE}");

// ---- Property values -------------------------------------------------------------------------
inline constexpr VARTYPE VT_LPSTR = 30;
inline constexpr VARTYPE VT_LPWSTR = 31;
inline constexpr VARTYPE VT_FILETIME = 64;
inline constexpr VARTYPE VT_BLOB = 65;
inline constexpr VARTYPE VT_CF = 71;
inline constexpr VARTYPE VT_CLSID = 72;
inline constexpr VARTYPE VT_VECTOR = 0x1000;

using PROPID = ULONG;
inline constexpr PROPID PID_DICTIONARY = 0;
inline constexpr PROPID PID_CODEPAGE = 1;
inline constexpr PROPID PID_FIRST_USABLE = 2;
inline constexpr PROPID PID_LOCALE = 0x80000000;
inline constexpr PROPID PID_ILLEGAL = 0xFFFFFFFF;

// Properties of the summary information set.
inline constexpr PROPID PIDSI_TITLE = 2;
inline constexpr PROPID PIDSI_SUBJECT = 3;
inline constexpr PROPID PIDSI_AUTHOR = 4;
inline constexpr PROPID PIDSI_KEYWORDS = 5;
inline constexpr PROPID PIDSI_COMMENTS = 6;
// Of the document summary information set.
inline constexpr PROPID PIDDSI_MANAGER = 14;
inline constexpr PROPID PIDDSI_COMPANY = 15;

inline constexpr ULONG PRSPEC_LPWSTR = 0;
inline constexpr ULONG PRSPEC_PROPID = 1;

inline constexpr DWORD PROPSETFLAG_DEFAULT = 0;
inline constexpr DWORD PROPSETFLAG_NONSIMPLE = 1;
inline constexpr DWORD PROPSETFLAG_ANSI = 2;
inline constexpr DWORD PROPSETFLAG_UNBUFFERED = 4;

struct BLOB {
    ULONG cbSize;
    BYTE* pBlobData;
};
// A clipboard value: cbSize counts the format (ulClipFmt) and the data.
struct CLIPDATA {
    ULONG cbSize;
    LONG ulClipFmt;
    BYTE* pClipData;
};

// The value of a property. What it points at (texts, blobs, clipboard data) is allocated with
// CoTaskMemAlloc (BSTRs with SysAllocString...) and released by PropVariantClear. VT_LPSTR
// texts are UTF-8.
struct PROPVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        CHAR cVal;
        UCHAR bVal;
        SHORT iVal;
        USHORT uiVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        LONGLONG hVal;
        ULONGLONG uhVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        FILETIME filetime;
        CLSID* puuid;
        CLIPDATA* pclipdata;
        BSTR bstrVal;
        BLOB blob;
        LPSTR pszVal;
        LPWSTR pwszVal;
    };
};
using LPPROPVARIANT = PROPVARIANT*;
using REFPROPVARIANT = const PROPVARIANT&;

struct PROPSPEC {
    ULONG ulKind;
    union {
        PROPID propid;
        LPOLESTR lpwstr;
    };
};

struct STATPROPSTG {
    LPOLESTR lpwstrName;
    PROPID propid;
    VARTYPE vt;
};

struct STATPROPSETSTG {
    FMTID fmtid;
    CLSID clsid;
    DWORD grfFlags;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD dwOSVersion;
};

// ---- Interfaces ------------------------------------------------------------------------------
// The enumerators' methods (IEnumSTATSTG and the others), for items of type Item: Next hands
// out up to celt items (S_FALSE when fewer were left), Skip passes over celt, Reset starts
// again and Clone copies the enumerator with its place.
template <class Item, class Enumerator>
struct IEnumItems : IUnknown {
    STDMETHOD(Next)(ULONG celt, Item* rgelt, ULONG* pceltFetched) PURE;
    STDMETHOD(Skip)(ULONG celt) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(Enumerator** ppenum) PURE;

protected:
    ~IEnumItems() = default;
};

struct ISequentialStream : IUnknown {
    STDMETHOD(Read)(void* pv, ULONG cb, ULONG* pcbRead) PURE;
    STDMETHOD(Write)(const void* pv, ULONG cb, ULONG* pcbWritten) PURE;

protected:
    ~ISequentialStream() = default;
};

struct IStream : ISequentialStream {
    STDMETHOD(Seek)(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) PURE;
    STDMETHOD(SetSize)(ULARGE_INTEGER libNewSize) PURE;
    STDMETHOD(CopyTo)
    (IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) PURE;
    STDMETHOD(Commit)(DWORD grfCommitFlags) PURE;
    STDMETHOD(Revert)() PURE;
    // Both answer STG_E_INVALIDFUNCTION: compound-file streams support no range locks.
    STDMETHOD(LockRegion)(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) PURE;
    STDMETHOD(UnlockRegion)(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) PURE;
    STDMETHOD(Stat)(STATSTG* pstatstg, DWORD grfStatFlag) PURE;
    STDMETHOD(Clone)(IStream** ppstm) PURE;

protected:
    ~IStream() = default;
};
using LPSTREAM = IStream*;

struct IEnumSTATSTG : IEnumItems<STATSTG, IEnumSTATSTG> {
protected:
    ~IEnumSTATSTG() = default;
};

struct IStorage : IUnknown {
    STDMETHOD(CreateStream)
    (const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1, DWORD reserved2,
     IStream** ppstm) PURE;
    STDMETHOD(OpenStream)
    (const OLECHAR* pwcsName, void* reserved1, DWORD grfMode, DWORD reserved2,
     IStream** ppstm) PURE;
    STDMETHOD(CreateStorage)
    (const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1, DWORD reserved2,
     IStorage** ppstg) PURE;
    STDMETHOD(OpenStorage)
    (const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude, DWORD reserved,
     IStorage** ppstg) PURE;
    STDMETHOD(CopyTo)
    (DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude, IStorage* pstgDest) PURE;
    STDMETHOD(MoveElementTo)
    (const OLECHAR* pwcsName, IStorage* pstgDest, const OLECHAR* pwcsNewName, DWORD grfFlags) PURE;
    STDMETHOD(Commit)(DWORD grfCommitFlags) PURE;
    STDMETHOD(Revert)() PURE;
    STDMETHOD(EnumElements)
    (DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** ppenum) PURE;
    STDMETHOD(DestroyElement)(const OLECHAR* pwcsName) PURE;
    STDMETHOD(RenameElement)(const OLECHAR* pwcsOldName, const OLECHAR* pwcsNewName) PURE;
    // Null times are left as they are; streams keep no times.
    STDMETHOD(SetElementTimes)
    (const OLECHAR* pwcsName, const FILETIME* pctime, const FILETIME* patime,
     const FILETIME* pmtime) PURE;
    STDMETHOD(SetClass)(REFCLSID clsid) PURE;
    STDMETHOD(SetStateBits)(DWORD grfStateBits, DWORD grfMask) PURE;
    STDMETHOD(Stat)(STATSTG* pstatstg, DWORD grfStatFlag) PURE;

protected:
    ~IStorage() = default;
};
using LPSTORAGE = IStorage*;

struct IEnumSTATPROPSTG : IEnumItems<STATPROPSTG, IEnumSTATPROPSTG> {
protected:
    ~IEnumSTATPROPSTG() = default;
};

struct IEnumSTATPROPSETSTG : IEnumItems<STATPROPSETSTG, IEnumSTATPROPSETSTG> {
protected:
    ~IEnumSTATPROPSETSTG() = default;
};

struct IPropertyStorage : IUnknown {
    // Properties that are absent read as VT_EMPTY; S_FALSE when none of them exists.
    STDMETHOD(ReadMultiple)(ULONG cpspec, const PROPSPEC rgpspec[], PROPVARIANT rgpropvar[]) PURE;
    // A name that is not in the set yet gets the first free identifier from propidNameFirst.
    STDMETHOD(WriteMultiple)
    (ULONG cpspec, const PROPSPEC rgpspec[], const PROPVARIANT rgpropvar[],
     PROPID propidNameFirst) PURE;
    STDMETHOD(DeleteMultiple)(ULONG cpspec, const PROPSPEC rgpspec[]) PURE;
    STDMETHOD(ReadPropertyNames)
    (ULONG cpropid, const PROPID rgpropid[], LPOLESTR rglpwstrName[]) PURE;
    STDMETHOD(WritePropertyNames)
    (ULONG cpropid, const PROPID rgpropid[], const LPOLESTR rglpwstrName[]) PURE;
    STDMETHOD(DeletePropertyNames)(ULONG cpropid, const PROPID rgpropid[]) PURE;
    STDMETHOD(Commit)(DWORD grfCommitFlags) PURE;
    STDMETHOD(Revert)() PURE;
    // Lists the properties in the order of their identifiers (the dictionary and the code
    // page left out), each with its name when the dictionary has one.
    STDMETHOD(Enum)(IEnumSTATPROPSTG** ppenum) PURE;
    STDMETHOD(SetTimes)
    (const FILETIME* pctime, const FILETIME* patime, const FILETIME* pmtime) PURE;
    STDMETHOD(SetClass)(REFCLSID clsid) PURE;
    STDMETHOD(Stat)(STATPROPSETSTG* pstatpsstg) PURE;

protected:
    ~IPropertyStorage() = default;
};

struct IPropertySetStorage : IUnknown {
    STDMETHOD(Create)
    (REFFMTID rfmtid, const CLSID* pclsid, DWORD grfFlags, DWORD grfMode,
     IPropertyStorage** ppprstg) PURE;
    STDMETHOD(Open)(REFFMTID rfmtid, DWORD grfMode, IPropertyStorage** ppprstg) PURE;
    STDMETHOD(Delete)(REFFMTID rfmtid) PURE;
    STDMETHOD(Enum)(IEnumSTATPROPSETSTG** ppenum) PURE;

protected:
    ~IPropertySetStorage() = default;
};

// ---- Functions -------------------------------------------------------------------------------
// Paths are UTF-16 Windows or Linux paths (mapped as qvt::win::MapPath maps them).
QVT_STORAGE_API HRESULT StgOpenStorage(const WCHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode,
                                       SNB snbExclude, DWORD reserved, IStorage** ppstgOpen);
// Creates a version-3 document (512-byte sectors). Without STGM_CREATE an existing file
// answers STG_E_FILEALREADYEXISTS; with it the existing file is replaced when the new
// document is first written. The new document exists on disk from the start.
QVT_STORAGE_API HRESULT StgCreateDocfile(const WCHAR* pwcsName, DWORD grfMode, DWORD reserved,
                                         IStorage** ppstgOpen);
// StgCreateDocfile with a choice of version: STGFMT_DOCFILE or STGFMT_STORAGE, and options
// with ulSectorSize 512 (version 3) or 4096 (version 4); no options: version 3.
QVT_STORAGE_API HRESULT StgCreateStorageEx(const WCHAR* pwcsName, DWORD grfMode, DWORD stgfmt,
                                           DWORD grfAttrs, STGOPTIONS* pStgOptions,
                                           void* pSecurityDescriptor, REFIID riid,
                                           void** ppObjectOpen);
// S_OK for a compound file, S_FALSE for another file, STG_E_FILENOTFOUND /
// STG_E_PATHNOTFOUND / STG_E_ACCESSDENIED when it cannot be read.
QVT_STORAGE_API HRESULT StgIsStorageFile(const WCHAR* pwcsName);

QVT_STORAGE_API void PropVariantInit(PROPVARIANT* pvar);
QVT_STORAGE_API HRESULT PropVariantClear(PROPVARIANT* pvar);
QVT_STORAGE_API HRESULT PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc);
QVT_STORAGE_API HRESULT FreePropVariantArray(ULONG cVariants, PROPVARIANT* rgvars);
