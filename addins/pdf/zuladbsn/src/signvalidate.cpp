// Validating a signature field: the signed byte ranges must end at one of the file's saved
// revisions, and the container in Contents must verify, through the signing control,
// against the SHA-256 digest of those ranges, which the signature dictionary's DigestMethod
// names (signdoc.cpp). A signature without it was made over the MD5 digest of the ranges:
// MD5 collisions can be made, so two documents can share it, and it is invalid, said as a
// weak digest, without asking the control. The state found is kept in the signature's record
// and shown by the validity text, the properties dialog and the appearance.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "PlugIn.h"
#include "com/bstr.h"
#include "com/variant.h"
#include "log/QvtLog.h"
#include "resource.h"
#include "ui/afxwin.h"
#include "win/guard.h"
#include "win/scope_exit.h"
#include "zulbnr/Dnrapi.h"
#include "zulbpsui/Common.h"

namespace qvt::zuladbsn {
namespace {

namespace nr = zulbnr::dispid;
namespace ps = psui::dispid;
using com::Variant;

constexpr win::GuardCodes<ASInt32> kStateGuard{1, 1, LogGuardFailure<kLogTag>};
constexpr win::GuardCodes<ASText> kTextGuard{0, 0, LogGuardFailure<kLogTag>};

// The verification-only components' methods that stand in for the full ones.
constexpr DISPID kReaderDecodeProfile = 1;
constexpr DISPID kReaderVerify = 2;
constexpr DISPID kReaderSigData = 27;
constexpr DISPID kReaderEndVerification = 35;

// Results of verifyQVTFileBlob.
constexpr LONG kVerifiedValid = 0x46801;
constexpr LONG kVerifiedInvalid = 0x46802;
constexpr LONG kVerifiedUnknown = 0x46803;
constexpr LONG kVerifiedValidWithWarnings = 0x46804;
constexpr LONG kVerifiedAltered = 0x46805;

constexpr ASInt32 kStateInvalid = 2;
constexpr ASInt32 kStateUnknown = 1;

// A method's 32-bit answer, or the failure of the call itself.
HRESULT Answer(HRESULT invoked, VARIANT& result) {
    if (FAILED(invoked)) return invoked;
    if (FAILED(VariantChangeType(&result, &result, 0, VT_I4))) return E_FAIL;
    return static_cast<HRESULT>(result.lVal);
}

// The state as kept, without the +5 of a viewer that shows no verification bitmap.
ASInt32 PlainState(ASInt32 state) { return state > 4 ? state - 5 : state; }

// Valid, and signed bytes that end before the file's last revision.
bool ChangedSinceSigned(const SigInfo& record) {
    const ASInt32 state = PlainState(record.state);
    return (state == 3 || state == 4) && record.revisionFound != 0 && record.revision != 0 &&
           record.revision < record.eofCount;
}

SigInfo* FindOrAdd(PDDoc doc, CosObj field, PDAnnot annot) {
    SigInfo* record = FindSigInfo(doc, field);
    return record != nullptr ? record : AddSigDocToArray(doc, field, annot);
}

// A validation that ends before the container is looked at.
ASInt32 Refuse(PDDoc doc, CosObj field, PDAnnot annot, UINT message) {
    ShowPluginError(message);
    if (State().fullMode) {
        UpdateValidity(doc, field, annot, kStateInvalid, true);
    }
    return kStateInvalid;
}

ASBool CollectEof(ASInt64 offset, void* data) {
    static_cast<std::vector<int64_t>*>(data)->push_back(offset);
    return true;
}

// The places of the markers the viewer reported, read around each in the file.
std::vector<EofMarker> MarkersOf(ASFile file, const std::vector<int64_t>& reported) {
    const AcroSupportHFT* support = Tables().support;
    std::vector<EofMarker> markers;
    for (int64_t offset : reported) {
        char before[2] = {};
        char after[2] = {};
        const int64_t from = std::max<int64_t>(offset - 2, 0);
        const ASInt32 got =
            support->FileRead(file, from, before, static_cast<ASInt32>(offset - from));
        const ASInt32 next = support->FileRead(file, offset, after, sizeof after);
        markers.push_back(MarkerPlaces(offset, ViewerMajor(), std::string_view(before, got),
                                       std::string_view(after, next)));
    }
    return markers;
}

// ByteRange [0 a b c]: four integers, the first range from the start of the file.
bool ByteRangeShape(CosObj byteRange, int64_t values[4]) {
    const CosHFT* cos = Tables().cos;
    if (cos->ObjGetType(byteRange) != CosArray || cos->ArrayLength(byteRange) != 4) return false;
    for (ASInt32 i = 0; i < 4; ++i) {
        const CosObj item = cos->ArrayGet(byteRange, i);
        if (cos->ObjGetType(item) != CosInteger) return false;
        values[i] = cos->IntegerValue(item);
        if (values[i] < 0) return false;
    }
    return true;
}

// A check that ends with the file altered.
ASInt32 Altered(PDDoc doc, CosObj field, PDAnnot annot) {
    UpdateValidity(doc, field, annot, kStateInvalid, true);
    ShowPluginError(IDS_FILE_ALTERED);
    return kStateInvalid;
}

ASInt32 ValidateSig(PDDoc doc, CosObj field, PDAnnot annot) {
    const ViewerTables& tables = Tables();
    const CosHFT* cos = tables.cos;
    SigInfo* record = FindOrAdd(doc, field, annot);
    record->verifiedName.clear();
    const CosObj v = cos->DictGet(field, Atom("V"));
    if (cos->ObjGetType(v) == CosNull) return Refuse(doc, field, annot, IDS_NO_SIGNATURE);
    const CosObj byteRange = cos->DictGet(v, Atom("ByteRange"));
    if (cos->ObjGetType(byteRange) == CosNull) return Refuse(doc, field, annot, IDS_NO_BYTE_RANGE);
    const CosObj contents = cos->DictGet(v, Atom("Contents"));
    if (cos->ObjGetType(contents) == CosNull) return Refuse(doc, field, annot, IDS_NO_CONTENTS);
    int64_t ranges[4] = {};
    if (!ByteRangeShape(byteRange, ranges)) return Refuse(doc, field, annot, IDS_NO_BYTE_RANGE);
    const int64_t s = ranges[2];
    const int64_t l = ranges[3];
    QVT_LOG_TRACE(kLogTag, "DSValidateSig endofcontents = 0x%x, len = 0x%x",
                  static_cast<unsigned>(s), static_cast<unsigned>(l));
    // The signed bytes end where the last range ends, whichever viewer signed.
    record->signedEnd = s + l;
    const ASFile file = tables.model->DocGetFile(doc);
    const int64_t fileLength = tables.support->FileGetLength(file);
    record->fileLength = fileLength - (ViewerMajor() == 6 ? 1 : 0);
    record->eofCount = 0;
    record->revision = 0;
    record->revisionFound = 0;

    // The ranges leave out exactly the Contents object, and the signature dictionary lies
    // inside the signed bytes: one that a later revision defines (other texts beside the
    // same ByteRange and Contents) is no part of what was signed.
    ASInt64 contentsAt = 0, contentsLength = 0, dictAt = 0, dictLength = 0;
    const bool placed =
        ranges[0] == 0 && cos->ObjGetExtent(contents, &contentsAt, &contentsLength) &&
        contentsAt == ranges[1] && contentsAt + contentsLength == s &&
        cos->ObjGetExtent(v, &dictAt, &dictLength) && dictAt + dictLength <= record->signedEnd;
    if (!placed) return Altered(doc, field, annot);

    std::vector<int64_t> reported;
    if (!tables.digSig->EnumEofs(file, CollectEof, &reported)) {
        UpdateValidity(doc, field, annot, kStateInvalid, true);
        ShowPluginError(IDS_EOF_UNREADABLE);
        return kStateInvalid;
    }
    const std::vector<EofMarker> markers = MarkersOf(file, reported);
    for (const EofMarker& marker : markers) {
        ++record->eofCount;
        if (marker.atMarker == record->signedEnd || marker.pastEndOfLine == record->signedEnd) {
            record->revision = record->eofCount;
            record->revisionFound = 1;
        }
    }
    // The signed bytes end a revision of the file. Bytes after the last revision's end of
    // line leave that revision whole: they are a change since signing, which the viewer tells
    // with the signature's state, never a signature altered.
    if (record->revisionFound == 0) return Altered(doc, field, annot);

    // The digest the signature was made over: none named is the older MD5 form.
    const CosObj method = cos->DictGet(v, Atom(kDigestMethodKey));
    const char* named = cos->ObjGetType(method) == CosName
                            ? tables.support->AtomGetString(cos->NameValue(method))
                            : nullptr;
    const std::string methodName = named != nullptr ? named : "";
    if (methodName != kByteRangeDigest && HoldsSignature(field)) {
        QVT_LOG_ERROR(kLogTag, "The signature rests on the digest %s of the signed ranges",
                      methodName.empty() ? "MD5" : methodName.c_str());
        return Refuse(doc, field, annot,
                      methodName.empty() ? IDS_WEAK_RANGE_DIGEST : IDS_RANGE_DIGEST_NOT_ACCEPTED);
    }
    const ASInt32 state = ValidateSignatureContents(record, byteRange, file, contents);
    const bool storedPlus5 = ViewerMajor() >= 6 && ShowVerificationBmp() == 0;
    UpdateValidity(doc, field, annot, storedPlus5 ? state + 5 : state, true);
    return state;
}

// ---- The properties dialog ------------------------------------------------------------------

// A text of the signature dictionary as the signer's claim: "Lisbon (claimed, not signed)".
std::string Claimed(const std::string& text) {
    if (text.empty()) return text;
    std::string claim = LoadText(IDS_UNSIGNED_CLAIM);
    const size_t at = claim.find("%s");
    return at == std::string::npos ? text : claim.replace(at, 2, text);
}

class CSignaturePropertiesDialog : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    CSignaturePropertiesDialog(SigInfo* record, CWnd* parent)
        : CDialog(IDD_SIGNATURE_PROPERTIES, parent), record_(record) {}

    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        Refresh();
        return TRUE;
    }
    void OnCancel() override { EndDialog(1); }

private:
    afx_msg void OnValidate() {
        record_->interactive = 1;
        DSValidateSig(record_->document, record_->field, record_->annotation);
        Refresh();
    }

