// CVQCREDCCtrl: the credential download control. A page or program asks it for a user's
// credential file (ImportEIDFile): it sends the credential name and the access password to
// the credential server's page over https (through the web-form client control), checks with
// the credential file control that what arrived is a credential and answers the downloaded
// file's name; with details missing it asks for them in its dialog first. It also deletes
// credential files (DeleteEIDFile) from the user's credential folders and from the private
// temporary folder where downloads land, and nowhere else.
//
// No dispatch call fails: an exception inside a member is logged and gives the member's
// failure result; what went wrong is told by the status text (GetStatus).
//
// Trust: the control supports both safety options but enables none until its host asks. A host
// that enabled INTERFACESAFE_FOR_UNTRUSTED_CALLER (a page outside the host's trusted sites) gets
// an empty name from ImportEIDFile and 1 from DeleteEIDFile, with status 221. A control made
// without a site is trusted as its creator is.
//
// The access password is held in cleansing memory and never logged, nor is the request URL
// that carries it. One control lives on the thread of the apartment that created it.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "activex/afxctl.h"
#include "vqcredc/Vqcredc.h"
#include "win/guard.h"
#include "win/secret.h"

namespace qvt::vqcredc {

extern const com::ControlClassInfo kVqcredcClass;

void ReportGuardFailure(const win::GuardSite& where, const char* what) noexcept;

class CVQCREDCCtrl : public COleControlImpl<CVQCREDCCtrl, DIID__DVQCREDC> {
public:
    static constexpr win::GuardReporter kGuardReporter = ReportGuardFailure;

    CVQCREDCCtrl();

    static std::span<const com::DispatchEntry<CVQCREDCCtrl>> DispatchMap();

    // Every member may be called without a site: programs create the control by ProgID.
    BOOL IsInvokeAllowed(DISPID) override { return TRUE; }
    std::span<const CLSID> GetPropPageIDs() override;

    // ---- _DVQCREDC ------------------------------------------------------------------------
    LONG DeleteEIDFile(LPCSTR bstrEIDPathAndFileName);
    BSTR ImportEIDFile(LPCSTR lpDownloadURL, LPCSTR lpUserID, const VARIANT& lpAccessPass,
                       LONG bMandateURL);
    BSTR GetStatus();
    void AboutBox();

    // A string of the control's table replaces the status (an id without one leaves it and
    // is logged); a text replaces it unchanged.
    void SetStatus(UINT id);
    void SetStatus(std::string text) { status_ = std::move(text); }
    const std::string& Status() const { return status_; }

    // Downloads the credential of `name` from the server page `url`: the downloaded file's
    // name, or empty with the reason in *statusText (empty after success).
    std::string DownloadAndImportEIDFile(const std::string& url, const std::string& name,
                                         const win::SecretString& password,
                                         std::string* statusText);

private:
    static std::optional<std::string> LoadStatus(UINT id);
    // The text of a status string (empty for an id without one).
    static std::string StatusText(UINT id);
    bool IsCallerUntrusted() const;
    // Whether the path names a ".eid" file directly inside one of the folders the control
    // deletes from; *folder and *name receive that folder and the file's name.
    static bool InDeletableFolder(const std::string& path, std::string* folder, std::string* name);

    std::string status_;
};

}  // namespace qvt::vqcredc
