// The Windows LDAP client over libldap: connection handles in the process's handle table,
// results wrapped so that their entries and attribute walks stay valid until ldap_msgfree,
// and every call leaving its code for LdapGetLastError.
#include "win/path_text.h"
#include "wldap/winldap.h"

// The Windows client's codes under names of their own: libldap's header defines macros of
// the same names (with its own values).
namespace {
// These copies must be taken before ldap.h is included. After it the preprocessor turns the name
// LDAP_TIMEOUT into libldap's -5, even behind qvt::wldap::, so the code below uses the kW names
// wherever the two clients' values differ.
constexpr ULONG kWLocalError = qvt::wldap::LDAP_LOCAL_ERROR;
constexpr ULONG kWNoMemory = qvt::wldap::LDAP_NO_MEMORY;
constexpr ULONG kWNoSuchAttribute = qvt::wldap::LDAP_NO_SUCH_ATTRIBUTE;
constexpr ULONG kWParamError = qvt::wldap::LDAP_PARAM_ERROR;
constexpr ULONG kWReferralLimitExceeded = qvt::wldap::LDAP_REFERRAL_LIMIT_EXCEEDED;
constexpr ULONG kWServerDown = qvt::wldap::LDAP_SERVER_DOWN;
constexpr ULONG kWSuccess = qvt::wldap::LDAP_SUCCESS;
constexpr ULONG kWTimeout = qvt::wldap::LDAP_TIMEOUT;
}  // namespace

#include <lber.h>
#include <ldap.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "win/handle_table.h"

namespace qvt::wldap {

// An attribute walk over an entry: the index of the next name.
struct BerElement {
    size_t next = 0;
};

// A result (the chains libldap gave, owned) or one entry of it (a view into a chain).
struct LDAPMessage {
    // Holds more than one chain when ldap_result with LDAP_MSG_RECEIVED had to collect messages
    // that libldap handed out separately.
    std::vector<::LDAPMessage*> chains;                 // a result's
    ::LDAPMessage* message = nullptr;                   // an entry's
    // Also tells the two kinds apart: null in a whole result, set in an entry. IsEntry and the
    // argument checks of the entry functions rest on this.
    LDAPMessage* result = nullptr;                      // an entry's result
    std::vector<std::unique_ptr<LDAPMessage>> entries;  // a result's entries, in order
    size_t index = 0;                                   // an entry's place among them
    // Copied out by Adopt when the result is wrapped, so an attribute walk needs neither libldap
    // nor the connection.
    std::vector<std::string> attributes;                // an entry's attribute names
    BerElement walk;                                    // an entry's attribute walk