    void Refresh() {
        const char* date =
            record_->dateKey != 0 ? Tables().support->AtomGetString(record_->dateKey) : nullptr;
        // The signer that a valid signature names; the dictionary's texts only as what the
        // signer claims: a later revision can rewrite them without touching what was signed.
        const ASInt32 state = PlainState(record_->state);
        const bool verified = (state == 3 || state == 4) && !record_->verifiedName.empty();
        SetDlgItemText(IDC_SIGNED_BY,
                       (verified ? record_->verifiedName : Claimed(record_->name)).c_str());
        SetDlgItemText(IDC_DATE, PDFDateText(date != nullptr ? date : "").c_str());
        SetDlgItemText(IDC_REASON, Claimed(record_->reason).c_str());
        SetDlgItemText(IDC_LOCATION, Claimed(record_->location).c_str());
        const std::string extent = ExtentText(*record_);
        if (!extent.empty()) {
            SetDlgItemText(IDC_EXTENT, extent.c_str());
        } else {
            SetDlgItemText(IDC_VALIDITY, LoadText(IDS_PROPERTIES_UNKNOWN).c_str());
            SetDlgItemText(IDC_EXTENT, LoadText(IDS_PROPERTIES_EXTENT_UNKNOWN).c_str());
        }
        if (PlainState(record_->state) <= 4) {
            SetDlgItemText(IDC_VALIDITY, LoadText(PropertiesTextId(*record_)).c_str());
        }
    }

