// The application-attribute methods of the signing control: a calling application adds
// attributes (an OID text and any bytes) at the document, section or signature level and
// reads the document's and the section's back. The lists live in the control's state until
// it is reset; duplicates are kept and a lookup takes the first match, without regard to
// the case of the OID text.
//
// OIDs and values travel as BSTR byte strings inside arrays (an OID is the 8-bit text its
// bytes hold); setApplicationAttr takes the OID as a text and the value by reference.
#pragma once

#include <list>
#include <vector>

#include "ControlState.h"
#include "com/variant.h"

namespace qvt::zulbnr {

// "Invalid Argument" of the product's error table.
inline constexpr LONG kAppAttrInvalidArgument = static_cast<LONG>(0x80046814);

class CAppAttrArea {
public:
    explicit CAppAttrArea(ControlState& state) : state_(state) {}

    // Pairs of the two arrays (VT_ARRAY | VT_BSTR each, of equal length) join the level's
    // list in order; anything else, or a level other than DOCUMENT, SECTION or SIGNATURE,
    // adds nothing (0x80046814).
    LONG setApplicationAttrs(VARIANT* varOIDs, VARIANT* varValues, LONG lWhere);
    // One attribute; 0x80046814 without an OID or a value reference or at an unknown level,
    // the conversion's code when the value cannot be copied.
    LONG setApplicationAttr(LPCSTR bstrOID, BSTR* bstrValue, LONG lWhere);
    // One byte string per requested OID, in request order: the value found in the document
    // (0) or section (1) list, else an empty one. The signature level is never read back.
    VARIANT getApplicationAttrs(LONG lFromWhere, VARIANT* varOIDs);
    // An array of one byte string: the value found; not found, VT_EMPTY. A level other than
    // 0 or 1 answers an array of one empty byte string.
    VARIANT getApplicationAttr(LONG lWhere, LPCSTR bstrOID);

    // Policy enforcement's callback while it signs: each level's list as a pair of arrays
    // (OID texts, value byte strings), the section's only while its attributes apply; an
    // empty list leaves its pair as it was. A value that cannot be made ends it with
    // 0x80070008, the pairs written before staying written. For a signer on the software
    // token the signature level also carries its credential's counter-signature, when the
    // credential has one.
    LONG getApplicationAttributes(VARIANT* pDocOIDs, VARIANT* pDocVals, VARIANT* pDatumOIDs,
                                  VARIANT* pDatumVals, VARIANT* pSigOIDs, VARIANT* pSigVals);

private:
    static LONG UnknownLevel(LONG where);
    std::list<AppAttribute>* WritableLevel(LONG where);
    // The lists a getter reads at the level, in look-up order; none for another level.
    std::vector<const std::list<AppAttribute>*> ReadableLevel(LONG where) const;
    // The first attribute of the OID in those lists (the blob views it); a failure when
    // there is none.
    HRESULT FindReadable(LONG where, const char* oid, ZUL_DATA_BLOB* value) const;

    ControlState& state_;
};

}  // namespace qvt::zulbnr
