// CLDAPSearchDlg: the modal dialog "LDAP Certificate Search" (template 8002), and its two
// small dialogs CLDAPAuthDlg (8004) and CLDAPViewDlg (8003).
//
// A search runs asynchronously: the dialog's thread connects, binds and starts it; a worker
// thread of the dialog polls it every 100 ms, watching the dialog's own stop event, reads
// the results and reports its end through the dialog's own stopped event. The worker changes
// no control itself: it queues its updates (status, buttons, rows, message boxes) and posts
// a message, so that the dialog's thread applies them in order. Cancel, Escape and closing
// stop a running search and wait for the worker (dispatching the dialog's messages meanwhile)
// before the dialog ends.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CLDAPClient.h"
#include "com/bstr.h"
#include "ui/afxcmn.h"
#include "ui/afxcoll.h"
#include "ui/afxwin.h"
#include "win/secret.h"

class CLDAPAuthDlg : public CDialog {
public:
    explicit CLDAPAuthDlg(CWnd* parent = nullptr);
    CString m_userDn;
    qvt::win::SecretString m_password;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
};

class CLDAPViewDlg : public CDialog {
public:
    explicit CLDAPViewDlg(const char* text, CWnd* parent = nullptr);

protected:
    BOOL OnInitDialog() override;

private:
    CString text_;
};

class CLDAPSearchDlg : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    CLDAPSearchDlg();
    CLDAPSearchDlg(const char* server, const char* baseDn, int port, BOOL ssl,
                   CMapStringToPtr* callersMap, CWnd* parent = nullptr);
    ~CLDAPSearchDlg() override;

    // Key: the decimal row index; value: a BSTR holding one certificate's DER bytes.
    CMapStringToPtr m_certMap;

    // Whether a row is among the selected rows.
    BOOL IsSelected(int row);
    // The e-mail address in a subject's multi-line text ("unknown" when there is none).
    static CString EmailFromSubject(const char* subject);
    // One of the certificate attributes the search asks for (compared without case).
    static bool IsCertAttribute(const char* name);
    // The search filter for a name and an e-mail address (each may be empty); both are
    // escaped as RFC 4515 §3 asks.
    static std::string BuildFilter(const std::string& name, const std::string& email);

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    afx_msg void OnSearch();
    afx_msg void OnStopOrClear();
    afx_msg void OnView();
    afx_msg void OnDblClkList(NMHDR* header, LRESULT* result);
    afx_msg void OnClickList(NMHDR* header, LRESULT* result);
    afx_msg void OnListInsertItem(NMHDR* header, LRESULT* result);
    afx_msg void OnListDeleteAll(NMHDR* header, LRESULT* result);
    afx_msg void OnChangeServer();
    afx_msg void OnChangeSearchText();
    afx_msg void OnChangePort();
    afx_msg void OnSSL();
    afx_msg void OnUserAuth();
    afx_msg void OnSelect();
    afx_msg void OnClose();
    afx_msg LRESULT OnWorkerUpdate(WPARAM, LPARAM);

private:
    struct Row {
        std::string name;
        std::string email;
        std::vector<unsigned char> certificate;
    };

    void InitList();
    void InsertRow(int row, const Row& values);
    void RemoveItem(int row);
    void ClearMap();
    bool IsInCallersMap(BSTR certificate) const;
    void SetStatus(const CString& text);
    void WaitForSearch();
    void FillResults();
    // Queues an update for the dialog's thread.
    void Post(std::function<void()> update);
    void RunUpdates();
    // Stops a running search and waits for its worker, applying its updates meanwhile.
    void StopAndWait();
    void ErrorBox(const char* text);

    CButton m_cancelButton;
    CButton m_stopButton;
    CListCtrl m_certList;
    CButton m_viewButton;
    CButton m_selectButton;
    CButton m_searchButton;
    CString m_name;
    CString m_email;
    CString m_server;
    CString m_status;
    CString m_baseDn;
    UINT m_port = 389;
    BOOL m_ssl = FALSE;
    CLDAPClient m_client;
    int m_added = 0;
    int m_stopMode = 1;
    bool m_credentials = false;
    CString m_userDn;
    qvt::win::SecretString m_password;
    HANDLE m_stopEvent = nullptr;
    HANDLE m_stoppedEvent = nullptr;
    CMapStringToPtr* m_callersMap = nullptr;

    std::thread worker_;
    std::mutex updatesMutex_;
    std::deque<std::function<void()>> updates_;
};
