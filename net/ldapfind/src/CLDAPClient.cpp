/*
 * Wraps a Windows LDAP session so that a caller can connect, set up a subtree search, run it and
 * read the entries found. The setters only store the base DN, filter and attribute names; a search
 * passes them to the server and leaves its answer in the one held result, which the reading
 * methods then walk. A flag records whether a search has been issued since those settings changed,
 * and a read that finds it unset searches first. A blocking search fills the result itself, while
 * an asynchronous one needs polling or stopping to collect it. Disconnecting discards both the
 * result and the settings.
 */
#include "CLDAPClient.h"

#include <cstring>

#include "log/QvtLog.h"

namespace {

constexpr char kTag[] = "CLDAPClient";
// How long a stop waits for what the server sent before it.
constexpr long kStopGraceMicroseconds = 50000;

using namespace qvt::wldap;

}  // namespace

CLDAPClient::CLDAPClient() {
    LogReadSettings();
    QVT_LOG_TRACE(kTag, "In CTOR");
}

// Disconnect is tried first because it also clears the result; the calls after it then find null
// pointers and do nothing.
CLDAPClient::~CLDAPClient() {
    if (connected_) {
        QVT_LOG_WARNING(kTag, "Disconnecting in DTOR");
        Disconnect();
    }
    FreeResult();
    if (ld_ != nullptr) {
        ldap_unbind(ld_);
        ld_ = nullptr;
    }
}

// Nulling the pointer makes repeated calls harmless. Each new search calls this first, so the
// object owns at most one result at a time.
void CLDAPClient::FreeResult() {
    if (result_ != nullptr) {
        ldap_msgfree(result_);
        result_ = nullptr;
    }
}

// Folds the LDAP client's codes into the class's own. For example, LDAP result 4 (size limit)
// becomes kLimitExceeded, which is 2, while result 49 (invalid credentials) has no case and
// becomes kFailure.
int CLDAPClient::MapError(ULONG error) const {
    switch (error) {
        case LDAP_SUCCESS:
            return kSuccess;
        case LDAP_TIMELIMIT_EXCEEDED:
        case LDAP_SIZELIMIT_EXCEEDED:
            return kLimitExceeded;
        case LDAP_NO_SUCH_ATTRIBUTE:
        case LDAP_NO_SUCH_OBJECT:
            return kNoSuchObject;
        case LDAP_UNWILLING_TO_PERFORM:
            return kUnwilling;
        default:
            return kFailure;
    }
}

// Connecting over a live connection goes through Disconnect, which clears the base DN, filter and
// attributes, so set these after Connect when reusing the object. On failure the handle is
// released and connected_ stays false, so a later search answers kNotConnected.
int CLDAPClient::Connect(const char* host, int port, bool ssl) {
    if (connected_) {
        QVT_LOG_WARNING(kTag, "Disconnecting previous connection");
        Disconnect();
    }
    if (ld_ != nullptr) {
        ldap_unbind(ld_);
        ld_ = nullptr;
    }
    QVT_LOG_TRACE(kTag, "ldap_sslinit(\"%s\", %d, %s)", host != nullptr ? host : "", port,
                  ssl ? "true" : "false");
    // This only creates the session handle; the server is contacted by ldap_connect below, which
    // is where the time limit applies.
    ld_ = ldap_sslinit(const_cast<char*>(host), static_cast<ULONG>(port), ssl ? 1 : 0);
    if (ld_ == nullptr) {
        QVT_LOG_ERROR(kTag, "ldap_sslinit() failed with error code 0x%X", LdapGetLastError());
        return kFailure;
    }
    l_timeval timeout{kConnectTimeoutSeconds, 0};
    const ULONG error = ldap_connect(ld_, &timeout);
    if (error != LDAP_SUCCESS) {
        QVT_LOG_ERROR(kTag, "ldap_connect() failed with error code 0x%X", error);
        ldap_unbind(ld_);
        ld_ = nullptr;
        return kFailure;
    }
    // State from an earlier connection must not carry over: the cleared flag makes the next read
    // search again, and the id of -1 makes PollSearch answer at once instead of waiting for a
    // message of the old session.
    searchDone_ = false;
    messageId_ = static_cast<ULONG>(-1);
    connected_ = true;
    return kSuccess;
}

int CLDAPClient::Bind(const char* userDn, const char* password) {
    if (userDn == nullptr || password == nullptr) {
        QVT_LOG_ERROR(kTag, "ldap_simple_bind_s(authinfo) param was NULL");
        return kFailure;
    }
    const ULONG error =
        ldap_simple_bind_s(ld_, const_cast<char*>(userDn), const_cast<char*>(password));
    if (error != LDAP_SUCCESS) {
        QVT_LOG_ERROR(kTag, "ldap_simple_bind_s(authinfo) failed with error code 0x%X", error);
        return kFailure;
    }
    return kSuccess;
}

