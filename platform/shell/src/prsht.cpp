// Page handles and the file manager's property sheet (shell/prsht.h).
#include "shell/prsht.h"

#include <memory>

struct PropertySheetPageHandle {
    PROPSHEETPAGE description;
};

HPROPSHEETPAGE CreatePropertySheetPage(const PROPSHEETPAGE* page) {
    if (page == nullptr || page->lParam == 0) return nullptr;
    auto handle = std::make_unique<PropertySheetPageHandle>(PropertySheetPageHandle{*page});
    if ((page->dwFlags & PSP_USEREFPARENT) != 0 && page->pcRefParent != nullptr) {
        ++*page->pcRefParent;
    }
    return handle.release();
}

BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page) {
    if (page == nullptr) return FALSE;
    const std::unique_ptr<PropertySheetPageHandle> handle(page);
    PROPSHEETPAGE& description = handle->description;
    UINT* parent =
        (description.dwFlags & PSP_USEREFPARENT) != 0 ? description.pcRefParent : nullptr;
    if ((description.dwFlags & PSP_USECALLBACK) != 0 && description.pfnCallback != nullptr) {
        description.pfnCallback(nullptr, PSPCB_RELEASE, &description);
    }
    if (parent != nullptr && *parent > 0) --*parent;
    return TRUE;
}

namespace qvt::shell {

INT_PTR ShowPropertySheet(const std::string& caption, const std::vector<HPROPSHEETPAGE>& pages) {
    INT_PTR result = IDCANCEL;
    {
        CPropertySheet sheet(caption.c_str());
        for (HPROPSHEETPAGE page : pages) {
            if (page == nullptr) continue;
            PROPSHEETPAGE& description = page->description;
            if ((description.dwFlags & PSP_USECALLBACK) != 0 &&
                description.pfnCallback != nullptr &&
                description.pfnCallback(nullptr, PSPCB_CREATE, &description) == 0) {
                continue;
            }
            sheet.AddPage(reinterpret_cast<CPropertyPage*>(description.lParam));
        }
        if (sheet.GetPageCount() > 0) result = sheet.DoModal();
    }
    for (HPROPSHEETPAGE page : pages) DestroyPropertySheetPage(page);
    return result;
}

}  // namespace qvt::shell