    SigInfo* record_;
};

BEGIN_MESSAGE_MAP(CSignaturePropertiesDialog, CDialog)
ON_BN_CLICKED(IDC_VALIDATE, OnValidate)
END_MESSAGE_MAP()

}  // namespace

std::string ContentsData(CosObj contents) {
    const CosHFT* cos = Tables().cos;
    std::string data;
    if (cos->ObjGetType(contents) == CosString) {
        size_t length = 0;
        const char* bytes = cos->StringValue(contents, &length);
        data.assign(bytes, length);
    } else if (cos->ObjGetType(contents) == CosStream) {
        const CosObj length = cos->DictGet(cos->StreamDict(contents), Atom("Length"));
        const int64_t limit = cos->ObjGetType(length) == CosInteger ? cos->IntegerValue(length) : 0;
        const ASStm stm = cos->StreamOpen(contents);
        const auto close = win::ScopeExit([&] { cos->StmClose(stm); });
        char buffer[4096];
        while (static_cast<int64_t>(data.size()) < limit) {
            const int64_t wanted =
                std::min<int64_t>(sizeof buffer, limit - static_cast<int64_t>(data.size()));
            const ASInt32 read = cos->StmRead(buffer, static_cast<ASInt32>(wanted), stm);
            if (read <= 0) break;
            data.append(buffer, static_cast<size_t>(read));
        }
    }
    return data;
}

