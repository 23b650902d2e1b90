/*
 * Searches an LDAP directory for certificates by name or e-mail and lets the user pick from the
 * hits. OnSearch() connects, binds and starts the query on the dialog's thread, then a worker
 * polls m_client and turns its entries into rows. The rows come back as queued closures that fill
 * the list and m_certMap together, so a row number leads to its certificate. Selecting either
 * leaves the picked certificates in m_certMap or copies them into the caller's map. StopAndWait()
 * must collect the old worker before a new search starts or the dialog ends, because both threads
 * use m_client and the two events.
 */
#include "LDAPSearchDlg.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "asnkit/asnkit.h"
#include "asnkit/owners.h"
#include "log/QvtLog.h"
#include "resource.h"
#include "win/paths.h"
#include "win/sync.h"

namespace {

constexpr char kTag[] = "CLDAPSearchDlg";
// Carries no data: the work itself waits in updates_, and the message just wakes the dialog's
// thread to run it. WM_APP starts the range Windows leaves to applications, so the number can't
// clash with a system message.
constexpr UINT kWorkerUpdate = WM_APP + 0x100;
constexpr DWORD kPollMilliseconds = 100;

// The attributes a search asks for, in this order; all but "CN" hold certificates.
const char* const kSearchAttributes[] = {"userCertificate",
                                         "userSmimeCertificate",
                                         "userCertificate;binary",
                                         "userSmimeCertificate;binary",
                                         "userCert",
                                         "userCert;binary",
                                         "CN",
                                         nullptr};

const char* Plural(int count) { return count == 1 ? "" : "s"; }

// The attribute lets the compiler check the arguments against the format string, as it does for
// printf.
CString Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
CString Format(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 511 characters and still terminated, so a long format can't overrun
    // the buffer.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return CString(text);
}

// RFC 4515 §3: "(", ")", "\" and NUL are written as a backslash and two hex digits in an
// assertion value ("*" never reaches here: the dialog refuses it).
std::string EscapeFilterValue(const std::string& value) {
    std::string escaped;
    for (const char c : value) {
        if (c == '(' || c == ')' || c == '\\' || c == '\0') {
            // Holds the backslash, two hex digits and the terminator: "a(b" becomes "a\28b".
            char code[4];
            std::snprintf(code, sizeof code, "\\%02x", static_cast<unsigned char>(c));
            escaped += code;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

}  // namespace

// ---- CLDAPAuthDlg, CLDAPViewDlg ----------------------------------------------------------------

CLDAPAuthDlg::CLDAPAuthDlg(CWnd* parent) : CDialog(IDD_LDAP_AUTH, parent) {}

BOOL CLDAPAuthDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SetDlgItemText(IDC_AUTH_USERDN, m_userDn);
    SetDlgItemText(IDC_AUTH_PASSWORD, m_password.c_str());
    return TRUE;
}

void CLDAPAuthDlg::OnOK() {
    // Both fields are read before the base class ends the dialog; OnUserAuth() takes them from the
    // members once DoModal() has returned.
    GetDlgItemText(IDC_AUTH_USERDN, m_userDn);
    m_password = GetDlgItemSecret(IDC_AUTH_PASSWORD);
    CDialog::OnOK();
}

CLDAPViewDlg::CLDAPViewDlg(const char* text, CWnd* parent)
    : CDialog(IDD_LDAP_VIEW, parent), text_(text) {}

BOOL CLDAPViewDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SetDlgItemText(IDC_VIEW_TEXT, text_);
    return TRUE;
}

// ---- CLDAPSearchDlg ----------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CLDAPSearchDlg, CDialog)
ON_BN_CLICKED(IDC_SEARCH, OnSearch)
ON_BN_CLICKED(IDC_STOP, OnStopOrClear)
ON_BN_CLICKED(IDC_VIEW, OnView)
ON_NOTIFY(NM_DBLCLK, IDC_CERT_LIST, OnDblClkList)
ON_NOTIFY(NM_CLICK, IDC_CERT_LIST, OnClickList)
ON_NOTIFY(LVN_INSERTITEM, IDC_CERT_LIST, OnListInsertItem)
ON_NOTIFY(LVN_DELETEALLITEMS, IDC_CERT_LIST, OnListDeleteAll)
ON_EN_CHANGE(IDC_SERVER, OnChangeServer)
ON_EN_CHANGE(IDC_NAME, OnChangeSearchText)
ON_EN_CHANGE(IDC_EMAIL, OnChangeSearchText)
ON_EN_CHANGE(IDC_PORT, OnChangePort)
ON_BN_CLICKED(IDC_SSL, OnSSL)
ON_BN_CLICKED(IDC_USER_AUTH, OnUserAuth)
ON_WM_CLOSE()
ON_MESSAGE(kWorkerUpdate, OnWorkerUpdate)
END_MESSAGE_MAP()

CLDAPSearchDlg::CLDAPSearchDlg() : CDialog(IDD_LDAP_SEARCH) { LogReadSettings(); }

// An empty or null server leaves the base DN, port and SSL flag at their defaults too, whatever
// was passed for them. The caller's map is kept in either case, and it decides how OnSelect()
// behaves.
CLDAPSearchDlg::CLDAPSearchDlg(const char* server, const char* baseDn, int port, BOOL ssl,
                               CMapStringToPtr* callersMap, CWnd* parent)
    : CDialog(IDD_LDAP_SEARCH, parent), m_callersMap(callersMap) {
    LogReadSettings();
    if (server != nullptr && *server != '\0') {
        m_server = server;
        m_baseDn = baseDn != nullptr ? baseDn : "";
        m_port = port == 0 ? 389 : static_cast<UINT>(port);
        m_ssl = ssl != FALSE ? TRUE : FALSE;
    }
}

// Joins without dispatching messages, which can't deadlock: the worker queues its updates and
// doesn't wait for them to run. The handles are closed after the join because the worker still
// waits on one and signals the other until it ends.
CLDAPSearchDlg::~CLDAPSearchDlg() {
    if (m_stopEvent != nullptr) SetEvent(m_stopEvent);
    if (worker_.joinable()) worker_.join();
    if (m_stopEvent != nullptr) CloseHandle(m_stopEvent);
    if (m_stoppedEvent != nullptr) CloseHandle(m_stoppedEvent);
}

void CLDAPSearchDlg::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDCANCEL, m_cancelButton);
    DDX_Control(dx, IDC_STOP, m_stopButton);
    DDX_Control(dx, IDC_CERT_LIST, m_certList);
    DDX_Control(dx, IDC_VIEW, m_viewButton);
    DDX_Control(dx, IDOK, m_selectButton);
    DDX_Control(dx, IDC_SEARCH, m_searchButton);
    DDX_Text(dx, IDC_NAME, m_name);
    DDX_Text(dx, IDC_EMAIL, m_email);
    DDX_Text(dx, IDC_SERVER, m_server);
    DDX_Text(dx, IDC_STATUS, m_status);
    DDX_Text(dx, IDC_BASEDN, m_baseDn);
    DDX_Text(dx, IDC_PORT, m_port);
    DDX_Check(dx, IDC_SSL, m_ssl);
}

