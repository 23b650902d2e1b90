// A stored-response record (st_VQ_VAL_RESPONSE) over byte strings the test owns, as a
// container hands its stored responses to certificate validation.
#pragma once

#include <string>
#include <vector>

#include "certval/ValidationRecords.h"
#include "testing/Bytes.h"

namespace certval::test {

class StoredRecord {
public:
    explicit StoredRecord(VAL_MECHANISM mechanism = VQ_OCSP) : mechanism_(mechanism) {}

    StoredRecord& Add(qvt::test::Bytes response, qvt::test::Bytes issuerName = {}) {
        responses_.push_back(std::move(response));
        issuerNames_.push_back(std::move(issuerName));
        return *this;
    }
    // A CRL entry: the path with its terminating zero (or without, when `terminated` is false).
    StoredRecord& AddPath(const std::string& path, qvt::test::Bytes issuerName,
                          bool terminated = true) {
        qvt::test::Bytes bytes(path.begin(), path.end());
        if (terminated) bytes.push_back(0);
        return Add(std::move(bytes), std::move(issuerName));
    }
    // The record; valid while this object lives and is not changed.
    st_VQ_VAL_RESPONSE* Get() {
        blobs_.clear();
        names_.clear();
        for (size_t i = 0; i < responses_.size(); ++i) {
            blobs_.push_back({static_cast<DWORD>(responses_[i].size()), responses_[i].data()});
            names_.push_back({static_cast<DWORD>(issuerNames_[i].size()), issuerNames_[i].data()});
        }
        record_ = {};
        record_.NoOfResponses = static_cast<LONG>(responses_.size());
        record_.Responses = blobs_.data();
        record_.mechanismType = mechanism_;
        if (mechanism_ == VQ_CRL) record_.pBlobCertIssuerDNs = names_.data();
        return &record_;
    }

private:
    VAL_MECHANISM mechanism_;
    std::vector<qvt::test::Bytes> responses_;
    std::vector<qvt::test::Bytes> issuerNames_;
    std::vector<ZUL_DATA_BLOB> blobs_;
    std::vector<ZUL_DATA_BLOB> names_;
    st_VQ_VAL_RESPONSE record_{};
};

inline ZUL_DATA_BLOB Blob(qvt::test::Bytes& bytes) {
    return {static_cast<DWORD>(bytes.size()), bytes.data()};
}

}  // namespace certval::test
