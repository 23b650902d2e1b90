#include "zulsignhelper/SaveAs.h"

#include "ui/afxdlgs.h"
#include "win/path_text.h"

namespace qvt::zulsignhelper {

std::optional<std::string> ChooseSaveAsPath(CWnd* owner, const char* title,
                                            const std::string& original,
                                            const std::string& folder) {
    std::string extension, filter;
    if (original.find('.') != std::string::npos && original.size() >= 4) {
        extension = original.substr(original.size() - 4);
        filter = "(*" + extension + ")|*" + extension + "|";
    }
    CFileDialog dialog(FALSE, nullptr, original.c_str(), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                       filter.empty() ? nullptr : filter.c_str(), owner);
    dialog.m_ofn.lpstrInitialDir = folder.c_str();
    dialog.m_ofn.lpstrTitle = title;
    if (dialog.DoModal() != IDOK) return std::nullopt;
    std::string path = dialog.GetPathName().str();
    if (!extension.empty() && !win::EndsWithNoCase(path, extension)) path += extension;
    return path;
}

}  // namespace qvt::zulsignhelper