BOOL CLDAPSearchDlg::OnInitDialog() {
    // The base class comes first: it runs DoDataExchange(), which attaches the control members
    // that InitList() and the lines below use.
    CDialog::OnInitDialog();
    InitList();
    m_searchButton.EnableWindow(FALSE);
    m_stopButton.EnableWindow(FALSE);
    // With a caller's map the dialog stays open while recipients are added, so the buttons read as
    // "add" and "done" instead of select and cancel.
    if (m_callersMap != nullptr) {
        m_selectButton.SetWindowText("Add &Recipient(s)");
        m_cancelButton.SetWindowText("&Done");
    }
    OnChangeSearchText();
    return TRUE;
}

void CLDAPSearchDlg::InitList() {
    m_certList.SetExtendedStyle(m_certList.GetExtendedStyle() | LVS_EX_FULLROWSELECT);
    m_certList.InsertColumn(0, "Name", LVCFMT_LEFT, 180);
    m_certList.InsertColumn(1, "Email", LVCFMT_LEFT, 208);
}

void CLDAPSearchDlg::SetStatus(const CString& text) {
    m_status = text;
    SetDlgItemText(IDC_STATUS, text);
}

void CLDAPSearchDlg::ErrorBox(const char* text) { MessageBox(text, "Error", MB_ICONEXCLAMATION); }

