#include "zulsignhelper/SaveAs.h"

#include <filesystem>

#include "ui/afxdlgs.h"

namespace qvt::zulsignhelper {

std::optional<std::string> ChooseSaveAsPath(CWnd* owner, const char* title,
                                            const std::string& original,
                                            const std::string& folder) {
    // The original's extension is the dialog's default: it names a chosen file that has no
    // extension of its own before the dialog asks whether to replace a file of that name.
    const std::string extension = std::filesystem::path(original).extension().string();
    const std::string filter =
        extension.size() > 1 ? "(*" + extension + ")|*" + extension + "|" : std::string();
    CFileDialog dialog(FALSE, extension.size() > 1 ? extension.c_str() + 1 : nullptr,
                       original.c_str(), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                       filter.empty() ? nullptr : filter.c_str(), owner);
    dialog.m_ofn.lpstrInitialDir = folder.c_str();
    dialog.m_ofn.lpstrTitle = title;
    if (dialog.DoModal() != IDOK) return std::nullopt;
    return dialog.GetPathName().str();
}

}  // namespace qvt::zulsignhelper
