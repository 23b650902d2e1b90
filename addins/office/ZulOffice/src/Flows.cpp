#include "Flows.h"

#include "Messages.h"
#include "com/com_ptr.h"
#include "log/QvtLog.h"
#include "storage/storage.h"
#include "win/strings.h"
#include "zuloffice/ZulOffice.h"

namespace qvt::zuloffice {
namespace {

HRESULT NotBuilt(const char* flow) {
    QVT_LOG_ERROR(kLogTag, "%s is not available in this build", flow);
    return E_NOTIMPL;
}

}  // namespace

HRESULT SignCompoundDocument(const SignRequest&) { return NotBuilt("ZulOfficeSignCompDoc"); }
HRESULT VerifyCompoundDocument(const std::string&, bool) {
    return NotBuilt("ZulOfficeVerfCompDoc");
}
HRESULT WriteStoredResponse(const std::string&) { return NotBuilt("WriteStoredResponseToStream"); }
HRESULT GetLastSigner(const std::string&, std::string*) {
    return NotBuilt("ZulOfficeGetLastSigner");
}
HRESULT DeleteLastSignature(const std::string&) { return NotBuilt("ZulOfficeDelLastSig"); }
HRESULT ViewPolicy(const std::string&) { return NotBuilt("ZulOfficeViewPol"); }
HRESULT PrepareSignOver(const SignRequest&, const std::string&, std::string*) {
    return NotBuilt("PrepareForSigningOver");
}
HRESULT SignOverAfterPreparation(const std::string&, int) {
    return NotBuilt("SignOverAfterPreparation");
}
HRESULT EncryptCompoundDocument(const std::string&) { return NotBuilt("EncryptCompoundDocument"); }
HRESULT DecryptCompoundDocument(std::string*) { return NotBuilt("DecryptCompoundDocument"); }
HRESULT AttachStream(const std::string&, const std::string&) {
    return NotBuilt("ZulOfficeAttachStream");
}
HRESULT ReturnStream(const std::string&, const std::string&) {
    return NotBuilt("ZulOfficeReturnStream");
}
HRESULT GetContainerFromDocument(const std::string&) {
    return NotBuilt("ZulOfficeGetQVTFromCompoundFile");
}
HRESULT DownloadToTemporaryFile(const std::string&, std::string*) {
    return NotBuilt("ZulOfficeGetTempFilePath");
}
HRESULT CompositeBitmap(IDispatch*, std::string*) { return NotBuilt("ZulOfficeGetCompositeBitmap"); }

bool IsDocumentSigned(const std::string& document) {
    const std::u16string path = win::Utf8ToUtf16(document);
    com::ComPtr<IStorage> root;
    const HRESULT opened = StgOpenStorage(path.c_str(), nullptr,
                                          STGM_READ | STGM_PRIORITY, nullptr, 0, &root);
    if (FAILED(opened)) {
        QVT_LOG_ERROR(kLogTag, "Could not open root storage (0x%08X)",
                      static_cast<unsigned>(opened));
        return false;
    }
    for (const char16_t* name : {kZulOfficeSignatureStream, kZulOfficeOlderSignatureStream}) {
        com::ComPtr<IStream> stream;
        if (SUCCEEDED(root->OpenStream(name, nullptr,
                                       STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream))) {
            return true;
        }
    }
    return false;
}

}  // namespace qvt::zuloffice
