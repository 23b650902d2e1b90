// CLDAPClient: one connection of the Windows LDAP client, one search at a time (synchronous
// or asynchronous) over the whole subtree of a base DN, and the reading of the entries'
// attribute values. Every operation answers one of the codes below and writes its trace and
// error lines to the diagnostic log under the tag "CLDAPClient".
//
// Reading (GetEntryCount, GetAttributeCount, GetValueLengths, GetValues) works on the last
// search's result; when no search has been made since the last change of connection, base
// DN, filter or attributes, they make the synchronous search first. An entry's slots are its
// attribute values in order (an attribute without values has none).
//
// Threading: used by one thread at a time; GetLastErrorCode reads the calling thread's last
// LDAP error.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "wldap/winldap.h"

class CLDAPClient {
public:
    enum Code {
        kSuccess = 0,
        kFailure = 1,
        kLimitExceeded = 2,  // size or time limit (LDAP results 3, 4)
        kUnwilling = 3,      // LDAP result 53
        kNoSuchObject = 4,   // LDAP results 16, 32
        kNotAbandoned = 5,   // the asynchronous search could not be abandoned
        kNotConnected = 6,
        kSearchOnDemandFailed = 7,
        kSearchComplete = 10,  // PollSearch: a complete result (or an error) is held
        kSearchRunning = 11,   // PollSearch: nothing complete yet
    };

    // A connect gives up after this long rather than the system's TCP time-out.
    static constexpr long kConnectTimeoutSeconds = 30;

    CLDAPClient();
    virtual ~CLDAPClient();
    CLDAPClient(const CLDAPClient&) = delete;
    CLDAPClient& operator=(const CLDAPClient&) = delete;

    int Connect(const char* host, int port, bool ssl);
    // The password is never logged.
    int Bind(const char* userDn, const char* password);
    int Disconnect();
    int SetBaseDN(const char* baseDn);
    int SetFilter(const char* filter);
    // The names up to a null entry replace the list.
    int AddAttribute(const char* const* names);
    int Search();
    int SearchNB();
    int PollSearch();
    int StopSearch();
    int GetLastErrorCode();
    std::string GetErrorString();
    int GetEntryCount(int* count);
    int GetAttributeCount(int entry, int* count);
    // Per slot: the attribute name's length (without its NUL) and the value's byte length.
    int GetValueLengths(int entry, int* nameLengths, int* valueLengths);
    // Per slot: the name with its NUL into names[i] (at least its length + 1 bytes) and the
    // value's bytes into values[i] (at least its length).
    int GetValues(int entry, char** names, unsigned char** values);

private:
    using Slot = std::function<void(int index, const char* name, const qvt::wldap::berval& value)>;
    int EnsureSearch();
    // Calls `visit` for every slot of an entry; its count into *count.
    int WalkEntry(int entry, int* count, const Slot& visit);
    void FreeResult();
    int MapError(ULONG error) const;

    qvt::wldap::LDAP* ld_ = nullptr;
    qvt::wldap::LDAPMessage* result_ = nullptr;
    ULONG messageId_ = static_cast<ULONG>(-1);
    bool connected_ = false;
    bool searchDone_ = false;
    std::string baseDn_;
    std::string filter_;
    std::vector<std::string> attributes_;
};