    LDAPMessage() = default;
    // A copy would own the same chains and free them a second time.
    LDAPMessage(const LDAPMessage&) = delete;
    LDAPMessage& operator=(const LDAPMessage&) = delete;
    // Frees a result's chains, which also ends the memory its entries' message pointers refer to.
    // The entry wrappers go afterwards as members; their own chains are empty, so they release
    // nothing of libldap's.
    ~LDAPMessage() {
        for (::LDAPMessage* chain : chains) ::ldap_msgfree(chain);
    }
};

namespace {

struct Connection {
    ::LDAP* ld = nullptr;

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // Closes a connection that was not closed by ldap_unbind, such as one whose set-up failed
    // halfway in ldap_sslinit. ldap_unbind clears ld first, so the session is not ended twice.
    ~Connection() {
        if (ld != nullptr) ::ldap_unbind_ext_s(ld, nullptr, nullptr);
    }
};

// Starts as success in each new thread, and calls on one thread do not disturb the code another
// thread is about to read.
thread_local ULONG tLastError = LDAP_SUCCESS;

qvt::win::HandleTable<Connection, LDAP*>& Connections() {
    static qvt::win::HandleTable<Connection, LDAP*> table;
    return table;
}

// The results handed out and not yet freed: ldap_msgfree takes only these.
struct Results {
    // Guards the map, not the contents of the results; those are read without a lock.
    std::mutex mutex;
    // The key is the address the caller holds. A lookup compares addresses without reading through
    // them, so ldap_msgfree can refuse an unknown pointer.
    std::unordered_map<const LDAPMessage*, std::unique_ptr<LDAPMessage>> owned;
};
Results& OwnedResults() {
    static Results results;
    return results;
}

// libldap's negative API codes -1 (server down) to -17 (referral limit) are the Windows
// client's 0x51 to 0x61 in the same order; its other local codes become a local error.
ULONG FromLibldap(int code) {
    if (code >= 0) return static_cast<ULONG>(code);
    if (code >= -0x11) return static_cast<ULONG>(0x50 - code);
    return kWLocalError;
}

// The inverse of FromLibldap for 0x51 to 0x61, so 0x55 becomes -(0x55 - 0x50) = -5. Other codes
// pass unchanged.
int ToLibldap(ULONG code) {
    if (code >= kWServerDown && code <= kWReferralLimitExceeded) {
        return -static_cast<int>(code - 0x50);
    }
    return static_cast<int>(code);
}

// Records the code and hands it back, so a function that answers a code can end with one return.
// Functions that answer pointers or ids set tLastError apart from their return value.
ULONG Done(ULONG code) {
    tLastError = code;
    return code;
}

// For calls that report failure without saying why: the reason is read back from the session. If
// the option cannot be read, the code stays LDAP_OTHER.
ULONG HandleError(::LDAP* ld) {
    int code = LDAP_OTHER;
    if (ld != nullptr) ::ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &code);
    return FromLibldap(code);
}

// Turns a caller's handle into its connection, recording LDAP_PARAM_ERROR when there is none,
// which is why callers return at once without Done. On success the last error is left alone. The
// shared pointer keeps the Connection object alive until the calling function ends.
std::shared_ptr<Connection> Find(LDAP* ld) {
    std::shared_ptr<Connection> connection = Connections().Find(ld);
    if (connection == nullptr || connection->ld == nullptr) {
        tLastError = kWParamError;
        return nullptr;
    }
    return connection;
}

// Wraps chains from libldap (taking them over) and records the wrapper as handed out.
LDAPMessage* Adopt(::LDAP* ld, std::vector<::LDAPMessage*> chains) {
    auto result = std::make_unique<LDAPMessage>();
    result->chains = std::move(chains);
    for (::LDAPMessage* chain : result->chains) {
        for (::LDAPMessage* entry = ::ldap_first_entry(ld, chain); entry != nullptr;
             entry = ::ldap_next_entry(ld, entry)) {
            auto view = std::make_unique<LDAPMessage>();
            view->message = entry;
            // The result lives on the heap, so this address stays good when its unique_ptr moves
            // into the map below.
            view->result = result.get();
            view->index = result->entries.size();
            ::BerElement* ber = nullptr;
            for (char* name = ::ldap_first_attribute(ld, entry, &ber); name != nullptr;
                 name = ::ldap_next_attribute(ld, entry, ber)) {
                view->attributes.emplace_back(name);
                ::ldap_memfree(name);
            }
            // The 0 frees only the cursor; the buffer it reads from belongs to the message and
            // goes with the chain.
            if (ber != nullptr) ::ber_free(ber, 0);
            result->entries.push_back(std::move(view));
        }
    }
    // Taken before the move, which leaves result empty.
    LDAPMessage* handedOut = result.get();
    Results& results = OwnedResults();
    std::lock_guard lock(results.mutex);
    results.owned.emplace(handedOut, std::move(result));
    return handedOut;
}

// The code of a search's final result in the chains, or success when it has none yet.
ULONG FinalCode(::LDAP* ld, const std::vector<::LDAPMessage*>& chains) {
    for (::LDAPMessage* chain : chains) {
        for (::LDAPMessage* message = ::ldap_first_message(ld, chain); message != nullptr;
             message = ::ldap_next_message(ld, message)) {
            if (::ldap_msgtype(message) == LDAP_RES_SEARCH_RESULT) {
                int code = LDAP_SUCCESS;
                // The final 0 tells libldap not to free the message, which the chain still owns.
                if (::ldap_parse_result(ld, message, &code, nullptr, nullptr, nullptr, nullptr,
                                        0) != LDAP_SUCCESS) {
                    return HandleError(ld);
                }
                return FromLibldap(code);
            }
        }
    }
    return kWSuccess;
}

bool IsEntry(const LDAPMessage* entry) { return entry != nullptr && entry->result != nullptr; }

}  // namespace

