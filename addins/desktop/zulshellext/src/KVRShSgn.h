// CKVRShSgn: the shell extension's object. One object serves one use by the file manager:
// it is initialised with the selected files (IShellExtInit) or loaded with one document
// (IPersistFile), then asked for its menu and commands (IContextMenu), its pages
// (IShellPropSheetExt) or the document's icon (IExtractIconA). All its work with files goes
// through the desktop add-in's exports. Apartment-threaded: the host calls it on the thread
// that made it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "com/server.h"
#include "log/QvtLog.h"
#include "shell/shlext.h"
#include "ui/cstring.h"

namespace qvt::zulshellext {

inline constexpr char kLogTag[] = "ZULSHELLEXT";
inline constexpr char kOfficeKey[] = "Software\\Quenda Technologies\\Tarvisk Office";
inline constexpr char kProductKey[] = "Software\\Quenda Technologies\\quenda QVT";
inline constexpr char kMessageCaption[] = "Desktop Add-In Message";

// The command offsets of the menu (added to the host's first identifier).
enum Offset : UINT {
    kVerify = 1,
    kSign = 2,
    kResign = 3,
    kAbout = 4,
    kCopyDocAndSig = 5,
    kMoveDocAndSig = 6,
    kDeleteDocAndSig = 9,
    kHelp = 10,
    kSignAndSend = 12,
    kReSignAndSend = 13,
    kSignAndEncrypt = 14,
    kSignAndEncryptAndSend = 15,
    kEncrypt = 16,
    kEncryptAndSend = 17,
    kDeleteLastSig = 18,
    kUserSettings = 19,
    kViewPolicy = 20,
    kOffsetCount = 21,
};

// The kinds of work of the signing and encryption commands.
enum class Mode : int { Sign = 0, Encrypt = 1, SignAndEncrypt = 2, Overwrite = 4 };

// A text of this module's string table.
CString Text(UINT id);

class CSigningPropertyPages;

class CKVRShSgn : public IContextMenu,
                  public IShellExtInit,
                  public IShellPropSheetExt,
                  public IExtractIconA,
                  public IPersistFile {
public:
    using Interfaces =
        com::InterfaceMap<com::InterfaceEntry<IID_IContextMenu, IContextMenu>,
                          com::InterfaceEntry<IID_IShellExtInit, IShellExtInit>,
                          com::InterfaceEntry<IID_IShellPropSheetExt, IShellPropSheetExt>,
                          com::InterfaceEntry<IID_IExtractIconA, IExtractIconA>,
                          com::InterfaceEntry<IID_IPersistFile, IPersistFile>>;
    static constexpr win::GuardReporter kGuardReporter = LogGuardFailure<kLogTag>;

    CKVRShSgn();
    ~CKVRShSgn();

    // IShellExtInit
    STDMETHODIMP Initialize(LPCITEMIDLIST pidlFolder, IDataObject* pdtobj,
                            HKEY hkeyProgID) override;
    // IContextMenu
    STDMETHODIMP QueryContextMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast,
                                  UINT uFlags) override;
    STDMETHODIMP InvokeCommand(LPCMINVOKECOMMANDINFO pici) override;
    STDMETHODIMP GetCommandString(UINT_PTR idCmd, UINT uType, UINT* pReserved, LPSTR pszName,
                                  UINT cchMax) override;
    // IShellPropSheetExt
    STDMETHODIMP AddPages(LPFNADDPROPSHEETPAGE pfnAddPage, LPARAM lParam) override;
    STDMETHODIMP ReplacePage(UINT uPageID, LPFNADDPROPSHEETPAGE pfnReplaceWith,
                             LPARAM lParam) override;
    // IExtractIconA
    STDMETHODIMP GetIconLocation(UINT uFlags, LPSTR pszIconFile, UINT cchMax, int* piIndex,
                                 UINT* pwFlags) override;
    STDMETHODIMP Extract(LPCSTR pszFile, UINT nIconIndex, HICON* phiconLarge, HICON* phiconSmall,
                         UINT nIconSize) override;
    // IPersistFile
    STDMETHODIMP GetClassID(CLSID* pClassID) override;
    STDMETHODIMP IsDirty() override;
    STDMETHODIMP Load(LPCOLESTR pszFileName, DWORD dwMode) override;
    STDMETHODIMP Save(LPCOLESTR pszFileName, BOOL fRemember) override;
    STDMETHODIMP SaveCompleted(LPCOLESTR pszFileName) override;
    STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName) override;

private:
    bool IsOfficeDocument(const CString& file) const;
    bool IsSignedOfficeDocument(const CString& file) const;
    // Every selected file is a container or a signed Office document.
    bool SelectionIsSigned() const;

    // The commands (Commands.cpp).
    // The command's answer to InvokeCommand: S_OK, the verdict of Decrypt/Verify, or the
    // failure of a command that did not do its work (zulshellext/ZulShellExt.h).
    HRESULT RunCommand(HWND owner, UINT offset);
    HRESULT SignOrEncrypt(HWND owner, Mode mode, bool send);
    bool DropReadOnlyFiles(HWND owner, Mode mode);
    HRESULT BuildOutputNames(HWND owner, Mode mode, CString& text);
    HRESULT ReportResults(HWND owner, Mode mode);
    HRESULT DecryptVerify(HWND owner);
    HRESULT ViewPolicy(HWND owner);
    HRESULT UserSettings(HWND owner);
    void Help(HWND owner);
    HRESULT FileOperation(HWND owner, UINT operation);
    void ShowError(HWND owner, HRESULT code);
    void ClearLists();

    std::vector<CString> selected_;
    std::vector<CString> outputs_;
    std::vector<int32_t> results_;
    std::vector<std::string> wordExtensions_;
    std::vector<std::string> excelExtensions_;
    BOOL allSigned_ = TRUE;
    std::string dropFolder_;
    std::string currentDocument_;
    CString currentOutput_;
    int wordVersion_ = 8;
    int excelVersion_ = 8;
    std::vector<CString> verbs_;
    // The owner of the file status page, once AddPages made it.
    std::unique_ptr<CSigningPropertyPages> pages_;
};

}  // namespace qvt::zulshellext