// The map stores bare pointers, so RemoveAll() alone would leak the strings; each BSTR is freed
// first. Callers empty the list as well or end the dialog, since rows without map entries can't be
// viewed or selected.
void CLDAPSearchDlg::ClearMap() {
    POSITION position = m_certMap.GetStartPosition();
    while (position != nullptr) {
        CString key;
        void* value = nullptr;
        m_certMap.GetNextAssoc(position, key, value);
        SysFreeString(static_cast<BSTR>(value));
    }
    m_certMap.RemoveAll();
}

// Joins the given parts with AND; the e-mail may match under one of five attribute names. Name
// "Ann" with no e-mail gives "(&(objectclass=*)(CN=Ann*))". The "*" is added after escaping, so it
// stays a wildcard and makes each match a prefix match.
std::string CLDAPSearchDlg::BuildFilter(const std::string& name, const std::string& email) {
    std::string filter = "(&(objectclass=*)";
    if (!name.empty()) filter += "(CN=" + EscapeFilterValue(name) + "*)";
    if (!email.empty()) {
        const std::string e = EscapeFilterValue(email);
        filter += "(|(Email=" + e + "*)(E=" + e + "*)(rfc822mailbox=" + e + "*)(EmailAddress=" + e +
                  "*)(Mail=" + e + "*))";
    }
    return filter + ")";
}

void CLDAPSearchDlg::OnSearch() {
    UpdateData(TRUE);
    if (m_name.Find('*') >= 0 || m_email.Find('*') >= 0) {
        ErrorBox("Wildcards are appended automatically. Please remove any '*'s.");
        return;
    }
    // Must come before the list and map are emptied, because it applies the old worker's remaining
    // updates, which may insert rows. It also joins worker_: assigning a new thread to one still
    // joinable would terminate the program.
    StopAndWait();
    SetStatus("Searching...");
    m_searchButton.EnableWindow(FALSE);
    m_selectButton.EnableWindow(FALSE);
    m_certList.DeleteAllItems();
    ClearMap();
    if (m_client.Connect(m_server, static_cast<int>(m_port), m_ssl != FALSE) !=
        CLDAPClient::kSuccess) {
        SetStatus("Could not connect to the server.");
        ErrorBox("Could not connect to the server.");
        // The failure paths start no worker, so no later update would enable the button again.
        m_searchButton.EnableWindow(TRUE);
        return;
    }
    // Without credentials no bind is sent and the search goes out on the plain connection.
    if (m_credentials && m_client.Bind(m_userDn, m_password.c_str()) != CLDAPClient::kSuccess) {
        SetStatus("Authentication failed.");
        ErrorBox("Authentication failed.");
        m_searchButton.EnableWindow(TRUE);
        return;
    }
    const std::string filter = BuildFilter(m_name.str(), m_email.str());
    m_client.SetBaseDN(m_baseDn);
    m_client.SetFilter(filter.c_str());
    m_client.AddAttribute(kSearchAttributes);
    const int started = m_client.SearchNB();
    QVT_LOG_TRACE(kTag, "SearchNB() returned %d", started);
    // Created on the first search and reused until the destructor. Both are auto-reset events, so
    // one successful wait consumes the signal.
    if (m_stopEvent == nullptr) m_stopEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    if (m_stoppedEvent == nullptr) m_stoppedEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    // A stop signal can be left over when the previous worker had already finished polling.
    // Without this reset the new search would be stopped at its first wait.
    ResetEvent(m_stopEvent);
    ResetEvent(m_stoppedEvent);
    // From here until StopAndWait() joins it, the worker drives m_client.
    worker_ = std::thread([this] { WaitForSearch(); });
}

