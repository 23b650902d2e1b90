// The Details page: the fields of the current certificate under a "Show:" filter, and the
// full value of the selected row; and the read-only boxes drawn on the window colour.
#include <string>

#include "CertViewPages.h"
#include "Texts.h"
#include "certview/CertViewResources.h"
#include "ui/gdi.h"

namespace qvt::certview {

namespace {

// Fills a two-column list from the record, extension rows and thumbprint of the certificate that
// the sheet's shared selection names, and shows the selected row's full text in a box below. Each
// activation of the page and each change of the filter clears and refills the list, so the rows
// follow a choice made on the Certification Path page. The extension rows are decoded once for the
// whole chain, before the first fill. The filter values equal the positions of the combo box
// entries, so both must keep the same order.
enum Show { kAll = 0, kVersion1 = 1, kExtensions = 2, kCritical = 3, kProperties = 4 };
// These are positions in the image list, so they must follow the order in which OnInitDialog adds
// the icons.
enum Image { kFieldImage = 0, kExtensionImage = 1, kCriticalImage = 2, kPropertyImage = 3 };

bool Set(const char* text) { return text != nullptr && *text != '\0'; }

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. "a, b, c" with ", " turned into a line break becomes three lines. The
// searched text must not be empty, or the loop would find a match at every position.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

// ---- Read-only boxes on the window colour ------------------------------------------------------

BEGIN_MESSAGE_MAP(CWindowColorEdit, CEdit)
ON_WM_CTLCOLOR_REFLECT()
END_MESSAGE_MAP()

CWindowColorEdit::CWindowColorEdit()
    : background_(GetSysColor(COLOR_WINDOW)), brush_(background_) {}

// The system paints with the returned brush after this call ends, so the brush is a member that
// lives as long as the control. Returning a brush also keeps the parent from being asked for one.
HBRUSH CWindowColorEdit::CtlColor(CDC* dc, UINT /*ctlColor*/) {
    dc->SetBkColor(background_);
    return static_cast<HBRUSH>(brush_.GetSafeHandle());
}

// ---- The page ----------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CCertDetails, CPropertyPage)
ON_CBN_SELCHANGE(IDC_DETAILS_SHOW, OnSelChangeShow)
ON_NOTIFY(LVN_ITEMCHANGED, IDC_DETAILS_LIST, OnItemChangedList)
END_MESSAGE_MAP()

CCertDetails::CCertDetails() : CPropertyPage(IDD_CERT_DETAILS) { m_psp.dwFlags |= PSP_HASHELP; }

CCertPropSheet& CCertDetails::Sheet() const { return *static_cast<CCertPropSheet*>(GetSheet()); }

BOOL CCertDetails::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    list_.SubclassDlgItem(IDC_DETAILS_LIST, this);
    show_.SubclassDlgItem(IDC_DETAILS_SHOW, this);
    subject_.SubclassDlgItem(IDC_DETAILS_SUBJECT, this);
    value_.SubclassDlgItem(IDC_DETAILS_VALUE, this);

    AddIcons(images_, {IDI_ROW_FIELD, IDI_ROW_EXTENSION, IDI_ROW_CRITICAL, IDI_ROW_PROPERTY});
    RECT outer{};
    list_.GetWindowRect(&outer);
    const int width = (outer.right - outer.left) / 2 - 2;
    list_.InsertColumn(0, LoadText(IDS_COLUMN_FIELD).c_str(), LVCFMT_LEFT, width);
    list_.InsertColumn(1, LoadText(IDS_COLUMN_VALUE).c_str(), LVCFMT_LEFT, width);
    list_.SetImageList(&images_, LVSIL_SMALL);

    for (const char* entry : {"<All>", "Version 1 Fields Only", "Extensions Only",
                              "Critical Extensions Only", "Properties Only"}) {
        show_.AddString(entry);
    }
    // FillFieldList reads the filter through GetCurSel, so an entry has to be selected before the
    // first fill below.
    show_.SetCurSel(kAll);

