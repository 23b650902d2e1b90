/*
 * Takes a mechanism record apart into strings and vectors it owns, lets gaps in the first server
 * be filled, and lays a new record of plain pointers over the result. Get comes last: its pointers
 * lead into the owned members, so a later change can leave them dangling. Null and empty texts are
 * kept apart throughout, so a null text comes out null again unless it was filled.
 */
#include "MechanismCopy.h"

#include "certval/RecordMemory.h"

namespace qvt::certval {

namespace {

std::optional<std::string> TextOf(const char* text) {
    return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

std::vector<BYTE> BytesCopy(const ZUL_DATA_BLOB& blob) {
    const std::span<const BYTE> bytes = BytesOf(&blob);
    return {bytes.begin(), bytes.end()};
}

// Takes the string by reference because the pointer leads into that very object; a short text may
// even be stored inside it, so moving the string would break the pointer.
LPSTR TextPointer(std::optional<std::string>& text) { return text ? text->data() : nullptr; }

bool Missing(const std::optional<std::string>& text) { return !text || text->empty(); }

}  // namespace

// A null server list and a list without servers stay different: hasList_ is false for the first,
// and Get then hands out null instead of a list of size 0.
MechanismCopy::MechanismCopy(const st_VQ_VAL_MECHANISM& source) {
    mechanism_.valMechanism = source.valMechanism;
    if (source.servers == nullptr) return;
    hasList_ = true;
    const st_VQ_SERVER_LIST& list = *source.servers;
    for (LONG i = 0; list.serverList != nullptr && i < list.sizeOfList; ++i) {
        const st_VQ_SERVER& server = list.serverList[i];
        Server copy;
        copy.issuerDn = BytesCopy(server.IssuerDN);
        copy.url = TextOf(server.lpszServerURL);
        for (DWORD c = 0;
             server.serverCerts.pListOfBlob != nullptr && c < server.serverCerts.dwSizeOfList;
             ++c) {
            copy.certificates.push_back(BytesCopy(server.serverCerts.pListOfBlob[c]));
        }
        copy.name = TextOf(server.lpszServerName);
        // A null port pointer leaves the port unset, which Get returns as null, while a port of 0
        // comes back as a pointer to 0.
        if (server.portNo != nullptr) copy.port = *server.portNo;
        copy.userId = TextOf(server.userId);
        servers_.push_back(std::move(copy));
    }
}

MechanismCopy::MechanismCopy(VAL_MECHANISM mechanism) { mechanism_.valMechanism = mechanism; }

void MechanismCopy::EnsureServer() {
    hasList_ = true;
    if (servers_.empty()) {
        // An empty server: no texts, port 0.
        servers_.emplace_back();
        servers_.back().port = 0;
    }
}

// Needs at least one server, so EnsureServer has to come first when the list may be empty. A port
// of 0 counts as missing: given 389, a first server with 0 or no port gets 389, but one with 636
// keeps it.
void MechanismCopy::FillFirstServer(const std::string& name, LONG port,
                                    const std::string& agencyId) {
    Server& first = servers_.front();
    if (Missing(first.name) && !name.empty()) first.name = name;
    if ((!first.port || *first.port == 0) && port != 0) first.port = port;
    if (Missing(first.userId) && !agencyId.empty()) first.userId = agencyId;
}

st_VQ_VAL_MECHANISM* MechanismCopy::Get() {
    records_.assign(servers_.size(), st_VQ_SERVER{});
    // Starts each server with an empty blob list, so a repeated call does not add the certificates
    // twice.
    certificateBlobs_.assign(servers_.size(), {});
    for (size_t i = 0; i < servers_.size(); ++i) {
        Server& server = servers_[i];
        st_VQ_SERVER& record = records_[i];
        record.IssuerDN = {static_cast<DWORD>(server.issuerDn.size()),
                           server.issuerDn.empty() ? nullptr : server.issuerDn.data()};
        record.lpszServerURL = TextPointer(server.url);
        for (std::vector<BYTE>& certificate : server.certificates) {
            certificateBlobs_[i].push_back(
                {static_cast<DWORD>(certificate.size()), certificate.data()});
        }
        // The blob list's address is taken only now, after its last push_back, because growing the
        // list could move it.
        record.serverCerts = {static_cast<DWORD>(certificateBlobs_[i].size()),
                              certificateBlobs_[i].empty() ? nullptr : certificateBlobs_[i].data()};
        record.lpszServerName = TextPointer(server.name);
        record.portNo = server.port ? &*server.port : nullptr;
        record.userId = TextPointer(server.userId);
        record.signOCSPRequest = nullptr;
    }
    list_ = {static_cast<LONG>(records_.size()), records_.empty() ? nullptr : records_.data()};
    mechanism_.servers = hasList_ ? &list_ : nullptr;
    return &mechanism_;
}

}  // namespace qvt::certval
