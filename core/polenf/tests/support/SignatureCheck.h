// What tests of signing check a signature that policy enforcement left in a container with:
// the signature record of a datum as stored, the to-be-signed value rebuilt from it as
// verification rebuilds it, and `openssl cms -verify` of the detached signature over it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "polenf/QVTFFOpns.h"
#include "testing/Tool.h"

namespace qvt::polenf::testing {

struct StoredAttribute {
    DWORD type;
    std::string der;  // the first value
};

struct StoredSignature {
    std::string record;  // the encoded signature record, as the operation holds it
    std::string cms;     // the signature proper
    std::vector<StoredAttribute> attributes;
};

// A value of a container object as bytes.
std::string ReadObjectValue(IQVTFileMgmt* files, QVT_HANDLE object, DWORD type);

// An authenticated attribute object: its type and first value.
StoredAttribute ReadStoredAttribute(IQVTFileMgmt* files, QVT_HANDLE attribute);

// The signature record of the datum's first operation list (failures are the test's).
StoredSignature ReadStoredSignature(IQVTFileMgmt* files, QVT_HANDLE datum);

// The to-be-signed value of the stored signature over the content, rebuilt by the container
// operations as verification rebuilds it.
std::string RebuiltSignedValue(CQVTFFOpns& operations, const StoredSignature& stored,
                               const ZUL_DATA_BLOB* content, QVT_HANDLE file, QVT_HANDLE datum);

// `openssl cms -verify` (certificates not checked for trust) of the detached DER signature
// over the bytes, with the signer's PEM certificate given from outside when there is one.
// The files go into `folder`.
qvt::test::ToolResult OpensslVerifyDetached(const std::filesystem::path& folder,
                                            const std::string& cms, const std::string& content,
                                            const std::optional<std::filesystem::path>& certPem);

}  // namespace qvt::polenf::testing