bool HoldsSignature(CosObj field) {
    const CosHFT* cos = Tables().cos;
    const CosObj v = cos->DictGet(field, Atom("V"));
    if (cos->ObjGetType(v) != CosDict) return false;
    const CosObj contents = cos->DictGet(v, Atom("Contents"));
    if (cos->ObjGetType(contents) == CosNull) return false;
    return ContentsData(contents).find_first_not_of(std::string(" \0", 2)) != std::string::npos;
}

// ---- Parts ------------------------------------------------------------------------------------

ASInt32 StateForResult(LONG result) {
    switch (result) {
        case kVerifiedValid:
        case kVerifiedValidWithWarnings:
            return 4;
        case kVerifiedInvalid:
        case kVerifiedAltered:
        case 1:
            return kStateInvalid;
        case kVerifiedUnknown:
        default:
            return kStateUnknown;
    }
}

EofMarker MarkerPlaces(int64_t offset, int viewerMajor, std::string_view before,
                       std::string_view after) {
    const auto endOfLine = [](char c) { return c == '\r' || c == '\n'; };
    EofMarker marker{offset, offset};
    if (viewerMajor >= 6) {
        // Reported just past "%%EOF": CR LF, CR or LF may follow.
        if (after.substr(0, 2) == "\r\n") {
            marker.pastEndOfLine = offset + 2;
        } else if (!after.empty() && endOfLine(after[0])) {
            marker.pastEndOfLine = offset + 1;
        }
    } else {
        // Reported past its end of line, which the file's end may stand in for.
        if (before.size() >= 2 && before.substr(before.size() - 2) == "\r\n") {
            marker.atMarker = offset - 2;
        } else if (!before.empty() && endOfLine(before.back())) {
            marker.atMarker = offset - 1;
        }
    }
    return marker;
}

std::string_view ContainerOf(std::string_view data) {
    if (data.size() < 2 || (static_cast<unsigned char>(data[0]) & 0x1F) == 0x1F) return data;
    const auto first = static_cast<unsigned char>(data[1]);
    size_t header = 2;
    uint64_t length = first;
    if (first >= 0x80) {
        const size_t count = first & 0x7F;
        // The indefinite form and lengths beyond four bytes are no element of ours.
        if (count == 0 || count > 4 || data.size() < 2 + count) return data;
        length = 0;
        for (size_t i = 0; i < count; ++i) {
            length = length << 8 | static_cast<unsigned char>(data[2 + i]);
        }
        header += count;
    }
    if (length > data.size() - header) return data;
    return data.substr(0, header + static_cast<size_t>(length));
}

UINT ValidityTextId(const SigInfo& record) {
    switch (PlainState(record.state)) {
        case 0:
            return IDS_VALIDITY_NONE;
        case 2:
            return IDS_VALIDITY_INVALID;
        case 3:
        case 4:
            return ChangedSinceSigned(record) ? IDS_VALIDITY_VALID_CHANGED : IDS_VALIDITY_VALID;
        default:
            return IDS_VALIDITY_UNKNOWN;
    }
}

UINT PropertiesTextId(const SigInfo& record) {
    switch (PlainState(record.state)) {
        case 2:
            return IDS_PROPERTIES_INVALID;
        case 3:
        case 4:
            return ChangedSinceSigned(record) ? IDS_PROPERTIES_VALID_CHANGED : IDS_PROPERTIES_VALID;
        default:
            return IDS_PROPERTIES_UNKNOWN;
    }
}

