/*
 * Builds a single property sheet out of pages supplied by separately loaded modules.
 * ParseCommandLine turns the arguments into Options, and RunConfigManager then runs the whole
 * cycle: load the modules, have each fill its page list, show the sheet, hand the pages back,
 * unload. A Provider ties a module handle to its page list, and the sheet borrows the vector of
 * providers to find whose page is active. The order matters throughout, because the pages belong
 * to the modules: they may be destroyed only after the sheet, and a module may go only after its
 * pages.
 */
#include "ConfigManager.h"

#include <strings.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "log/QvtLog.h"
#include "settings/PageProvider.h"
#include "ui/afxdlgs.h"
#include "ui/user.h"
#include "win/module.h"
#include "win/reg_key.h"
#include "win/registry.h"

namespace qvt::zulconfig {
namespace {

constexpr char kCaption[] = "Configuration Manager";

// A loaded provider, its exports and the list of its pages.
class Provider {
public:
    Provider(std::string name, HMODULE module) : name_(std::move(name)), module_(module) {}
    // Only unloads the module; it does not give the pages back, so DestroyPages has to run first
    // on a provider whose CreatePages was called.
    ~Provider() {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    // A copy would hold the same handle and free the module a second time; the vector therefore
    // keeps providers through unique_ptr.
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;

    // False, and the reason logged, when an export is missing.
    bool Bind() {
        // The three pointers lead into the module and are valid only while module_ stays loaded.
        // CreatePages, DestroyPages and HelpDisplay call them unchecked, so they may be used only
        // after Bind has returned true.
        create_ = reinterpret_cast<settings::CreatePagesProc>(
            GetProcAddress(module_, settings::kCreatePages));
        destroy_ = reinterpret_cast<settings::DestroyPagesProc>(
            GetProcAddress(module_, settings::kDestroyPages));
        help_ = reinterpret_cast<settings::HelpDisplayProc>(
            GetProcAddress(module_, settings::kHelpDisplay));
        if (create_ == nullptr || destroy_ == nullptr || help_ == nullptr) {
            QVT_LOG_ERROR(kLogTag, "%s lacks an export of the settings pages: left out",
                          name_.c_str());
            return false;
        }
        return true;
    }
    void CreatePages() {
        // An answer of 0 is only logged: whatever the module put in the list still counts as its
        // pages and is still handed back later.
        if (create_(&pages_) == 0) {
            QVT_LOG_WARNING(kLogTag, "CreatePages of %s answered 0", name_.c_str());
        }
    }
    // Once, after the sheet is gone; the nodes are ours to free afterwards.
    void DestroyPages() {
        if (destroyed_) return;
        destroyed_ = true;
        destroy_(&pages_);
        // Emptied here rather than left to the member's own destruction, which would come after
        // the destructor's body has already unloaded the module.
        pages_.clear();
    }
    void HelpDisplay() const { help_(); }

    const std::string& Name() const { return name_; }
    const settings::PageList& Pages() const { return pages_; }

private:
    std::string name_;
    HMODULE module_;
    settings::CreatePagesProc create_ = nullptr;
    settings::DestroyPagesProc destroy_ = nullptr;
    settings::HelpDisplayProc help_ = nullptr;
    settings::PageList pages_;
    bool destroyed_ = false;
};

using Providers = std::vector<std::unique_ptr<Provider>>;

// The registered providers that load and have the three exports, in the key's order.
Providers LoadProviders() {
    Providers providers;
    win::RegKey key;
    if (const LONG error = key.Open(HKEY_LOCAL_MACHINE, kProvidersKey, KEY_READ);
        error != ERROR_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "No settings-page providers are registered: %ld",
                      static_cast<long>(error));
        return providers;
    }
    for (DWORD index = 0;; ++index) {
        char name[256] = {};
        // RegEnumValue takes the buffer's size in here and writes the name's length back, so it is
        // set afresh for each value.
        DWORD nameSize = sizeof name;
        DWORD type = REG_NONE;
        if (RegEnumValue(key.Get(), index, name, &nameSize, nullptr, &type, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        const win::RegValue<std::string> path = key.ReadString(name);
        if (!path || path->empty()) {
            QVT_LOG_ERROR(kLogTag, "Provider %s names no module: left out", name);
            continue;
        }
        HMODULE module = LoadLibrary(path->c_str());
        if (module == nullptr) {
            QVT_LOG_ERROR(kLogTag, "Provider %s (%s) does not load: error %lu, left out", name,
                          path->c_str(), static_cast<unsigned long>(GetLastError()));
            continue;
        }
        // From here the Provider owns the handle: when Bind fails, the unique_ptr leaves scope at
        // the end of this round and unloads the module.
        auto provider = std::make_unique<Provider>(name, module);
        if (provider->Bind()) providers.push_back(std::move(provider));
    }
    return providers;
}

// The sheet: its Help button asks the module of the active page.
class CConfigSheet : public CPropertySheet {
    DECLARE_MESSAGE_MAP()

public:
    // Keeps a reference to the providers, so the vector must outlive the sheet.
    CConfigSheet(const Providers& providers, UINT startPage)
        : CPropertySheet(kCaption, nullptr, startPage), providers_(providers) {
        m_psh.dwFlags |= PSH_HASHELP;
    }

protected:
    afx_msg void OnHelp() {
        CPropertyPage* active = GetActivePage();
        for (const auto& provider : providers_) {
            for (CPropertyPage* page : provider->Pages()) {
                // Pages are matched by address; when none matches, the button does nothing.
                if (page == active) {
                    provider->HelpDisplay();
                    return;
                }
            }
        }
    }

private:
    const Providers& providers_;
};

BEGIN_MESSAGE_MAP(CConfigSheet, CPropertySheet)
ON_BN_CLICKED(IDHELP, OnHelp)
END_MESSAGE_MAP()

// The sheet's index of the page the options name: the first page when they name none,
// nothing when the page they name is not there.
std::optional<UINT> StartPage(const Providers& providers, const Options& options) {
    if (options.activeModule.empty()) return 0;
    // Counts the pages of the providers passed so far. With 3 pages in the first provider and page
    // 2 of the second named, before is 3 and the result 3 + 1 = 4, since the options count from 1
    // and the sheet from 0.
    UINT before = 0;
    for (const auto& provider : providers) {
        const auto count = static_cast<int>(provider->Pages().size());
        if (strcasecmp(provider->Name().c_str(), options.activeModule.c_str()) == 0) {
            if (options.activePage >= 1 && options.activePage <= count) {
                return before + static_cast<UINT>(options.activePage - 1);
            }
            // The first provider of that name decides; a page number outside its range ends the
            // search with nothing.
            break;
        }
        before += static_cast<UINT>(count);
    }
    return std::nullopt;
}

}  // namespace

std::optional<Options> ParseCommandLine(const std::vector<std::string>& arguments) {
    // The pages a sheet can hold are few; a larger number names no page.
    constexpr long kHighestPage = 1000;
    Options options;
    // Arguments are read in groups of three, so five of them fail at the second group, where 5 - 3
    // leaves 2. When -active is given twice, the later group replaces the earlier.
    for (size_t at = 0; at < arguments.size(); at += 3) {
        if (strcasecmp(arguments[at].c_str(), "-active") != 0 || arguments.size() - at < 3) {
            return std::nullopt;
        }
        const std::string& page = arguments[at + 2];
        char* end = nullptr;
        const long number = std::strtol(page.c_str(), &end, 10);
        // A non-null character at end means trailing text, as in "1x". A number too big for long
        // comes back from strtol as its limit and fails the upper bound.
        if (page.empty() || *end != '\0' || number < 1 || number > kHighestPage) {
            return std::nullopt;
        }
        options.activeModule = arguments[at + 1];
        options.activePage = static_cast<int>(number);
    }
    return options;
}

INT_PTR RunConfigManager(const Options& options) {
    QVT_LOG_TRACE(kLogTag, "Entered RunConfigManager");
    Providers providers = LoadProviders();
    // All lists must be filled before the count and StartPage, which both read their sizes.
    for (const auto& provider : providers) provider->CreatePages();
    size_t count = 0;
    for (const auto& provider : providers) count += provider->Pages().size();
    INT_PTR answer = 0;
    if (count == 0) {
        QVT_LOG_ERROR(kLogTag, "No provider gave a settings page");
    } else {
        const std::optional<UINT> start = StartPage(providers, options);
        if (!start) {
            const std::string text = "There is no settings page " +
                                     std::to_string(options.activePage) + " of " +
                                     options.activeModule + ": the first page is shown.";
            QVT_LOG_WARNING(kLogTag, "%s", text.c_str());
            MessageBox(nullptr, text.c_str(), kCaption, MB_OK | MB_ICONWARNING);
        }
        // Declared inside this branch so that it is destroyed before the DestroyPages calls below.
        CConfigSheet sheet(providers, start.value_or(0));
        for (const auto& provider : providers) {
            for (CPropertyPage* page : provider->Pages()) {
                if (page != nullptr) sheet.AddPage(page);
            }
        }
        answer = sheet.DoModal();
    }
    // The sheet is gone: each provider deletes its pages, then the nodes and the modules go.
    for (const auto& provider : providers) provider->DestroyPages();
    providers.clear();
    QVT_LOG_TRACE(kLogTag, "Exiting RunConfigManager: %ld", static_cast<long>(answer));
    return answer;
}

}  // namespace qvt::zulconfig