// Without a connection this succeeds and leaves the stored settings alone.
int CLDAPClient::Disconnect() {
    if (!connected_) return kSuccess;
    FreeResult();
    baseDn_.clear();
    filter_.clear();
    attributes_.clear();
    connected_ = false;
    const ULONG error = ldap_unbind(ld_);
    // The handle is dropped before the error is examined, because it must not be used again after
    // ldap_unbind, even when that reports a failure.
    ld_ = nullptr;
    if (error != LDAP_SUCCESS) {
        QVT_LOG_ERROR(kTag, "ldap_unbind() failed while disconnecting with error code 0x%X", error);
        return kFailure;
    }
    return kSuccess;
}

int CLDAPClient::SetBaseDN(const char* baseDn) {
    baseDn_ = baseDn != nullptr ? baseDn : "";
    QVT_LOG_TRACE(kTag, "Setting BaseDN to '%s'", baseDn_.c_str());
    // The held result is not freed here; it stays until the next search replaces it, but clearing
    // the flag keeps the reading methods from using it for the new settings.
    searchDone_ = false;
    return kSuccess;
}

int CLDAPClient::SetFilter(const char* filter) {
    filter_ = filter != nullptr ? filter : "";
    QVT_LOG_TRACE(kTag, "Setting LDAP search filter to '%s'", filter_.c_str());
    searchDone_ = false;
    return kSuccess;
}

int CLDAPClient::AddAttribute(const char* const* names) {
    // The list is replaced, not extended, despite the method's name; a null argument or an
    // immediately null entry leaves it empty.
    attributes_.clear();
    for (; names != nullptr && *names != nullptr; ++names) {
        QVT_LOG_TRACE(kTag, "Adding search attribute filter '%s'", *names);
        attributes_.emplace_back(*names);
    }
    searchDone_ = false;
    return kSuccess;
}

namespace {

// The null-terminated array of names the LDAP client takes (pointers into `names`).
std::vector<char*> AttributeArray(std::vector<std::string>& names) {
    std::vector<char*> array;
    array.reserve(names.size() + 1);
    for (std::string& name : names) array.push_back(name.data());
    array.push_back(nullptr);
    return array;
}

}  // namespace

// Blocks until the server has answered. The client can supply entries together with a limit error,
// and these stay in result_, so kLimitExceeded does not mean that nothing was received.
int CLDAPClient::Search() {
    if (!connected_) {
        QVT_LOG_ERROR(kTag, "Search() called without making connection first");
        return kNotConnected;
    }
    FreeResult();
    std::vector<std::string> names = attributes_;
    std::vector<char*> array = AttributeArray(names);
    const ULONG error = ldap_search_s(ld_, baseDn_.data(), LDAP_SCOPE_SUBTREE, filter_.data(),
                                      array.data(), 0, &result_);
    // Set even when the search failed, so later reads work on whatever is held and do not repeat
    // the search.
    searchDone_ = true;
    const int code = MapError(error);
    switch (code) {
        case kSuccess:
            break;
        case kLimitExceeded:
            QVT_LOG_ERROR(kTag,
                          "ldap_search_s() failed with error code 0x%X : size or time limit "
                          "exceeded",
                          error);
            break;
        case kNoSuchObject:
            QVT_LOG_ERROR(kTag,
                          "ldap_search_s() failed with error code 0x%X : no such attrib or object",
                          error);
            break;
        case kUnwilling:
            QVT_LOG_ERROR(kTag,
                          "ldap_search_s() failed with error code 0x%X : server unwilling to "
                          "perform search",
                          error);
            break;
        default:
            QVT_LOG_ERROR(kTag, "ldap_search_s() failed with error code 0x%X : other", error);
            break;
    }
    return code;
}

// Returns once the request is sent, with the result still empty; PollSearch or StopSearch fills it
// later.
int CLDAPClient::SearchNB() {
    if (!connected_) {
        QVT_LOG_ERROR(kTag, "SearchNB() called without making connection first");
        return kNotConnected;
    }
    FreeResult();
    std::vector<std::string> names = attributes_;
    std::vector<char*> array = AttributeArray(names);
    messageId_ =
        ldap_search(ld_, baseDn_.data(), LDAP_SCOPE_SUBTREE, filter_.data(), array.data(), 0);
    // Marks the search as issued, not finished. Without this, a read made while it is running
    // would start a second, blocking search.
    searchDone_ = true;
    if (messageId_ == static_cast<ULONG>(-1)) {
        QVT_LOG_ERROR(kTag, "ldap_search() failed with invalid message id (-1)");
        return kFailure;
    }
    return kSuccess;
}

int CLDAPClient::PollSearch() {
    // Without a started search there is nothing to wait for (an id of -1 would ask the
    // LDAP client for any message at all).
    if (!connected_ || messageId_ == static_cast<ULONG>(-1)) return kSearchComplete;
    l_timeval now{0, 0};
    LDAPMessage* result = nullptr;
    // LDAP_MSG_ALL with a zero wait returns 0 until the whole answer has arrived. An error gives a
    // nonzero type, so it also ends the polling, possibly with no result held.
    const ULONG type = ldap_result(ld_, messageId_, LDAP_MSG_ALL, &now, &result);
    if (type == 0) return kSearchRunning;
    if (result != nullptr) {
        FreeResult();
        result_ = result;
    }
    return kSearchComplete;
}