void CLDAPSearchDlg::Post(std::function<void()> update) {
    {
        std::lock_guard lock(updatesMutex_);
        updates_.push_back(std::move(update));
    }
    ::PostMessage(m_hWnd, kWorkerUpdate, 0, 0);
}

void CLDAPSearchDlg::RunUpdates() {
    for (;;) {
        std::function<void()> update;
        {
            std::lock_guard lock(updatesMutex_);
            if (updates_.empty()) return;
            // The update is taken out and the mutex released before it runs. An update may show a
            // message box, and holding the mutex that long would block the worker in Post() and a
            // nested RunUpdates() as well.
            update = std::move(updates_.front());
            updates_.pop_front();
        }
        update();
    }
}

LRESULT CLDAPSearchDlg::OnWorkerUpdate(WPARAM, LPARAM) {
    RunUpdates();
    return 0;
}

// A worker that has finished but was not joined still counts as joinable. Its stopped event is
// then still signalled, so the wait returns at once. With no worker there is nothing to do, and
// the events may not even exist yet.
void CLDAPSearchDlg::StopAndWait() {
    if (!worker_.joinable()) return;
    SetEvent(m_stopEvent);
    // Dispatching meanwhile keeps the dialog painting and lets kWorkerUpdate messages through.
    WaitDispatchingMessages(m_stoppedEvent, INFINITE);
    worker_.join();
    // Applies what was queued but not yet dispatched. The messages still posted for those updates
    // later find an empty queue and do nothing.
    RunUpdates();
}

// Body of the worker thread. It polls until the search ends or is stopped, then picks the outcome
// by the client's last error code. Controls are touched just inside the posted closures, which run
// on the dialog's thread.
void CLDAPSearchDlg::WaitForSearch() {
    Post([this] {
        m_stopButton.EnableWindow(TRUE);
        m_cancelButton.EnableWindow(FALSE);
    });
    while (m_client.PollSearch() == CLDAPClient::kSearchRunning) {
        // The wait doubles as the pause between polls, so a stop request is noticed at once
        // instead of after the full 100 ms.
        if (WaitForSingleObject(m_stopEvent, kPollMilliseconds) == WAIT_OBJECT_0) {
            m_client.StopSearch();
            break;
        }
    }
    Post([this] {
        m_stopButton.EnableWindow(FALSE);
        m_cancelButton.EnableWindow(TRUE);
    });
    switch (m_client.GetLastErrorCode()) {
        case CLDAPClient::kLimitExceeded:
            Post([this] {
                SetStatus("Timeout.");
                ErrorBox("Timeout: Please make your search more specific.");
                m_searchButton.EnableWindow(TRUE);
            });
            // A search cut off by a limit can still have delivered entries, so they are shown
            // after the warning.
            FillResults();
            break;
        case CLDAPClient::kSuccess:
        // A missing base object is handled as a finished search; the status line then tells the
        // user what was or wasn't found.
        case CLDAPClient::kNoSuchObject:
            FillResults();
            break;
        case CLDAPClient::kUnwilling:
            Post([this] {
                SetStatus("The server rejected the search.");
                ErrorBox(
                    "The server rejected the search; Please correct your search or make it more "
                    "specific.");
                m_searchButton.EnableWindow(TRUE);
            });
            break;
        default: {
            const CString text =
                "Server returned LDAP error : " + CString(m_client.GetErrorString());
            Post([this, text] {
                SetStatus(text);
                m_searchButton.EnableWindow(TRUE);
            });
            break;
        }
    }
    // Comes last: StopAndWait() joins on this signal and then drains the queue, so the updates
    // must already be queued by now.
    SetEvent(m_stoppedEvent);
}

bool CLDAPSearchDlg::IsCertAttribute(const char* name) {
    // Stops one short of the last name by looking ahead for the null: "CN" is followed by it and
    // is not compared. "CN" must therefore stay last in the table, or a certificate attribute
    // would be skipped.
    for (const char* const* attribute = kSearchAttributes; attribute[1] != nullptr; ++attribute) {
        if (strcasecmp(name, *attribute) == 0) return true;
    }
    return false;
}

