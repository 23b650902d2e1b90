/*
 * Keeps a short list of recent phrases in step between the registry, memory and the combo box. The
 * notification handlers copy what the user picks or types into current_; AddCurrent moves it to
 * the front of entries_, and Save and Load carry the entries to and from numbered values. The
 * number of entries is fixed at construction, with empty strings for unused places. Load
 * overwrites entries_, so it has to run before AddCurrent, as in Refresh.
 */
#include "officemru/MRUComboBox.h"

#include <algorithm>
#include <utility>

#include "ui/cstring.h"
#include "win/reg_key.h"
#include "win/registry.h"

namespace qvt::officemru {
namespace {

// "Search" and the index digit.
std::string ValueName(int index) {
    // One character is made from the index, so the names are digits only for 1 to 9; callers pass
    // the entry's position plus one.
    return "Search" + std::string(1, static_cast<char>('0' + index));
}

}  // namespace

std::string TrimPhrase(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    // For "  ab " first is 2 and last is 3, which gives two characters from position 2.
    return text.substr(first, last - first + 1);
}

// The combo box's notifications go to its parent window; reflection hands them back, so the
// control tracks its own text.
BEGIN_MESSAGE_MAP(CMRUComboBox, CComboBox)
ON_CONTROL_REFLECT(CBN_SELCHANGE, OnSelChange)
ON_CONTROL_REFLECT(CBN_EDITCHANGE, OnEditChange)
END_MESSAGE_MAP()

CMRUComboBox::CMRUComboBox(std::string keyPath, int count)
    : keyPath_(std::move(keyPath)), entries_(static_cast<size_t>(std::max(count, 0))) {}

void CMRUComboBox::Load() {
    win::RegKey key;
    // Create also makes a missing key, so a first run reads empty entries. If it fails, the
    // entries keep their previous contents.
    if (key.Create(HKEY_CURRENT_USER, keyPath_.c_str(), KEY_READ) != ERROR_SUCCESS) return;
    for (size_t index = 0; index < entries_.size(); ++index) {
        const std::string name = ValueName(static_cast<int>(index) + 1);
        // The value's size first, then the text into a buffer one byte longer, terminated:
        // the values are stored without their zero.
        DWORD type = 0;
        DWORD size = 0;
        entries_[index].clear();
        if (RegQueryValueEx(key.Get(), name.c_str(), nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS) {
            continue;
        }
        std::string text(size + 1, '\0');
        DWORD read = size;
        if (RegQueryValueEx(key.Get(), name.c_str(), nullptr, &type,
                            reinterpret_cast<BYTE*>(text.data()), &read) != ERROR_SUCCESS) {
            continue;
        }
        text.resize(std::min<size_t>(read, size));
        // A value that was stored with its terminating zero is cut there; otherwise find returns
        // npos and the whole text is taken.
        entries_[index] = text.substr(0, text.find('\0'));
    }
}

void CMRUComboBox::AddCurrent() {
    const std::string text = TrimPhrase(current_);
    if (text.empty() || entries_.empty() || text == entries_.front()) return;
    // Before the window exists there are no items to compare, and only entries_ decides.
    if (GetSafeHwnd() != nullptr) {
        const int items = std::min(GetCount(), static_cast<int>(entries_.size()));
        for (int item = 0; item < items; ++item) {
            CString shown;
            GetLBText(item, shown);
            if (text == static_cast<const char*>(shown)) return;
        }
    }
    auto found = std::find(entries_.begin(), entries_.end(), text);
    if (found == entries_.end()) found = entries_.end() - 1;
    // Shifts the entries before found one place down, over it. With a, b, c and the text c, this
    // gives a, a, b and then c, a, b; a new text d gives d, a, b, and c drops out.
    std::move_backward(entries_.begin(), found, found + 1);
    entries_.front() = text;
}

bool CMRUComboBox::Save() {
    win::RegKey key;
    if (key.Create(HKEY_CURRENT_USER, keyPath_.c_str(), KEY_WRITE) != ERROR_SUCCESS) return false;
    for (size_t index = 0; index < entries_.size(); ++index) {
        const std::string& text = entries_[index];
        if (RegSetValueEx(key.Get(), ValueName(static_cast<int>(index) + 1).c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(text.data()),
                          static_cast<DWORD>(text.size())) != ERROR_SUCCESS) {
            return false;
        }
    }
    return true;
}

void CMRUComboBox::Fill() {
    SetWindowText(current_.c_str());
    for (const std::string& entry : entries_) {
        if (!entry.empty()) AddString(entry.c_str());
    }
}

void CMRUComboBox::RefillBeforeFixedItems() {
    if (!fixedKnown_) {
        // Taken before the first refill adds phrases, while the box holds just its fixed items;
        // calling Fill earlier would make remembered phrases count as fixed.
        for (int item = 0; item < GetCount(); ++item) {
            CString text;
            GetLBText(item, text);
            fixedItems_.emplace_back(static_cast<const char*>(text));
        }
        fixedKnown_ = true;
    }
    // Emptying the box first also keeps AddCurrent from finding the phrase among old items and
    // returning early. It clears the edit text too, which Fill restores from current_.
    ResetContent();
    Refresh();
    for (const std::string& item : fixedItems_) AddString(item.c_str());
}

void CMRUComboBox::OnSelChange() {
    const int selected = GetCurSel();
    if (selected < 0) return;
    CString text;
    // The text comes from the list because the edit field still shows the old text when
    // CBN_SELCHANGE arrives.
    GetLBText(selected, text);
    current_ = static_cast<const char*>(text);
}

void CMRUComboBox::OnEditChange() {
    CString text;
    GetWindowText(text);
    current_ = static_cast<const char*>(text);
}

}  // namespace qvt::officemru
