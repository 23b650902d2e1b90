#include "zulsignhelper/SaveAs.h"

#include <filesystem>
#include <system_error>

#include "ui/afxdlgs.h"
#include "ui/user.h"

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
    std::string chosen = dialog.GetPathName().str();
    std::error_code error;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(chosen, error)) &&
        !std::filesystem::exists(chosen, error)) {
        const std::string refusal = chosen +
                                    " is a link to a file that is not there: nothing is saved "
                                    "through it. Choose another name.";
        MessageBox(owner != nullptr ? owner->m_hWnd : nullptr, refusal.c_str(), title,
                   MB_OK | MB_ICONEXCLAMATION);
        return std::nullopt;
    }
    return chosen;
}

}  // namespace qvt::zulsignhelper
