// The search-phrase box of the Office settings pages: a combo box that remembers the phrases
// the user typed most recently, most recent first, under a key of the user's registry.
#pragma once

#include <string>
#include <vector>

#include "ui/afxwin.h"
#include "win/types.h"

namespace qvt::officemru {

// The key and the number of phrases both Office pages remember.
inline constexpr char kSearchPhraseKey[] = "SOFTWARE\\Quenda Technologies\\quenda QVT\\MRU";
inline constexpr int kSearchPhraseCount = 5;

// The text without its leading and trailing blanks.
std::string TrimPhrase(const std::string& text);

class CMRUComboBox : public CComboBox {
    DECLARE_MESSAGE_MAP()

public:
    // Phrases under HKEY_CURRENT_USER `keyPath`, values "Search1" to "Search<count>".
    CMRUComboBox(std::string keyPath, int count);

    // Reads the remembered phrases; a missing value is an empty entry.
    void Load();
    // Puts the current text first, unless it is empty, equals the first entry, or equals an
    // item now in the box (compared exactly); the entry equal to it, else the last one, goes.
    void AddCurrent();
    // Writes every entry, REG_SZ without its terminating zero. False when the key cannot be
    // made or a value cannot be written.
    bool Save();
    // Shows the current text and adds the non-empty entries to the box.
    void Fill();
    void Refresh() {
        Load();
        AddCurrent();
        Fill();
    }
    bool Store() {
        AddCurrent();
        return Save();
    }

    // Lists the remembered phrases (Refresh), then the items the box held when this was first
    // called (the template's fixed phrases), so that a refill never lists a phrase twice.
    void RefillBeforeFixedItems();

    const std::vector<std::string>& Entries() const { return entries_; }
    const std::string& Current() const { return current_; }
    void SetCurrent(std::string text) { current_ = std::move(text); }

protected:
    afx_msg void OnSelChange();
    afx_msg void OnEditChange();

private:
    std::string keyPath_;
    std::vector<std::string> entries_;
    std::string current_;
    std::vector<std::string> fixedItems_;
    bool fixedKnown_ = false;
};

}  // namespace qvt::officemru