std::string ExtentText(const SigInfo& record) {
    if (record.revision == 0) return {};
    const int64_t percent =
        record.fileLength > 0 ? int64_t{record.signedEnd} * 100 / record.fileLength : 0;
    // The revision the signature ends with, in file order, of the file's revisions: each
    // signature its own (counted from the end and kept from 1 to one less than the count,
    // every signature read "revision 1", the last one untouched included).
    char text[256] = {};
    std::snprintf(text, sizeof text, LoadText(IDS_PROPERTIES_EXTENT).c_str(),
                  static_cast<int>(percent), static_cast<int>(record.revision),
                  static_cast<int>(record.eofCount));
    return text;
}

// ---- Verification -----------------------------------------------------------------------------

ASInt32 ValidateSignatureContents(SigInfo* record, CosObj byteRange, ASFile file, CosObj contents) {
    std::array<uint8_t, 32> digest{};
    Tables().digSig->ByteRangeSha256(file, byteRange, digest.data());
    const std::string data = ContentsData(contents);
    // A reserved room that was never filled.
    if (data.empty() || data[0] == ' ') return kStateUnknown;
    const std::string_view container = ContainerOf(data);
    return StateForResult(VerifySignatureBlob(digest.data(), digest.size(),
                                              reinterpret_cast<const uint8_t*>(container.data()),
                                              container.size(), record));
}

LONG VerifySignatureBlob(const uint8_t* digest, size_t digestSize, const uint8_t* data,
                         size_t count, SigInfo* record) {
    PlugInState& state = State();
    const bool full = state.fullMode;
    // By reference: the control may leave another string in place of either.
    BSTR value = com::AllocBstrFromBytes(digest, digestSize);
    const auto freeValue = win::ScopeExit([&] { SysFreeString(value); });
    if (value == nullptr) {
        ShowPluginError(IDS_OUT_OF_MEMORY);
        return 1;
    }
    if (full) {
        state.control.InvokeMethod(nr::setSilentMode, nullptr, record->interactive == 0 ? 1 : 0);
    }
    record->interactive = 0;
    {
        Variant profile;
        Variant description;
        Variant result;
        const HRESULT decoded = Answer(
            state.selection.InvokeMethod(full ? ps::DecodeProfile : kReaderDecodeProfile, &result,
                                         static_cast<VARIANT*>(&profile), state.control.get(), 0u,
                                         static_cast<VARIANT*>(&description)),
            result);
        if (FAILED(decoded)) {
            ShowErrorCode(decoded);
            if (full) {
                state.control.InvokeMethod(nr::setSilentMode, nullptr, 0);
            } else {
                state.control.InvokeMethod(kReaderEndVerification, nullptr);
            }
            return decoded;
        }
    }
    BSTR container = com::AllocBstrFromBytes(data, count);
    const auto freeContainer = win::ScopeExit([&] { SysFreeString(container); });
    Variant description;
    Variant result;
    const LONG verified =
        Answer(state.control.InvokeMethod(full ? nr::verifyQVTFileBlob : kReaderVerify, &result,
                                          &container, &value, "ertgoy",
                                          static_cast<VARIANT*>(&description)),
               result);
    if (full) {
        // The signer as the container names it, while the control still holds the
        // verification's results: the last signer counted is this container's.
        if (StateForResult(verified) == 4) {
            Variant count;
            if (SUCCEEDED(state.control.InvokeMethod(nr::getSignatureCount, &count)) &&
                SUCCEEDED(VariantChangeType(&count, &count, 0, VT_I4)) && count.lVal > 0) {
                Variant name;
                if (SUCCEEDED(state.control.InvokeMethod(nr::getSignerName, &name,
                                                         static_cast<LONG>(count.lVal - 1))) &&
                    name.vt == VT_BSTR) {
                    record->verifiedName = com::BstrToUtf8(name.bstrVal);
                }
            }
        }
        state.control.InvokeMethod(nr::setSilentMode, nullptr, 0);
        state.control.InvokeMethod(nr::clearState, nullptr);
    } else {
        state.control.InvokeMethod(kReaderEndVerification, nullptr);
    }
    if (record->sigDataFile.empty()) {
        BSTR name = nullptr;
        Variant answer;
        const HRESULT taken = Answer(
            state.control.InvokeMethod(full ? nr::getSigDataInFileQVTFileBlob : kReaderSigData,
                                       &answer, &container, 1, &name),
            answer);
        const std::string file = com::BstrToUtf8(name);
        SysFreeString(name);
        if (SUCCEEDED(taken) && !file.empty()) {
            record->sigDataFile = file;
        }
    }
    if (verified < 0) {
        ShowErrorCode(verified);
    } else if (StateForResult(verified) == kStateInvalid && description.vt == VT_BSTR &&
               description.bstrVal != nullptr) {
        // The verification's own reason for an invalid signature (the first invalid signer's).
        ShowInvalidReason(com::BstrToUtf8(description.bstrVal));
    }
    return verified;
}