int CLDAPClient::StopSearch() {
    // What the server sent before the stop is kept. A zero wait polls the connection once
    // and can miss an entry that is already on its way in; a short wait takes it (and costs
    // a stop of a silent server no more than that).
    l_timeval now{0, kStopGraceMicroseconds};
    LDAPMessage* result = nullptr;
    // The received messages must be collected before the abandon below, after which the client no
    // longer delivers them for this id. The return value reflects the abandon alone, not whether
    // entries were collected.
    ldap_result(ld_, messageId_, LDAP_MSG_RECEIVED, &now, &result);
    if (result != nullptr) {
        FreeResult();
        result_ = result;
    }
    return ldap_abandon(ld_, messageId_) == LDAP_SUCCESS ? kSuccess : kNotAbandoned;
}

int CLDAPClient::GetLastErrorCode() { return MapError(LdapGetLastError()); }

std::string CLDAPClient::GetErrorString() {
    // Uses the raw LDAP code, not the mapped one, since ldap_err2string knows only the former.
    const char* text = ldap_err2string(LdapGetLastError());
    const std::string result = text != nullptr ? text : "";
    QVT_LOG_TRACE(kTag, "Returning LDAP error string '%s'", result.c_str());
    return result;
}

// Any outcome of the on-demand search other than kSuccess, a limit error included, is reported as
// kSearchOnDemandFailed; the specific reason goes to the log.
int CLDAPClient::EnsureSearch() {
    if (searchDone_) return kSuccess;
    QVT_LOG_WARNING(kTag, "Search not done so calling Search() first");
    return Search() == kSuccess ? kSuccess : kSearchOnDemandFailed;
}

int CLDAPClient::GetEntryCount(int* count) {
    if (EnsureSearch() != kSuccess) return kSearchOnDemandFailed;
    const ULONG entries = ldap_count_entries(ld_, result_);
    if (count != nullptr)
        *count = entries == static_cast<ULONG>(-1) ? 0 : static_cast<int>(entries);
    return kSuccess;
}

// Shared by the three per-entry readers, so a slot index means the same value in each of them as
// long as the held result is unchanged. The entry index counts from zero, and an index past the
// end gives kFailure.
int CLDAPClient::WalkEntry(int entry, int* count, const Slot& visit) {
    if (EnsureSearch() != kSuccess) return kSearchOnDemandFailed;
    LDAPMessage* message = ldap_first_entry(ld_, result_);
    if (message == nullptr || entry < 0) {
        QVT_LOG_ERROR(kTag, "ldap_first_entry() returned NULL");
        return kFailure;
    }
    // Entries can only be reached in sequence, so entry 3 takes three steps from the first.
    for (int i = 0; i < entry; ++i) {
        message = ldap_next_entry(ld_, message);
        if (message == nullptr) {
            QVT_LOG_ERROR(kTag, "ldap_next_entry() returned NULL");
            return kFailure;
        }
    }
    int slots = 0;
    BerElement* walk = nullptr;
    for (char* name = ldap_first_attribute(ld_, message, &walk); name != nullptr;
         name = ldap_next_attribute(ld_, message, walk)) {
        berval** values = ldap_get_values_len(ld_, message, name);
        for (berval** value = values; value != nullptr && *value != nullptr; ++value) {
            // The index runs on across attributes: one cn value and two mail values give slots 0,
            // 1 and 2, and a count of 3. Name and value are freed after the visit, so a visitor
            // must copy what it keeps.
            if (visit) visit(slots, name, **value);
            ++slots;
        }
        if (values != nullptr) ldap_value_free_len(values);
        ldap_memfree(name);
    }
    if (count != nullptr) *count = slots;
    return kSuccess;
}

int CLDAPClient::GetAttributeCount(int entry, int* count) {
    return WalkEntry(entry, count, nullptr);
}

// Both arrays need room for the count that GetAttributeCount gives for the same entry, as no
// bounds are checked here.
int CLDAPClient::GetValueLengths(int entry, int* nameLengths, int* valueLengths) {
    return WalkEntry(entry, nullptr, [&](int index, const char* name, const berval& value) {
        nameLengths[index] = static_cast<int>(std::strlen(name));
        valueLengths[index] = static_cast<int>(value.bv_len);
    });
}

// Size the buffers from GetValueLengths first: a name of length 2 needs 3 bytes. Values are raw
// bytes with no terminator added, so their lengths must be kept.
int CLDAPClient::GetValues(int entry, char** names, unsigned char** values) {
    return WalkEntry(entry, nullptr, [&](int index, const char* name, const berval& value) {
        std::memcpy(names[index], name, std::strlen(name) + 1);
        // An empty value may come with a null pointer, which memcpy must not be given even for
        // zero bytes; its slot still counts.
        if (value.bv_len != 0) std::memcpy(values[index], value.bv_val, value.bv_len);
    });
}