CString CLDAPSearchDlg::EmailFromSubject(const char* subject) {
    std::string text = subject != nullptr ? subject : "";
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* label : {"e = ", "email = ", "emailaddress = "}) {
        const size_t at = text.find(label);
        if (at == std::string::npos) continue;
        const size_t start = at + std::strlen(label);
        const size_t end = text.find("\r\n", start);
        return CString(
            text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    }
    return CString("unknown");
}

// Runs on the worker. It reads the entries into plain Row values and hands them over in a single
// update. One entry can give several rows, one for each certificate that parses; entries or values
// that can't be read are skipped.
void CLDAPSearchDlg::FillResults() {
    int entries = 0;
    m_client.GetEntryCount(&entries);
    std::vector<Row> rows;
    for (int entry = 0; entry < entries; ++entry) {
        int slots = 0;
        if (m_client.GetAttributeCount(entry, &slots) != CLDAPClient::kSuccess || slots <= 0) {
            continue;
        }
        std::vector<int> nameLengths(slots), valueLengths(slots);
        if (m_client.GetValueLengths(entry, nameLengths.data(), valueLengths.data()) !=
            CLDAPClient::kSuccess) {
            continue;
        }
        std::vector<std::string> names(slots);
        std::vector<std::vector<unsigned char>> values(slots);
        std::vector<char*> namePointers(slots);
        std::vector<unsigned char*> valuePointers(slots);
        for (int i = 0; i < slots; ++i) {
            // One zero byte more than the reported length, so that the name can be read as a C
            // string below.
            names[i].assign(nameLengths[i] + 1, '\0');
            values[i].assign(valueLengths[i] + 1, 0);
            namePointers[i] = names[i].data();
            valuePointers[i] = values[i].data();
        }
        if (m_client.GetValues(entry, namePointers.data(), valuePointers.data()) !=
            CLDAPClient::kSuccess) {
            continue;
        }
        for (int i = 0; i < slots; ++i) {
            if (!IsCertAttribute(names[i].c_str())) continue;
            // Drops the extra byte again; the blob must have exactly the length the client
            // reported.
            values[i].resize(valueLengths[i]);
            AU_BLOB blob{static_cast<uint32_t>(values[i].size()), values[i].data()};
            AU_CERT_INFO info{};
            if (AU_CertInfo(&blob, &info) != 0) continue;
            Row row;
            row.email = EmailFromSubject(info.subject).str();
            asnkit::ReleaseCertInfo(&info);
            char* name = nullptr;
            if (AU_GetCertSubjName(&blob, &name) == 0 && name != nullptr) row.name = name;
            AU_Free(name);
            row.certificate = std::move(values[i]);
            rows.push_back(std::move(row));
        }
    }
    // The rows move into the closure, as this function's locals are gone by the time it runs.
    Post([this, rows = std::move(rows), entries] {
        for (size_t i = 0; i < rows.size(); ++i) InsertRow(static_cast<int>(i), rows[i]);
        const int certificates = static_cast<int>(rows.size());
        // The first number counts entries, including those without a usable certificate: one entry
        // with two certificates reads "1 person matched, 2 certificates found." An empty answer to
        // a search without credentials may mean the server wants a login, hence the other text.
        if (entries != 0 || certificates != 0 || m_credentials) {
            SetStatus(Format("%d person%s matched, %d certificate%s found.", entries,
                             Plural(entries), certificates, Plural(certificates)));
        } else {
            SetStatus("No results or authentication required.");
        }
        m_searchButton.EnableWindow(TRUE);
    });
}

void CLDAPSearchDlg::InsertRow(int row, const Row& values) {
    const int at = m_certList.InsertItem(row, values.name.c_str());
    m_certList.SetItemText(at, 1, values.email.c_str());
    // The key is the index the list returned, which ties the row to its certificate. The BSTR
    // carries its byte length, so zero bytes inside the DER data are kept. m_certMap owns it until
    // ClearMap(), RemoveItem() or OnSelect() frees it.
    m_certMap.SetAt(Format("%d", at),
                    SysAllocStringByteLen(reinterpret_cast<const char*>(values.certificate.data()),
                                          static_cast<UINT>(values.certificate.size())));
}