// ---- Handler callbacks --------------------------------------------------------------------

ASInt32 DSValidateSig(PDDoc doc, CosObj field, PDAnnot annot) {
    return win::Guard(kStateGuard, [&]() -> ASInt32 {
        DURING
        E_RTRN_VAL(ValidateSig(doc, field, annot));
        HANDLER
        QVT_LOG_ERROR(kLogTag, "DSValidateSig: the viewer raised %d", static_cast<int>(ERRORCODE));
        END_HANDLER
        return kStateUnknown;
    });
}

ASInt32 DSGetValidState(PDDoc doc, CosObj field, PDAnnot) {
    return win::Guard(kStateGuard, [&]() -> ASInt32 {
        const SigInfo* record = FindSigInfo(doc, field);
        return record != nullptr ? record->state : kStateUnknown;
    });
}

void DSUnValidateSig(PDDoc doc, CosObj field, PDAnnot annot) {
    win::Guard(kStateGuard, [&]() -> ASInt32 {
        DURING
        if (SigInfo* record = FindSigInfo(doc, field); record != nullptr) {
            if (record->unvalidated != 0) E_RTRN_VAL(0);
            record->eofCount = 0;
            record->revision = 0;
            record->signedEnd = 0;
            record->fileLength = 0;
            record->revisionFound = 0;
            record->unvalidated = 1;
        }
        UpdateValidity(doc, field, annot, kStateUnknown, false);
        HANDLER
        QVT_LOG_ERROR(kLogTag, "DSUnValidateSig: the viewer raised %d",
                      static_cast<int>(ERRORCODE));
        END_HANDLER
        return 0;
    });
}

void DSRevertValidity(PDDoc doc, CosObj field, PDAnnot annot) {
    win::Guard(kStateGuard, [&]() -> ASInt32 {
        DURING
        if (SigInfo* record = FindSigInfo(doc, field); record != nullptr) {
            UpdateValidity(doc, field, annot, record->previousState, false);
            record->unvalidated = 0;
        }
        HANDLER
        QVT_LOG_ERROR(kLogTag, "DSRevertValidity: the viewer raised %d",
                      static_cast<int>(ERRORCODE));
        END_HANDLER
        return 0;
    });
}

ASText DSGetValidityText(PDDoc doc, CosObj field, PDAnnot annot) {
    return win::Guard(kTextGuard, [&]() -> ASText {
        DURING
        const SigInfo* record = FindOrAdd(doc, field, annot);
        E_RTRN_VAL(Tables().support->TextFromUtf8(LoadText(ValidityTextId(*record)).c_str()));
        HANDLER
        QVT_LOG_ERROR(kLogTag, "DSGetValidityText: the viewer raised %d",
                      static_cast<int>(ERRORCODE));
        END_HANDLER
        return 0;
    });
}

ASInt32 DSProperties(PDDoc doc, CosObj field, PDAnnot annot) {
    return win::Guard(kStateGuard, [&]() -> ASInt32 {
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        SigInfo* record = nullptr;
        HWND owner = nullptr;
        DURING
        record = FindOrAdd(doc, field, annot);
        record->field = field;
        record->annotation = annot;
        const ViewerTables& tables = Tables();
        if (tables.win != nullptr && tables.view != nullptr) {
            owner = tables.win->DocGetWindow(tables.view->DocFromPDDoc(doc));
        }
        HANDLER
        QVT_LOG_ERROR(kLogTag, "DSProperties: the viewer raised %d", static_cast<int>(ERRORCODE));
        E_RTRN_VAL(0);
        END_HANDLER
        CSignaturePropertiesDialog dialog(record,
                                          owner != nullptr ? CWnd::FromHandle(owner) : nullptr);
        return static_cast<ASInt32>(dialog.DoModal());
    });
}

}  // namespace qvt::zuladbsn
