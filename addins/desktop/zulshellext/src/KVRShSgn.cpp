// CKVRShSgn: construction, the selection, the icon handler, the persist and page stubs, and
// the context menu's items and command dispatch.
#include "KVRShSgn.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "zulsignhelper/FileClasses.h"
#include "PropertyPages.h"
#include "res/resources.h"
#include "resource.h"
#include "ui/user.h"
#include "win/module.h"
#include "win/path_text.h"
#include "win/paths.h"
#include "win/reg_key.h"
#include "win/scope_exit.h"
#include "win/strings.h"
#include "zulsignhelper/ZulSignHelper.h"

namespace qvt::zulshellext {

namespace {

// The interface methods below that do real work pass their whole body to win::Guard with these
// codes, so what the shell receives is whatever Guard returns.
constexpr win::GuardCodes<HRESULT> kGuard = win::HResultGuard(LogGuardFailure<kLogTag>);

// The Office version whose key opens first (9, 10, 11), else 8.
int OfficeVersion(const char* application) {
    // The versions are tried in ascending order, so a machine with keys for both 9 and 11 answers
    // 9.
    for (int version : {9, 10, 11}) {
        const std::string key =
            "software\\microsoft\\office\\" + std::to_string(version) + ".0\\" + application;
        win::RegKey opened;
        if (opened.Open(HKEY_LOCAL_MACHINE, key.c_str(), KEY_READ) == ERROR_SUCCESS) {
            return version;
        }
    }
    // This is also the answer when no key opens at all, so 8 does not prove that the application
    // is installed.
    return 8;
}

// The menu's verbs by offset: string ids (0: no verb), and the help texts.
struct CommandTexts {
    UINT verb;
    UINT help;
};
// The table is indexed directly by command offset, so a row's position is its meaning: a new
// command needs its row at exactly its offset, and the unused offsets keep a {0, 0} row to hold
// the later ones in place.
constexpr CommandTexts kCommandTexts[kOffsetCount] = {
    {0, 0},
    {IDS_VERB_VERIFY, 0},
    {IDS_VERB_SIGN, IDS_HELP_SIGN},
    {IDS_VERB_RESIGN, IDS_HELP_RESIGN},
    {IDS_VERB_ABOUT, IDS_HELP_ABOUT},
    {IDS_VERB_COPY, IDS_HELP_COPY},
    {IDS_VERB_MOVE, IDS_HELP_MOVE},
    {0, 0},
    {0, 0},
    {IDS_VERB_DELETE, IDS_HELP_DELETE},
    {IDS_VERB_HELP, IDS_HELP_HELPSIGN},
    {0, 0},
    {IDS_VERB_SIGN_SEND, IDS_HELP_SIGN_SEND},
    {IDS_VERB_RESIGN_SEND, IDS_HELP_RESIGN_SEND},
    {IDS_VERB_SIGN_ENCRYPT, IDS_HELP_SIGN_ENCRYPT},
    {IDS_VERB_SIGN_ENCRYPT_SEND, IDS_HELP_SIGN_ENCRYPT_SEND},
    {IDS_VERB_ENCRYPT, IDS_HELP_ENCRYPT},
    {IDS_VERB_ENCRYPT_SEND, IDS_HELP_ENCRYPT_SEND},
    {IDS_VERB_DELETE_LAST, IDS_HELP_DELETE_LAST},
    {IDS_VERB_SETTINGS, IDS_HELP_SETTINGS},
    {IDS_VERB_VIEW_POLICY, IDS_HELP_VIEW_POLICY},
};

// The verbs InvokeCommand takes as text (case matters), in the order they are compared.
struct TextVerb {
    const char* verb;
    UINT offset;
};
// Help and About have no entry, so they can be started only by offset. GetCommandString answers
// verbs from the string resources instead of this table, so a caller that passes such a verb back
// is understood only if the resource text equals the entry here.
constexpr TextVerb kTextVerbs[] = {
    {"Sign", kSign},
    {"Encrypt", kEncrypt},
    {"EncryptAndSend", kEncryptAndSend},
    {"Verify", kVerify},
    {"Resign", kResign},
    {"CopyDocAndSig", kCopyDocAndSig},
    {"MoveDocAndSig", kMoveDocAndSig},
    {"DeleteDocAndSig", kDeleteDocAndSig},
    {"SignAndSend", kSignAndSend},
    {"ReSignAndSend", kReSignAndSend},
    {"SignAndEncrypt", kSignAndEncrypt},
    {"SignAndEncryptAndSend", kSignAndEncryptAndSend},
    {"DeleteLastSig", kDeleteLastSig},
    {"UserSettings", kUserSettings},
    {"ViewPolicy", kViewPolicy},
};

// Copies at most size - 1 bytes and always terminates what it writes: "Verify" into a buffer of 5
// gives "Veri". The early return also keeps size - 1 from wrapping round when size is 0.
void CopyText(const CString& text, LPSTR buffer, UINT size) {
    if (buffer == nullptr || size == 0) return;
    const size_t copied = std::min<size_t>(text.str().size(), size - 1);
    std::memcpy(buffer, text.str().data(), copied);
    buffer[copied] = '\0';
}

}  // namespace

// Loads a string resource of this module. An id that has no string gives an empty CString, and a
// text longer than 1023 bytes is cut to fit the buffer.
CString Text(UINT id) {
    char buffer[1024];
    const int length = LoadString(com::ThisModule(), id, buffer, sizeof buffer);
    return length > 0 ? CString(buffer, length) : CString();
}

// The Office versions are looked up once per object, so GetIconLocation needs no registry access
// for them; a later installation is noticed only by a new object.
CKVRShSgn::CKVRShSgn()
    : wordVersion_(OfficeVersion("word")), excelVersion_(OfficeVersion("excel")) {}

CKVRShSgn::~CKVRShSgn() = default;

// Judges the name against the extension lists that Initialize reads, so the answer means something
// only after Initialize has reached that step.
bool CKVRShSgn::IsOfficeDocument(const CString& file) const {
    return zulsignhelper::OfficeDocumentKind(file.str(), wordExtensions_, excelExtensions_) !=
           zulsignhelper::OfficeKind::None;
}

// The extension test comes first so that the helper is asked only about files named as Office
// documents.
bool CKVRShSgn::IsSignedOfficeDocument(const CString& file) const {
    return IsOfficeDocument(file) && ZulSignHelperIsDocumentSigned(file, 1) != FALSE;
}

// Answers false at the first file that is neither a container nor a signed Office document. An
// empty selection answers true, so a caller that needs a file must check for one itself, as
// AddPages does with its size test.
bool CKVRShSgn::SelectionIsSigned() const {
    for (const CString& file : selected_) {
        if (!zulsignhelper::IsContainerFile(file.str()) && !IsSignedOfficeDocument(file)) {
            return false;
        }
    }
    return true;
}

// ---- IShellExtInit ---------------------------------------------------------------------------

STDMETHODIMP CKVRShSgn::Initialize(LPCITEMIDLIST pidlFolder, IDataObject* pdtobj, HKEY) {
    return win::Guard(kGuard, [&]() -> HRESULT {
        char folder[MAX_PATH] = "";
        // A non-empty dropFolder_ marks a drag and drop onto a folder: QueryContextMenu then adds
        // no submenu, and FileOperation uses it as the destination. It is set anew on each call,
        // so a folder from an earlier drop does not linger.
        dropFolder_ = pidlFolder != nullptr && SHGetPathFromIDList(pidlFolder, folder)
                          ? folder
                          : std::string();
        if (pdtobj == nullptr) return E_FAIL;
        FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM medium{};
        if (FAILED(pdtobj->GetData(&format, &medium))) return E_FAIL;
        // A handler the shell initialises again starts a new selection.
        selected_.clear();
        // results_ runs parallel to selected_: the loop below adds one entry to each for every
        // accepted file, and the commands pair them by index.
        results_.clear();
        outputs_.clear();
        // Starts true and can only be turned false, by the first file that is neither a container
        // nor a signed document. The signing and encryption commands pass it on to the helper.
        allSigned_ = TRUE;
        // Both lists must be read before the loop, because IsOfficeDocument consults them for each
        // file.
        wordExtensions_ = zulsignhelper::ReadExtensionList("WordExt");
        excelExtensions_ = zulsignhelper::ReadExtensionList("ExcelExt");
        // The index 0xFFFFFFFF asks for the number of files instead of a name.
        const UINT count = DragQueryFile(medium.hGlobal, 0xFFFFFFFF, nullptr, 0);
        for (UINT index = 0; index < count; ++index) {
            // The length reported for a null buffer leaves out the terminator, hence the extra
            // byte: a path of 10 characters needs 11.
            std::vector<char> name(DragQueryFile(medium.hGlobal, index, nullptr, 0) + 1);
            DragQueryFile(medium.hGlobal, index, name.data(), static_cast<UINT>(name.size()));
            // The mapped path serves only the file system check; the selection keeps the name as
            // the shell gave it.
            const std::string path = win::MapPath(name.data());
            struct stat info {};
            // A folder is never taken, whatever other attributes it has.
            if (path.empty() || stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
            // The path stays as given: its case names the file.
            const CString file(name.data());
            selected_.push_back(file);
            results_.push_back(0);
            if (IsOfficeDocument(file)) {
                if (!ZulSignHelperIsDocumentSigned(file, 1)) allSigned_ = FALSE;
            } else if (!zulsignhelper::IsContainerFile(file.str())) {
                allSigned_ = FALSE;
            }
        }
        // GetData handed the medium over to this method, which must release it once the names have
        // been copied out.
        ReleaseStgMedium(&medium);
        // A selection of nothing but folders or missing files ends up empty and is refused, so the
        // commands normally start with at least one file.
        return selected_.empty() ? E_FAIL : S_OK;
    });
}

// ---- IExtractIconA and IPersistFile ----------------------------------------------------------

STDMETHODIMP CKVRShSgn::GetIconLocation(UINT uFlags, LPSTR pszIconFile, UINT cchMax, int* piIndex,
                                        UINT* pwFlags) {
    return win::Guard(kGuard, [&]() -> HRESULT {
        // Tells the shell that the icon belongs to this one file and not to its extension, since a
        // signed and an unsigned document of the same type look different.
        if (pwFlags != nullptr) *pwFlags = GIL_PERINSTANCE;
        const HRESULT answer = (uFlags & GIL_ASYNC) != 0 ? E_PENDING : S_OK;
        if (pszIconFile != nullptr && cchMax > 0) {
            // The icons are resources of this module, so the location is the module's own path and
            // the index chosen below selects among them.
            GetModuleFileName(com::ThisModule(), pszIconFile, cchMax);
        }
        // The name the document was loaded with, in its own case: another case is another
        // file here.
        const std::string& name = currentDocument_;
        // The order matters: the position found is added to the icon base, and positions 0 and 1
        // count as Word, 2 and 3 as Excel. This fixed list is separate from the configured
        // extension lists.
        static constexpr const char* kKinds[] = {".doc", ".dot", ".xls", ".xla"};
        int kind = -1;
        for (int at = 0; at < 4; ++at) {
            if (win::EndsWithNoCase(name, kKinds[at])) kind = at;
        }
        // For any other extension the index is left as the caller set it.
        if (kind < 0) return answer;
        const bool isSigned = ZulSignHelperIsDocumentSigned(CString(name.c_str()), 1) != FALSE;
        const int version = kind < 2 ? wordVersion_ : excelVersion_;
        // Each base starts a block of four icons, one per extension, and the blocks do not
        // overlap: 0 to 3 and 8 to 11 for version 8, 4 to 7 and 12 to 15 for 9 and 10, 16 to 19
        // and 20 to 23 for 11, signed first in each pair. A signed .xls with version 9 gets 2 + 4
        // = 6; an unsigned .dot with version 11 gets 1 + 20 = 21. The module's icon resources must
        // keep this order.
        int base = 0;
        if (version == 8) {
            base = isSigned ? 0 : 8;
        } else if (version == 9 || version == 10) {
            base = isSigned ? 4 : 12;
        } else {
            base = isSigned ? 16 : 20;
        }
        const int index = kind + base;
        if (piIndex != nullptr) *piIndex = index;
        QVT_LOG_TRACE(kLogTag,
                      "Leaving IExtractIcon::GetIconLocation(), File: %s, Icon Index Obtained: "
                      "0x%x, Return code: 0x%x.",
                      name.c_str(), static_cast<unsigned>(index), static_cast<unsigned>(answer));
        return answer;
    });
}

// S_FALSE asks the shell to extract the icon itself from the file and index that GetIconLocation
// gave.
STDMETHODIMP CKVRShSgn::Extract(LPCSTR, UINT, HICON*, HICON*, UINT) { return S_FALSE; }

STDMETHODIMP CKVRShSgn::GetClassID(CLSID*) { return E_FAIL; }
STDMETHODIMP CKVRShSgn::IsDirty() { return S_FALSE; }
// Only remembers the name, without opening the document; GetIconLocation works on it afterwards. A
// null name becomes an empty one, which matches no extension there.
STDMETHODIMP CKVRShSgn::Load(LPCOLESTR pszFileName, DWORD) {
    return win::Guard(kGuard, [&]() -> HRESULT {
        currentDocument_ = pszFileName != nullptr ? win::Utf16ToUtf8(pszFileName) : std::string();
        return S_OK;
    });
}
STDMETHODIMP CKVRShSgn::Save(LPCOLESTR, BOOL) { return E_FAIL; }
STDMETHODIMP CKVRShSgn::SaveCompleted(LPCOLESTR) { return E_FAIL; }
STDMETHODIMP CKVRShSgn::GetCurFile(LPOLESTR*) { return E_FAIL; }

// ---- IShellPropSheetExt ----------------------------------------------------------------------

// The "QVT File Status" page, for one container file or signed document. The file manager
// is never told of a failure: it simply shows no page.
STDMETHODIMP CKVRShSgn::AddPages(LPFNADDPROPSHEETPAGE pfnAddPage, LPARAM lParam) {
    return win::Guard(kGuard, [&]() -> HRESULT {
        // Makes this module's MFC state current for the rest of the body, so that the page's
        // resources are looked up here and not in the host program.
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        // pages_ is never reset in this method, so one object offers its page at most once, even
        // if a later step of the first attempt failed.
        if (pfnAddPage == nullptr || selected_.size() != 1 || pages_ != nullptr ||
            !SelectionIsSigned()) {
            return S_OK;
        }
        pages_ = std::make_unique<CSigningPropertyPages>();
        pages_->CreateOwner();
        pages_->fileName_ = selected_.front();
        HPROPSHEETPAGE page = pages_->page_.CreatePageHandle();
        if (page == nullptr) return S_OK;
        if (!pfnAddPage(page, lParam)) {
            // A page the sheet did not accept still belongs to this method and must be destroyed
            // here; an accepted one belongs to the sheet.
            DestroyPropertySheetPage(page);
            return S_OK;
        }
        // Done only after the sheet has taken the page, so a refused page never holds the
        // extension.
        pages_->page_.HoldExtension(static_cast<IShellPropSheetExt*>(this));
        return S_OK;
    });
}
STDMETHODIMP CKVRShSgn::ReplacePage(UINT, LPFNADDPROPSHEETPAGE, LPARAM) { return E_NOTIMPL; }

// ---- IContextMenu ----------------------------------------------------------------------------

STDMETHODIMP CKVRShSgn::QueryContextMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst,
                                         UINT idCmdLast, UINT) {
    return win::Guard(kGuard, [&]() -> HRESULT {
        // The commands need 21 consecutive ids: with idCmdFirst 100, idCmdLast must be at least
        // 120. Answering 0 tells the shell that no ids were used.
        if (idCmdLast < idCmdFirst + 20) return 0;
        HMENU popup = CreatePopupMenu();
        if (dropFolder_.empty()) {
            const bool isSigned = SelectionIsSigned();
            std::string defaultOperation = "Decrypt/Verify";
            if (isSigned) {
                win::RegKey office;
                if (office.Open(HKEY_CURRENT_USER, kOfficeKey, KEY_READ) == ERROR_SUCCESS) {
                    // A missing value keeps "Decrypt/Verify", as does a key that does not open.
                    defaultOperation =
                        office.ReadString("DefaultOperation").ValueOr(defaultOperation);
                }
                AppendMenu(popup, MF_STRING, idCmdFirst + kVerify, Text(IDS_DECVER_MENU));
                // ViewPolicy shows the policy of the first selected file only, so the item is
                // greyed when several are selected.
                AppendMenu(popup, MF_STRING | (selected_.size() > 1 ? MF_GRAYED : MF_ENABLED),
                           idCmdFirst + kViewPolicy, Text(IDS_VIEW_POLICY_MENU));
            }
            AppendMenu(popup, MF_STRING, idCmdFirst + kSign, Text(IDS_SIGN_MENU));
            // An unsigned selection must default to signing because its menu has no verify item.
            // For a signed one, every setting other than exactly "Sign" means verify. The final
            // FALSE says that the item is named by command id and not by position.
            SetMenuDefaultItem(
                popup,
                !isSigned || defaultOperation == "Sign" ? idCmdFirst + kSign : idCmdFirst + kVerify,
                FALSE);
            AppendMenu(popup, MF_STRING, idCmdFirst + kEncrypt, Text(IDS_ENCRYPT_MENU));
            AppendMenu(popup, MF_STRING, idCmdFirst + kSignAndEncrypt, Text(IDS_SIGN_ENCRYPT_MENU));
            // The library is loaded only to learn whether mail support is present, and released at
            // once; without it the three sending items are left out.
            if (HMODULE mapi = LoadLibrary("MAPI32.DLL")) {
                FreeLibrary(mapi);
                AppendMenu(popup, MF_STRING, idCmdFirst + kSignAndSend, Text(IDS_SIGN_SEND_MENU));
                AppendMenu(popup, MF_STRING, idCmdFirst + kEncryptAndSend,
                           Text(IDS_ENCRYPT_SEND_MENU));
                AppendMenu(popup, MF_STRING, idCmdFirst + kSignAndEncryptAndSend,
                           Text(IDS_SIGN_ENCRYPT_SEND_MENU));
            }
            AppendMenu(popup, MF_SEPARATOR, 0, nullptr);
            AppendMenu(popup, MF_STRING, idCmdFirst + kUserSettings, Text(IDS_SETTINGS_MENU));
            AppendMenu(popup, MF_SEPARATOR, 0, nullptr);
            AppendMenu(popup, MF_STRING, idCmdFirst + kHelp, Text(IDS_HELP_MENU));
            AppendMenu(popup, MF_STRING, idCmdFirst + kAbout, Text(IDS_ABOUT_MENU));
            InsertMenu(hmenu, indexMenu, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
            // From here the popup belongs to the shell's menu and is destroyed along with it; the
            // other branch has to destroy its unused popup itself.
            InsertMenu(hmenu, indexMenu + 1, MF_BYPOSITION | MF_POPUP,
                       reinterpret_cast<UINT_PTR>(popup), Text(IDS_SUBMENU));
            InsertMenu(hmenu, indexMenu + 2, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
        } else {
            DestroyMenu(popup);
        }
        verbs_.assign(kOffsetCount, CString());
        for (UINT offset = 0; offset < kOffsetCount; ++offset) {
            if (kCommandTexts[offset].verb != 0) verbs_[offset] = Text(kCommandTexts[offset].verb);
        }
        // The shell reads this success code as the number of ids taken, counted from idCmdFirst,
        // and gives the next handler ids beyond them. It therefore covers the whole offset range,
        // including offsets without a menu item.
        return static_cast<HRESULT>(kOffsetCount);
    });
}

STDMETHODIMP CKVRShSgn::GetCommandString(UINT_PTR idCmd, UINT uType, UINT*, LPSTR pszName,
                                         UINT cchMax) {
    return win::Guard(kGuard, [&]() -> HRESULT {
        // Guards the table access below, since the offset comes from the caller.
        if (idCmd > kViewPolicy) return E_INVALIDARG;
        const CommandTexts& texts = kCommandTexts[idCmd];
        // Only the ANSI verb and help requests are served; any other type, or a command without
        // that text, succeeds with the buffer untouched.
        if (uType == GCS_VERBA && texts.verb != 0) {
            CopyText(Text(texts.verb), pszName, cchMax);
        } else if (uType == GCS_HELPTEXTA && texts.help != 0) {
            CopyText(Text(texts.help), pszName, cchMax);
        }
        return S_OK;
    });
}

STDMETHODIMP CKVRShSgn::InvokeCommand(LPCMINVOKECOMMANDINFO pici) {
    return win::Guard(kGuard, [&]() -> HRESULT {
        if (pici == nullptr) return E_INVALIDARG;
        // This start value lies above kViewPolicy, so a verb text that matches no entry falls into
        // the error branch below.
        UINT offset = kOffsetCount;
        // The shell passes either a menu offset packed into the pointer or a real string. A null
        // pointer also counts as an offset, namely 0.
        if (IS_INTRESOURCE(pici->lpVerb)) {
            offset = LOWORD(reinterpret_cast<ULONG_PTR>(pici->lpVerb));
        } else if (pici->lpVerb != nullptr) {
            for (const TextVerb& known : kTextVerbs) {
                if (std::strcmp(pici->lpVerb, known.verb) == 0) {
                    offset = known.offset;
                    break;
                }
            }
        }
        if (offset > kViewPolicy) {
            MessageBox(pici->hwnd, Text(IDS_INVALID_ARGUMENT), kMessageCaption, MB_OK);
            return E_INVALIDARG;
        }
        const HCURSOR previous = SetCursor(LoadCursor(nullptr, IDC_WAIT));
        // The guard object must stay a named variable: it puts the previous cursor back when the
        // body ends, by whichever way, whereas an unnamed one would do so at once.
        const auto restore = win::ScopeExit([previous] { SetCursor(previous); });
        // Failures are shown to the user, and answered.
        const HRESULT hr = RunCommand(pici->hwnd, offset);
        // The documents' icons may have changed: the shell shows them again.
        SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST | SHCNF_FLUSH, nullptr, nullptr);
        return hr;
    });
}

}  // namespace qvt::zulshellext