BOOL CLDAPSearchDlg::IsSelected(int row) {
    return (m_certList.GetItemState(row, LVIS_SELECTED) & LVIS_SELECTED) != 0 ? TRUE : FALSE;
}

void CLDAPSearchDlg::OnClickList(NMHDR*, LRESULT* result) {
    const int selected = m_certList.GetSelectedCount();
    SetStatus(Format("%d recipient%s selected.", selected, Plural(selected)));
    m_viewButton.EnableWindow(selected == 1 ? TRUE : FALSE);
    m_selectButton.EnableWindow(selected >= 1 ? TRUE : FALSE);
    if (selected == 0) SetStatus("");
    if (result != nullptr) *result = 0;
}

// Once a row exists the Stop button becomes Clear. m_stopMode records which of the two a click
// means: 0 clears the list, 1 stops the search. OnListDeleteAll() switches it back.
void CLDAPSearchDlg::OnListInsertItem(NMHDR*, LRESULT* result) {
    m_stopButton.SetWindowText("C&lear");
    m_stopButton.EnableWindow(TRUE);
    m_cancelButton.EnableWindow(TRUE);
    m_stopMode = 0;
    if (result != nullptr) *result = 0;
}

void CLDAPSearchDlg::OnListDeleteAll(NMHDR*, LRESULT* result) {
    m_stopButton.SetWindowText("S&top");
    m_stopButton.EnableWindow(FALSE);
    m_cancelButton.EnableWindow(TRUE);
    m_stopMode = 1;
    if (result != nullptr) *result = 0;
}

void CLDAPSearchDlg::OnStopOrClear() {
    if (m_stopMode == 1) {
        // Just signals and returns; the worker sees the event in its wait and reports the end
        // through its own updates.
        if (m_stopEvent != nullptr) SetEvent(m_stopEvent);
    } else {
        m_certList.DeleteAllItems();
        ClearMap();
        m_viewButton.EnableWindow(FALSE);
        SetStatus("Certificate list cleared.");
    }
    m_stopButton.EnableWindow(FALSE);
    m_cancelButton.EnableWindow(TRUE);
}

void CLDAPSearchDlg::OnChangeServer() {
    // Credentials belong to one server, so a changed address, port or SSL setting drops them.
    // Clearing the flag is enough: OnSearch() then skips the bind and OnUserAuth() opens with
    // empty fields.
    m_credentials = false;
    OnChangeSearchText();
}

void CLDAPSearchDlg::OnChangeSearchText() {
    CString server, name, email;
    GetDlgItemText(IDC_SERVER, server);
    GetDlgItemText(IDC_NAME, name);
    GetDlgItemText(IDC_EMAIL, email);
    // Needs a server and at least one of name and e-mail. Typing can enable the button while a
    // search is running, which is why OnSearch() stops the old one first.
    m_searchButton.EnableWindow(!server.IsEmpty() && (!name.IsEmpty() || !email.IsEmpty()));
}

void CLDAPSearchDlg::OnChangePort() { m_credentials = false; }

void CLDAPSearchDlg::OnSSL() {
    m_credentials = false;
    UpdateData(TRUE);
    // Swaps just the two standard ports, 389 for LDAP and 636 for LDAP over SSL. A port such as
    // 10389 stays as the user typed it.
    if (m_ssl != FALSE && m_port == 389) {
        m_port = 636;
    } else if (m_ssl == FALSE && m_port == 636) {
        m_port = 389;
    }
    SetDlgItemText(IDC_PORT, Format("%u", m_port));
}