    // getExtensions appends to the rows it is given, so a second pass over the same entries would
    // list each extension twice.
    if (!rowsBuilt_ && entries != nullptr) {
        for (CertViewEntry& entry : *entries) {
            getExtensions(&entry.info, &entry.nonCritical, &entry.critical);
        }
        rowsBuilt_ = true;
    }
    subject_.SetWindowText(FillFieldList().c_str());
    list_.SetExtendedStyle(list_.GetExtendedStyle() | LVS_EX_FULLROWSELECT);
    return TRUE;
}

// Flags 0 to 8 run parallel to the field table in FillFieldList, and flag 9 stands for the
// thumbprint; a new field has to be added at the same place in both. The entries and the selected
// index are used unchecked here, so the caller tests them first, as FillFieldList does.
int CCertDetails::GetPresentFields(bool present[10]) const {
    const CertViewSelection& current = Sheet().selection;
    const CertViewEntry& entry = (*entries)[current.index];
    const AU_CERT_INFO& info = entry.info;
    present[0] = Set(info.version);
    present[1] = Set(info.subject) && !current.shortSubject.empty();
    present[2] = Set(info.issuer) && !current.shortIssuer.empty();
    present[3] = Set(info.serialNumber);
    present[4] = Set(info.notBefore);
    present[5] = Set(info.notAfter);
    present[6] = Set(info.signatureAlgorithm);
    present[7] = Set(info.publicKeyAlgorithm);
    present[8] = Set(info.publicKeyLength);
    present[9] = !entry.thumbprint.empty();
    int count = 0;
    for (int i = 0; i < 10; ++i) count += present[i] ? 1 : 0;
    return count;
}

// Returns the short subject, which the callers put into the page's heading box, or an empty text
// when there is no certificate to show.
std::string CCertDetails::FillFieldList() {
    list_.DeleteAllItems();
    if (entries == nullptr || Sheet().selection.index >= entries->size()) return {};
    const CertViewSelection& current = Sheet().selection;
    const CertViewEntry& entry = (*entries)[current.index];
    const AU_CERT_INFO& info = entry.info;
    bool present[10] = {};
    GetPresentFields(present);
    const int show = show_.GetCurSel();

    int row = 0;
    const auto add = [&](const std::string& field, const std::string& value, int image) {
        list_.InsertItem(row, field.c_str(), image);
        list_.SetItemText(row, 1, value.c_str());
        ++row;
    };
    if (show == kAll || show == kVersion1) {
        const struct {
            UINT field;
            const char* value;
            std::string shortName;
            bool useShortName;
        } fields[] = {
            {IDS_FIELD_VERSION, info.version, {}, false},
            {IDS_FIELD_SUBJECT, nullptr, current.shortSubject, true},
            {IDS_FIELD_ISSUER, nullptr, current.shortIssuer, true},
            {IDS_FIELD_SERIAL, info.serialNumber, {}, false},
            {IDS_FIELD_VALID_FROM, info.notBefore, {}, false},
            {IDS_FIELD_VALID_TO, info.notAfter, {}, false},
            {IDS_FIELD_SIGNATURE_ALG, info.signatureAlgorithm, {}, false},
            {IDS_FIELD_PUBLIC_KEY_ALG, info.publicKeyAlgorithm, {}, false},
            {IDS_FIELD_PUBLIC_KEY_LENGTH, info.publicKeyLength, {}, false},
        };
        for (size_t i = 0; i < std::size(fields); ++i) {
            // The flag also guards the conversion below: a set flag means the record's text is
            // neither null nor empty, and a std::string must not be built from a null pointer.
            if (!present[i]) continue;
            add(LoadText(fields[i].field),
                fields[i].useShortName ? fields[i].shortName : std::string(fields[i].value),
                kFieldImage);
        }
    }
    if (show == kAll || show == kExtensions) {
        for (const ExtensionRow& r : entry.nonCritical) add(r.field, r.value, kExtensionImage);
    }
    if (show == kAll || show == kCritical) {
        for (const ExtensionRow& r : entry.critical) add(r.field, r.value, kCriticalImage);
    }
    if ((show == kAll || show == kProperties) && present[9]) {
        add(LoadText(IDS_FIELD_THUMBPRINT_ALG), LoadText(IDS_THUMBPRINT_SHA1), kPropertyImage);
        add(LoadText(IDS_FIELD_THUMBPRINT), entry.thumbprint, kPropertyImage);
    }
    return current.shortSubject;
}

// The selection may have moved while another page was in front, so the list is rebuilt here; the
// value box is emptied because the new rows start out unselected.
BOOL CCertDetails::OnSetActive() {
    subject_.SetWindowText(FillFieldList().c_str());
    value_.SetWindowText("");
    return CPropertyPage::OnSetActive();
}

void CCertDetails::OnSelChangeShow() {
    FillFieldList();
    value_.SetWindowText("");
}

void CCertDetails::OnItemChangedList(NMHDR* /*header*/, LRESULT* result) {
    *result = 0;
    // The notice also arrives when a row loses its selection, so the row is looked up afresh, and
    // no selected row empties the box.
    const int row = list_.GetNextItem(-1, LVNI_SELECTED);
    if (row < 0 || entries == nullptr) {
        value_.SetWindowText("");
        return;
    }
    const AU_CERT_INFO& info = (*entries)[Sheet().selection.index].info;
    const std::string field = list_.GetItemText(row, 0).GetString();
    const auto full = [](const char* text) { return std::string(text != nullptr ? text : ""); };
    std::string value;
    // A row is recognised by its label, so these comparisons must load the same string ids that
    // FillFieldList used. Subject and issuer need the record because the list holds only their
    // short names. The dates need it because they contain ", " themselves: "Monday, January 5
    // 2004, 10:20:30" would be spread over three lines by the last branch.
    if (field == LoadText(IDS_FIELD_SUBJECT)) {
        value = full(info.subject);
    } else if (field == LoadText(IDS_FIELD_ISSUER)) {
        value = full(info.issuer);
    } else if (field == LoadText(IDS_FIELD_VALID_FROM)) {
        value = full(info.notBefore);
    } else if (field == LoadText(IDS_FIELD_VALID_TO)) {
        value = full(info.notAfter);
    } else {
        value = ReplaceAll(list_.GetItemText(row, 1).GetString(), ", ", "\r\n");
    }
    value_.SetWindowText(value.c_str());
}

}  // namespace qvt::certview
