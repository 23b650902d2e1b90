// The working copy of a requested mechanism: a validation copies the caller's record deeply
// (servers with their issuer names, texts, port and certificates) before it changes
// anything, and hands the copy to the provider. The request to sign OCSP requests is not
// carried over: every provider called through the validation object sees it as null.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "certval/ValidationRecords.h"

namespace qvt::certval {

class MechanismCopy {
public:
    explicit MechanismCopy(const st_VQ_VAL_MECHANISM& source);
    // A new mechanism without servers.
    explicit MechanismCopy(VAL_MECHANISM mechanism);
    MechanismCopy(const MechanismCopy&) = delete;
    MechanismCopy& operator=(const MechanismCopy&) = delete;

    VAL_MECHANISM Mechanism() const { return mechanism_.valMechanism; }

    // Puts a list of one empty server in place of a missing or empty list.
    void EnsureServer();
    // Fills the first server's missing name, port and agency identifier (empty or zero
    // values given change nothing).
    void FillFirstServer(const std::string& name, LONG port, const std::string& agencyId);

    // The record to hand to a provider; valid until this object changes or goes.
    st_VQ_VAL_MECHANISM* Get();

private:
    struct Server {
        std::vector<BYTE> issuerDn;
        std::optional<std::string> url;
        std::vector<std::vector<BYTE>> certificates;
        std::optional<std::string> name;
        std::optional<LONG> port;
        std::optional<std::string> userId;
    };

    bool hasList_ = false;
    std::vector<Server> servers_;
    // What Get() lays out over servers_.
    std::vector<st_VQ_SERVER> records_;
    std::vector<std::vector<ZUL_DATA_BLOB>> certificateBlobs_;
    st_VQ_SERVER_LIST list_{};
    st_VQ_VAL_MECHANISM mechanism_{};
};

}  // namespace qvt::certval
