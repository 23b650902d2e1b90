// The address-book wrapper of the recipient choice: loads the address book named in the
// registry, shows its recipient dialog and walks the chosen entries, delivering every person
// (distribution lists and containers expanded) to a window as a CWabRecip.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "ui/windef.h"
#include "wab/wabapi.h"

namespace vqwbutil {

// Wrapper result codes.
enum : int {
    WAB_OK = 0,
    WAB_NEEDPARENT = 1,   // no parent window
    WAB_COULDNTLOAD = 2,  // the library or WABOpen failed
    WAB_NOTINITTED = 3,   // the address book is not loaded
    WAB_CANCEL = 4,       // the user cancelled
    WAB_ERROR = 7,        // the address book failed
};

// One chosen person.
struct CWabRecip {
    std::string m_name;
    std::vector<std::string> m_emails;
    // SHA-1 thumbprints of the person's certificates, lower-case hexadecimal.
    std::vector<std::string> m_thumbprints;
    // The index of the certificate marked default (0 when none is).
    int m_defaultIndex = 0;
    std::string m_entryId;  // the address book's identifier of the person
};

class CWabInterface {
public:
    CWabInterface() = default;
    ~CWabInterface();
    CWabInterface(const CWabInterface&) = delete;
    CWabInterface& operator=(const CWabInterface&) = delete;

    // Keeps the window and message through which recipients are delivered, then loads.
    int Create(HWND parent, UINT message);
    // (Re)loads the address book: the library named by HKLM "Software\Microsoft\WAB\DLLPath"
    // (default "WAB32.DLL") and its WABOpen.
    int RealCreate();
    // The recipient dialog with one destination well ("To"); every chosen person reaches the
    // window before it returns.
    int PopRecipientUI(const char* caption, const char* newEntryTitle, const char* wellTitle,
                       const char* destinationTitle);

private:
    void Unload();
    int DeconstructList(LPADRLIST list, bool expandLists, bool updateMode);
    void DeconstructDistList(IMAPIContainer* list);
    void DeconstructContainer(IMAPIContainer* container, bool expandLists, bool updateMode);
    // Opens one entry and hands it on by its type.
    void DeconstructEntry(const SBinary& entryId, bool expandLists, bool updateMode);
    void DeconstructUser(IMailUser* person, const SBinary& entryId);
    CWabRecip GetUserRecip(IMailUser* person);
    void FreeProws(LPADRLIST list);
    void FreeRows(LPSRowSet rows);

    HMODULE library_ = nullptr;
    LPADRBOOK book_ = nullptr;
    LPWABOBJECT wab_ = nullptr;
    HWND parent_ = nullptr;
    UINT message_ = 0;
    // Lists already expanded during one dialog's walk: a list that contains itself, directly
    // or through others, is walked once.
    std::set<std::string> expanded_;
};

// The certificate property value of one certificate: its thumbprint as lower-case
// hexadecimal (empty when the value has none) and whether it is marked default.
struct CertificateEntry {
    std::string thumbprint;
    bool isDefault = false;
};
CertificateEntry ReadCertificateEntry(const SBinary& value);

}  // namespace vqwbutil