void CLDAPSearchDlg::OnUserAuth() {
    CLDAPAuthDlg dialog(this);
    if (m_credentials) {
        dialog.m_userDn = m_userDn;
        // A clone, so that cancelling the box leaves the dialog's own password as it was.
        dialog.m_password = m_password.Clone();
    }
    if (dialog.DoModal() != IDOK) return;
    m_userDn = dialog.m_userDn;
    m_password = std::move(dialog.m_password);
    // Confirming with an empty user DN turns authentication off, even if a password was entered.
    m_credentials = !m_userDn.IsEmpty();
}

bool CLDAPSearchDlg::IsInCallersMap(BSTR certificate) const {
    if (m_callersMap == nullptr) return false;
    const UINT length = SysStringByteLen(certificate);
    POSITION position = m_callersMap->GetStartPosition();
    while (position != nullptr) {
        CString key;
        void* value = nullptr;
        m_callersMap->GetNextAssoc(position, key, value);
        const BSTR theirs = static_cast<BSTR>(value);
        // Compares by byte length and content, as DER data can contain zero bytes and a string
        // comparison would stop at the first.
        if (SysStringByteLen(theirs) == length &&
            (length == 0 || std::memcmp(theirs, certificate, length) == 0)) {
            return true;
        }
    }
    return false;
}

// Keeps the keys of m_certMap equal to the row numbers, without gaps. With rows 0, 1 and 2,
// removing row 1 frees "1", renames "2" to "1" and ends when "3" isn't found. Renamed entries keep
// their BSTR; just the removed one is freed.
void CLDAPSearchDlg::RemoveItem(int row) {
    m_certList.DeleteItem(row);
    void* value = nullptr;
    if (m_certMap.Lookup(Format("%d", row), value)) SysFreeString(static_cast<BSTR>(value));
    m_certMap.RemoveKey(Format("%d", row));
    // Later rows move up by one: their keys follow.
    for (int later = row + 1;; ++later) {
        void* moved = nullptr;
        if (!m_certMap.Lookup(Format("%d", later), moved)) break;
        m_certMap.RemoveKey(Format("%d", later));
        m_certMap.SetAt(Format("%d", later - 1), moved);
    }
}

void CLDAPSearchDlg::OnOK() { OnSelect(); }

void CLDAPSearchDlg::OnSelect() {
    if (m_callersMap == nullptr) {
        // Without a caller's map the result is m_certMap itself, cut down to the selected rows.
        // The keys are collected first and removed afterwards, so the map doesn't change under the
        // iteration. Survivors keep their row numbers: picking rows 0 and 2 of three leaves "0"
        // and "2".
        std::vector<CString> unselected;
        POSITION position = m_certMap.GetStartPosition();
        while (position != nullptr) {
            CString key;
            void* value = nullptr;
            m_certMap.GetNextAssoc(position, key, value);
            if (!IsSelected(std::atoi(key))) unselected.push_back(key);
        }
        for (const CString& key : unselected) {
            void* value = nullptr;
            m_certMap.Lookup(key, value);
            SysFreeString(static_cast<BSTR>(value));
            m_certMap.RemoveKey(key);
        }
        StopAndWait();
        EndDialog(IDOK);
        return;
    }
    const int selectedRows = m_certList.GetSelectedCount();
    const int addedBefore = m_added;
    bool alreadyAdded = false;
    // RemoveItem() renumbers the keys and makes the position stale, so the scan starts over after
    // each row added. It ends because each restart has taken one row out of the map. Of two
    // identical selected certificates the first is added; the rescan finds the second present and
    // leaves it listed.
    bool restart = true;
    while (restart) {
        restart = false;
        POSITION position = m_certMap.GetStartPosition();
        while (position != nullptr) {
            CString key;
            void* value = nullptr;
            m_certMap.GetNextAssoc(position, key, value);
            const BSTR certificate = static_cast<BSTR>(value);
            const int row = std::atoi(key);
            const bool present = IsInCallersMap(certificate);
            if (IsSelected(row) && !present) {
                // The caller's map gets its own copy, since RemoveItem() frees the original. The
                // new key is the current count: a map with two entries gets "2".
                m_callersMap->SetAt(
                    Format("%d", m_callersMap->GetCount()),
                    SysAllocStringByteLen(reinterpret_cast<const char*>(certificate),
                                          SysStringByteLen(certificate)));
                ++m_added;
                RemoveItem(row);
                restart = true;
                break;
            }
            if (present) alreadyAdded = true;
        }
    }
    // m_added runs on over repeated clicks, so comparing it with its earlier value shows whether
    // this click added something.
    if (alreadyAdded && m_added == addedBefore) {
        SetStatus(Format("Selected recipient%s already added.", selectedRows == 1 ? "" : "s"));
    } else {
        SetStatus(Format("Total %d recipient%s added.%s", m_added, Plural(m_added),
                         alreadyAdded ? " (some already added)" : ""));
    }
    if (m_certMap.IsEmpty()) m_selectButton.EnableWindow(FALSE);
}