LDAP* ldap_sslinit(PCHAR HostName, ULONG PortNumber, int secure) {
    const std::string host = HostName != nullptr && *HostName != '\0' ? HostName : "localhost";
    const std::string uri =
        std::string(secure != 0 ? "ldaps://" : "ldap://") + host + ":" + std::to_string(PortNumber);
    auto connection = std::make_shared<Connection>();
    int code = ::ldap_initialize(&connection->ld, uri.c_str());
    if (code != LDAP_SUCCESS) {
        connection->ld = nullptr;
        tLastError = FromLibldap(code);
        return nullptr;
    }
    const int version = LDAP_VERSION3;
    code = ::ldap_set_option(connection->ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    if (code == LDAP_SUCCESS && secure != 0) {
        // The server's certificate must verify; the CAs are the system's unless
        // LDAPTLS_CACERT names a file now (libldap reads the environment only once).
        const int demand = LDAP_OPT_X_TLS_DEMAND;
        code = ::ldap_set_option(connection->ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
        const char* caFile = std::getenv("LDAPTLS_CACERT");
        if (code == LDAP_SUCCESS && caFile != nullptr && *caFile != '\0') {
            code = ::ldap_set_option(connection->ld, LDAP_OPT_X_TLS_CACERTFILE, caFile);
        }
        // Zero asks for a client context. NEWCTX has to come last, because it builds the session's
        // TLS context from the options set above.
        const int server = 0;
        if (code == LDAP_SUCCESS) {
            code = ::ldap_set_option(connection->ld, LDAP_OPT_X_TLS_NEWCTX, &server);
        }
    }
    if (code != LDAP_SUCCESS) {
        tLastError = FromLibldap(code);
        // Dropping the shared pointer here ends the session through ~Connection.
        return nullptr;
    }
    LDAP* handle = Connections().Add(std::move(connection));
    tLastError = handle != nullptr ? kWSuccess : kWNoMemory;
    return handle;
}

// The time-out is stored as an option of the session, so it outlasts this call; a null one leaves
// the option as it is.
ULONG ldap_connect(LDAP* ld, l_timeval* timeout) {
    const std::shared_ptr<Connection> connection = Find(ld);
    if (connection == nullptr) return kWParamError;
    if (timeout != nullptr) {
        const timeval limit{timeout->tv_sec, timeout->tv_usec};
        const int code = ::ldap_set_option(connection->ld, LDAP_OPT_NETWORK_TIMEOUT, &limit);
        if (code != LDAP_SUCCESS) return Done(FromLibldap(code));
    }
    return Done(FromLibldap(::ldap_connect(connection->ld)));
}

ULONG ldap_simple_bind_s(LDAP* ld, PCHAR dn, PCHAR passwd) {
    const std::shared_ptr<Connection> connection = Find(ld);
    if (connection == nullptr) return kWParamError;
    ::berval credentials{};
    credentials.bv_val = passwd;
    // A null password is sent as one of zero length, which also keeps strlen off a null pointer.
    credentials.bv_len = passwd != nullptr ? std::strlen(passwd) : 0;
    return Done(FromLibldap(::ldap_sasl_bind_s(connection->ld, dn, LDAP_SASL_SIMPLE, &credentials,
                                               nullptr, nullptr, nullptr)));
}

ULONG ldap_unbind(LDAP* ld) {
    // The handle leaves the table before the session ends, so a second ldap_unbind gets
    // LDAP_PARAM_ERROR whatever the outcome of this one.
    const std::shared_ptr<Connection> connection = Connections().Remove(ld);
    if (connection == nullptr || connection->ld == nullptr) {
        return Done(kWParamError);
    }
    ::LDAP* handle = connection->ld;
    connection->ld = nullptr;
    return Done(FromLibldap(::ldap_unbind_ext_s(handle, nullptr, nullptr)));
}

ULONG ldap_search_s(LDAP* ld, PCHAR base, ULONG scope, PCHAR filter, PCHAR attrs[], ULONG attrsonly,
                    LDAPMessage** res) {
    // Cleared first, so that after a failure the caller does not find an old pointer here.
    if (res != nullptr) *res = nullptr;
    const std::shared_ptr<Connection> connection = Find(ld);
    if (connection == nullptr) return kWParamError;
    ::LDAPMessage* chain = nullptr;
    const int code = ::ldap_search_ext_s(connection->ld, base, static_cast<int>(scope), filter,
                                         attrs, static_cast<int>(attrsonly), nullptr, nullptr,
                                         nullptr, LDAP_NO_LIMIT, &chain);
    // Tested apart from the code, since a failed search can still bring messages: at a size limit
    // the caller gets code 4 together with the entries found so far, and must free that result
    // too.
    if (chain != nullptr) {
        if (res != nullptr) {
            *res = Adopt(connection->ld, {chain});
        } else {
            ::ldap_msgfree(chain);
        }
    }
    return Done(FromLibldap(code));
}

ULONG ldap_search(LDAP* ld, PCHAR base, ULONG scope, PCHAR filter, PCHAR attrs[], ULONG attrsonly) {
    const std::shared_ptr<Connection> connection = Find(ld);
    if (connection == nullptr) return static_cast<ULONG>(-1);
    int id = -1;
    const int code = ::ldap_search_ext(connection->ld, base, static_cast<int>(scope), filter, attrs,
                                       static_cast<int>(attrsonly), nullptr, nullptr, nullptr,
                                       LDAP_NO_LIMIT, &id);
    // The return value can say only -1, so the reason goes to the last error.
    Done(FromLibldap(code));
    return code == LDAP_SUCCESS ? static_cast<ULONG>(id) : static_cast<ULONG>(-1);
}

// Takes messages of a search begun by ldap_search. The return value is a message type or 0 or -1,
// while the search's own code goes to the last error: a search cut off by its size limit answers
// 0x65 and leaves 4 for LdapGetLastError.
ULONG ldap_result(LDAP* ld, ULONG msgid, ULONG all, l_timeval* timeout, LDAPMessage** res) {
    if (res != nullptr) *res = nullptr;
    const std::shared_ptr<Connection> connection = Find(ld);
    // A missing res is refused before anything is taken, since messages already taken would have
    // no owner.
    if (connection == nullptr || res == nullptr) {
        tLastError = kWParamError;
        return static_cast<ULONG>(-1);
    }
    timeval limit{};
    if (timeout != nullptr) limit = timeval{timeout->tv_sec, timeout->tv_usec};
    ::LDAPMessage* chain = nullptr;
    // A null time-out waits without limit, whereas one of zero seconds and microseconds polls.
    const int type = ::ldap_result(connection->ld, static_cast<int>(msgid), static_cast<int>(all),
                                   timeout != nullptr ? &limit : nullptr, &chain);
    if (type < 0) {
        Done(HandleError(connection->ld));
        return static_cast<ULONG>(-1);
    }
    if (type == 0 || chain == nullptr) {
        if (chain != nullptr) ::ldap_msgfree(chain);
        Done(kWTimeout);
        return 0;
    }
    std::vector<::LDAPMessage*> chains{chain};
    int last = type;
    if (all == LDAP_MSG_RECEIVED) {
        // libldap hands out the messages it has parsed so far as one chain and leaves
        // those that arrived after them for later calls, which answer them one at a time.
        for (;;) {
            timeval now{};
            ::LDAPMessage* more = nullptr;
            const int next =
                ::ldap_result(connection->ld, static_cast<int>(msgid), LDAP_MSG_ONE, &now, &more);
            // Nothing more to take, or a failure; either way the messages gathered so far are
            // still handed out.
            if (next <= 0 || more == nullptr) break;
            chains.push_back(more);
            last = next;
            // The final result ends the search, so no message of this id can follow it.
            if (next == LDAP_RES_SEARCH_RESULT) break;
        }
    }
    // Must come before the next statement, which moves the chains away.
    Done(FinalCode(connection->ld, chains));
    *res = Adopt(connection->ld, std::move(chains));
    return static_cast<ULONG>(last);
}

ULONG ldap_abandon(LDAP* ld, ULONG msgid) {
    const std::shared_ptr<Connection> connection = Find(ld);
    if (connection == nullptr) return kWParamError;
    return Done(
        FromLibldap(::ldap_abandon_ext(connection->ld, static_cast<int>(msgid), nullptr, nullptr)));
}

ULONG ldap_msgfree(LDAPMessage* res) {
    if (res == nullptr) return Done(kWSuccess);
    // Declared outside the locked block so that the result is destroyed after the mutex is
    // released; freeing a large one does not hold up other threads.
    std::unique_ptr<LDAPMessage> taken;
    {
        Results& results = OwnedResults();
        std::lock_guard lock(results.mutex);
        const auto it = results.owned.find(res);
        // An entry's address is not a key of the map, so passing an entry instead of its result
        // ends here as well.
        if (it == results.owned.end()) return Done(kWParamError);
        taken = std::move(it->second);
        results.owned.erase(it);
    }
    return Done(kWSuccess);
}

// Like the entry and attribute walks below, works on the wrapper alone and ignores the handle. An
// entry in place of a result is refused with -1, which keeps it apart from an empty result's 0.
ULONG ldap_count_entries(LDAP* /*ld*/, LDAPMessage* res) {
    if (res == nullptr || res->result != nullptr) {
        tLastError = kWParamError;
        return static_cast<ULONG>(-1);
    }
    tLastError = kWSuccess;
    return static_cast<ULONG>(res->entries.size());
}

LDAPMessage* ldap_first_entry(LDAP* /*ld*/, LDAPMessage* res) {
    if (res == nullptr || res->result != nullptr) {
        tLastError = kWParamError;
        return nullptr;
    }
    tLastError = kWSuccess;
    return res->entries.empty() ? nullptr : res->entries.front().get();
}

LDAPMessage* ldap_next_entry(LDAP* /*ld*/, LDAPMessage* entry) {
    if (!IsEntry(entry)) {
        tLastError = kWParamError;
        return nullptr;
    }
    // Set before the end test: null with success means the last entry was passed, null with
    // LDAP_PARAM_ERROR a wrong argument.
    tLastError = kWSuccess;
    const auto& entries = entry->result->entries;
    return entry->index + 1 < entries.size() ? entries[entry->index + 1].get() : nullptr;
}

PCHAR ldap_first_attribute(LDAP* /*ld*/, LDAPMessage* entry, BerElement** ptr) {
    if (ptr != nullptr) *ptr = nullptr;
    if (!IsEntry(entry) || ptr == nullptr) {
        tLastError = kWParamError;
        return nullptr;
    }
    tLastError = kWSuccess;
    // The cursor is part of the entry, so each entry has one walk: starting again rewinds a walk
    // still under way. The caller does not free it.
    entry->walk.next = 0;
    *ptr = &entry->walk;
    return ldap_next_attribute(nullptr, entry, &entry->walk);
}

PCHAR ldap_next_attribute(LDAP* /*ld*/, LDAPMessage* entry, BerElement* ptr) {
    // Accepts only this entry's own cursor, so one obtained from another entry is refused.
    if (!IsEntry(entry) || ptr != &entry->walk) {
        tLastError = kWParamError;
        return nullptr;
    }
    if (ptr->next >= entry->attributes.size()) {
        tLastError = kWSuccess;
        return nullptr;
    }
    char* name = win::MallocCopy(entry->attributes[ptr->next++]);
    tLastError = name != nullptr ? kWSuccess : kWNoMemory;
    return name;
}

// Copies libldap's values into this client's berval records. Unlike the walks above it needs an
// open handle. A null from libldap is reported as a missing attribute.
berval** ldap_get_values_len(LDAP* ld, LDAPMessage* entry, PCHAR attr) {
    const std::shared_ptr<Connection> connection = Find(ld);
    if (connection == nullptr) return nullptr;
    if (!IsEntry(entry) || attr == nullptr) {
        tLastError = kWParamError;
        return nullptr;
    }
    ::berval** values = ::ldap_get_values_len(connection->ld, entry->message, attr);
    if (values == nullptr) {
        tLastError = kWNoSuchAttribute;
        return nullptr;
    }
    // One block the caller frees at once: the pointers (null-terminated), the records, the
    // bytes.
    size_t count = 0;
    size_t bytes = 0;
    for (; values[count] != nullptr; ++count) bytes += values[count]->bv_len;
    // For the values "ab" and "cde", count is 2 and bytes is 5: three pointers, two records, then
    // "abcde", with the records pointing at offsets 0 and 2. Values have no terminator, so readers
    // must go by bv_len. Pointers and records come first to stay aligned; the extra byte keeps an
    // empty last value's pointer inside the block.
    const size_t head = (count + 1) * sizeof(berval*) + count * sizeof(berval);
    auto* block = static_cast<unsigned char*>(std::malloc(head + bytes + 1));
    if (block == nullptr) {
        ::ldap_value_free_len(values);
        tLastError = kWNoMemory;
        return nullptr;
    }
    auto* pointers = reinterpret_cast<berval**>(block);
    auto* records = reinterpret_cast<berval*>(block + (count + 1) * sizeof(berval*));
    unsigned char* data = block + head;
    for (size_t i = 0; i < count; ++i) {
        records[i].bv_len = static_cast<ULONG>(values[i]->bv_len);
        records[i].bv_val = reinterpret_cast<char*>(data);
        // An empty value may have no buffer, and memcpy must not be given a null pointer even for
        // zero bytes.
        if (values[i]->bv_len != 0) std::memcpy(data, values[i]->bv_val, values[i]->bv_len);
        data += values[i]->bv_len;
        pointers[i] = &records[i];
    }
    pointers[count] = nullptr;
    ::ldap_value_free_len(values);
    tLastError = kWSuccess;
    return pointers;
}

ULONG ldap_value_free_len(berval** vals) {
    // Frees the pointers, records and bytes together, as they are one malloc block; null is
    // accepted.
    std::free(vals);
    return Done(kWSuccess);
}

void ldap_memfree(PCHAR block) { std::free(block); }

PCHAR ldap_err2string(ULONG err) {
    // Resets the last error, yet ldap_err2string(LdapGetLastError()) works because the argument is
    // evaluated first.
    tLastError = kWSuccess;
    // libldap's texts are static; the Windows signature hands them out as PCHAR.
    return const_cast<char*>(::ldap_err2string(ToLibldap(err)));
}

ULONG LdapGetLastError() { return tLastError; }

}  // namespace qvt::wldap