void CLDAPSearchDlg::OnView() {
    if (m_certList.GetSelectedCount() != 1) {
        ErrorBox("Please select only one certificate for viewing");
        return;
    }
    const int row = m_certList.GetNextItem(-1, LVNI_SELECTED);
    void* value = nullptr;
    const BSTR certificate =
        m_certMap.Lookup(Format("%d", row), value) ? static_cast<BSTR>(value) : nullptr;
    const UINT length = certificate != nullptr ? SysStringByteLen(certificate) : 0;
    if (length == 0) {
        ErrorBox("Error retrieving certificate data");
        return;
    }
    // The system's certificate viewer on a temporary "Zul*.cer" file, waited for.
    bool shown = false;
    char folder[MAX_PATH] = {};
    char path[MAX_PATH] = {};
    if (GetTempPath(sizeof folder, folder) != 0 && GetTempFileName(folder, "Zul", 0, path) != 0) {
        const std::string temporary = path;
        // GetTempFileName() with 0 creates the file it names. The certificate goes into a second
        // file with ".cer" appended, so both are removed below.
        const std::string file = temporary + ".cer";
        {
            // The inner block closes the stream, and so flushes it, before the viewer opens the
            // file.
            std::ofstream out(file, std::ios::binary);
            out.write(reinterpret_cast<const char*>(certificate), length);
            shown = out.good();
        }
        if (shown) {
            const std::string parameters = "cryptext.dll,CryptExtOpenCER " + file;
            SHELLEXECUTEINFO info{};
            info.cbSize = sizeof info;
            info.fMask = SEE_MASK_NOCLOSEPROCESS;
            info.lpVerb = "open";
            info.lpFile = "rundll32.exe";
            info.lpParameters = parameters.c_str();
            info.lpDirectory = "";
            info.nShow = SW_SHOWNORMAL;
            shown = ShellExecuteEx(&info) != FALSE;
            if (shown && info.hProcess != nullptr) {
                // The file must exist until the viewer ends, so this blocks the dialog's thread
                // until then.
                WaitForSingleObject(info.hProcess, INFINITE);
                CloseHandle(info.hProcess);
            }
        }
        unlink(file.c_str());
        unlink(temporary.c_str());
    }
    if (shown) return;
    // Fallback when the file could not be written or the viewer not started: the certificate is
    // shown as text in CLDAPViewDlg.
    AU_BLOB blob{length, reinterpret_cast<unsigned char*>(certificate)};
    char* text = nullptr;
    if (AU_CertDisplayString(&blob, &text) == 0 && text != nullptr) {
        CLDAPViewDlg view(text, this);
        view.DoModal();
    }
    AU_Free(text);
}

void CLDAPSearchDlg::OnDblClkList(NMHDR*, LRESULT* result) {
    OnView();
    if (result != nullptr) *result = 0;
}

void CLDAPSearchDlg::OnCancel() {
    // Stopping comes first, because the worker's last update may still add rows to m_certMap.
    // Clearing afterwards frees those too, and the host finds an empty map after a cancel. Copies
    // already in the caller's map stay.
    StopAndWait();
    ClearMap();
    EndDialog(IDCANCEL);
}

void CLDAPSearchDlg::OnClose() {
    StopAndWait();
    ClearMap();
    EndDialog(IDCANCEL);
}
