#include "ContainerCrypto.h"

#include <openssl/crypto.h>

#include <cstring>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "com/runtime.h"
#include "log/QvtLog.h"
#include "polenf/IQVTPolEnf.h"
#include "qvtff/QVTFF.h"
#include "win/files.h"
#include "win/paths.h"
#include "zedivaz/Zedivaz.h"
#include "workbench/IVqDecrypt.h"
#include "workbench/IVqEncrypt.h"

namespace qvt::zedivaz {
namespace {

constexpr char kLogTag[] = "ZEDIVAZ";
constexpr DWORD kVersion = 2;
constexpr LONG kTokenFamily = 1;

// One decoded container and every handle taken from it, released last taken first (members
// before the objects that hold them).
class Container {
public:
    Container() = default;
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;
    ~Container() {
        for (auto it = handles_.rbegin(); it != handles_.rend(); ++it)
            files_->ReleaseQVTObject(*it);
    }

    // Decodes the file and finds its (first) datum. decodeFailure, when given, replaces the
    // container object's code for a file that does not decode.
    HRESULT Open(const char* path, HRESULT decodeFailure = S_OK) {
        HRESULT hr = CoCreateInstance(CLSID_QVTFileMgmt, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IQVTFileMgmt, files_.OutVoid());
        if (SUCCEEDED(hr)) {
            hr = Keep(files_->DecodeQVTObject(QVTOBJ_FILE, path, nullptr, 0, &file_), file_);
            if (FAILED(hr) && decodeFailure != S_OK) return decodeFailure;
        }
        if (SUCCEEDED(hr)) hr = ReadHandle(file_, QVTFILE_DATA, &data_);
        if (SUCCEEDED(hr)) {
            hr = Keep(files_->EnumerateQVTObjects(data_, QVTDATA_DATUM, 0, &datum_, 0), datum_);
        }
        if (SUCCEEDED(hr) && datum_ == 0) hr = QVT_E_VALUE_NOT_SET;
        return hr;
    }

    IQVTFileMgmt* Files() const { return files_.get(); }
    QVT_HANDLE File() const { return file_; }
    QVT_HANDLE Datum() const { return datum_; }

    // The result of a container call; a handle it made is released with the container.
    HRESULT Keep(HRESULT hr, QVT_HANDLE handle) {
        if (SUCCEEDED(hr) && handle != 0) handles_.push_back(handle);
        return hr;
    }
    HRESULT Create(DWORD type, QVT_HANDLE* handle) {
        return Keep(files_->CreateQVTObject(type, kVersion, handle), *handle);
    }
    // A value of the object: its bytes and the value type that came back.
    HRESULT Read(QVT_HANDLE object, DWORD type, std::string* bytes, DWORD* kind = nullptr) {
        BYTE* data = nullptr;
        DWORD size = 0;
        const HRESULT hr = files_->GetQVTObjectValues(object, &type, &data, &size);
        if (FAILED(hr)) return hr;
        bytes->assign(reinterpret_cast<const char*>(data), size);
        files_->QVTFree(data);
        if (kind != nullptr) *kind = type;
        return S_OK;
    }
    // The kind of value `type` names, without reading the value.
    HRESULT Kind(QVT_HANDLE object, DWORD type, DWORD* kind) {
        DWORD size = 0;
        const HRESULT hr = files_->GetQVTObjectValues(object, &type, nullptr, &size);
        if (SUCCEEDED(hr)) *kind = type;
        return hr;
    }
    HRESULT ReadHandle(QVT_HANDLE object, DWORD type, QVT_HANDLE* handle) {
        std::string value;
        const HRESULT hr = Read(object, type, &value);
        if (FAILED(hr)) return hr;
        if (value.size() < sizeof *handle) return E_UNEXPECTED;
        std::memcpy(handle, value.data(), sizeof *handle);
        return Keep(S_OK, *handle);
    }
    HRESULT Encode(DWORD type, QVT_HANDLE object, std::string* der) {
        BYTE* data = nullptr;
        DWORD size = 0;
        const HRESULT hr = files_->EncodeQVTObject(type, object, nullptr, &data, &size);
        if (FAILED(hr)) return hr;
        der->assign(reinterpret_cast<const char*>(data), size);
        files_->QVTFree(data);
        return S_OK;
    }
    // The replacement takes the place of the file's datum.
    HRESULT ReplaceDatum(QVT_HANDLE replacement) {
        QVT_HANDLE follower = 0;
        const HRESULT hr = Keep(files_->RemoveQVTObject(data_, datum_, &follower), follower);
        if (FAILED(hr)) return hr;
        return follower != 0
                   ? files_->AddBeforeQVTObject(data_, QVTDATA_DATUM, follower, &replacement, 1)
                   : files_->AddAfterQVTObject(data_, QVTDATA_DATUM, 0, &replacement, 1);
    }
    // The whole container replaces the file at path.
    HRESULT Save(const char* path) {
        std::string der;
        const HRESULT hr = Encode(QVTOBJ_FILE, file_, &der);
        if (FAILED(hr)) return hr;
        const DWORD error = win::ReplaceFile(win::MapPath(path), der);
        return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error);
    }

private:
    com::ComPtr<IQVTFileMgmt> files_;
    QVT_HANDLE file_ = 0;
    QVT_HANDLE data_ = 0;
    QVT_HANDLE datum_ = 0;
    std::vector<QVT_HANDLE> handles_;
};

ZUL_DATA_BLOB BlobOf(std::string& bytes) {
    return {static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
}

bool IsBlank(LPCSTR text) { return text == nullptr || *text == '\0'; }

// The recipient information of the first operation list of the datum that holds one.
HRESULT FindRecipientInfo(Container& container, std::string* info) {
    IQVTFileMgmt* files = container.Files();
    QVT_HANDLE list = 0;
    for (;;) {
        QVT_HANDLE next = 0;
        HRESULT hr =
            files->EnumerateQVTObjects(container.Datum(), QVTDATUM_OPLISTS, list, &next, 1);
        if (hr == QVT_E_VALUE_NOT_SET || (SUCCEEDED(hr) && next == 0)) return QVT_E_VALUE_NOT_SET;
        if (FAILED(hr)) {
            if (list != 0) files->ReleaseQVTObject(list);
            return hr;
        }
        list = next;
        QVT_HANDLE operation = 0;
        hr = files->EnumerateQVTObjects(list, QVTOPLIST_OP_461, 0, &operation, 0);
        if (SUCCEEDED(hr) && operation != 0) {
            hr = container.Read(operation, QVTOP_VALUE, info);
            files->ReleaseQVTObject(operation);
            files->ReleaseQVTObject(list);
            return hr;
        }
    }
}

}  // namespace

LONG CContainerCrypto::encryptQVTFile(LPCSTR szQVTFileName, LPCSTR szDataFileName,
                                      VARIANT* pVarResultDescription) {
    // Preset recipients need the preset provider and cipher. Without them the user chooses
    // (unless a preset provider lacks its cipher: then nothing would come of the choice).
    std::vector<Recipient> recipients = settings_.Recipients();
    const bool ask = recipients.empty();
    const CEncryptionSettings::Enveloping enveloping = settings_.EnvelopingFor(ask);
    const char* missing = IsBlank(szQVTFileName)        ? "No container file given."
                          : enveloping.provider.empty() ? "No provider chosen."
                          : enveloping.cipher.empty()   ? "No encryption algorithm chosen."
                                                        : nullptr;
    if (missing != nullptr) {
        SetResultDescription(pVarResultDescription, missing);
        return E_INVALIDARG;
    }
    if (ask) {
        const HRESULT chosen = settings_.ChooseRecipients(recipients);
        if (FAILED(chosen)) {
            SetResultDescription(pVarResultDescription, "Cancelled by the user.");
            return chosen;
        }
    }
    if (recipients.empty()) {
        SetResultDescription(pVarResultDescription, "No recipients chosen.");
        return E_INVALIDARG;
    }
    Container container;
    HRESULT hr = container.Open(szQVTFileName);
    IQVTFileMgmt* files = container.Files();
    if (SUCCEEDED(hr)) {
        std::string refusal;
        hr = ApplyPolicy(files, container.File(), recipients, ask, &refusal);
        if (FAILED(hr)) {
            QVT_LOG_ERROR(kLogTag, "encryptQVTFile: %s (0x%x)", refusal.c_str(),
                          static_cast<unsigned>(hr));
            SetResultDescription(pVarResultDescription, refusal.c_str());
            return hr;
        }
    }
    // A data file other than the container itself becomes the datum's value.
    if (SUCCEEDED(hr) && !IsBlank(szDataFileName) &&
        win::MapPath(szDataFileName) != win::MapPath(szQVTFileName)) {
        hr = files->SetQVTObjectValues(container.Datum(), QVTDATUM_VALUE_BYTES_FILE,
                                       reinterpret_cast<BYTE*>(const_cast<char*>(szDataFileName)),
                                       static_cast<DWORD>(std::strlen(szDataFileName) + 1));
    }
    std::string datum;
    if (SUCCEEDED(hr)) hr = container.Encode(QVTOBJ_DATUM, container.Datum(), &datum);

    com::ComPtr<IVqEncrypt> provider;
    if (SUCCEEDED(hr)) {
        const bool token = settings_.Framework() == kTokenFamily || enveloping.token;
        hr = CoCreateInstance(token ? CLSID_KQEncrypt : CLSID_VqEncrypt, nullptr,
                              CLSCTX_INPROC_SERVER, IID_IVqEncrypt, provider.OutVoid());
    }
    std::vector<ZUL_DATA_BLOB> blobs;
    blobs.reserve(recipients.size());
    for (Recipient& recipient : recipients) blobs.push_back(BlobOf(recipient.certificate));
    std::string providerName = enveloping.provider;
    CSPINFO csp{providerName.data(), enveloping.providerType};
    ZUL_DATA_BLOB content = BlobOf(datum);
    ZUL_DATA_BLOB encrypted{};
    ZUL_DATA_BLOB recipientInfo{};
    if (SUCCEEDED(hr)) {
        ENCR_OPN_PARAMS params{nullptr,
                               &content,
                               &csp,
                               enveloping.cipher.c_str(),
                               static_cast<DWORD>(settings_.KeyLength()),
                               static_cast<DWORD>(blobs.size()),
                               blobs.data(),
                               nullptr,
                               &encrypted,
                               &recipientInfo};
        hr = provider->Encrypt(&params);
    }

    // The new datum: the encrypted content, and one operation list with the recipients.
    QVT_HANDLE fresh = 0;
    QVT_HANDLE operation = 0;
    QVT_HANDLE list = 0;
    if (SUCCEEDED(hr)) hr = container.Create(QVTOBJ_DATUM, &fresh);
    if (SUCCEEDED(hr)) {
        hr = files->SetQVTObjectValues(fresh, QVTDATUM_VALUE_ENCRYPTED, encrypted.pbData,
                                       encrypted.cbData);
    }
    if (SUCCEEDED(hr)) hr = container.Create(QVTOBJ_OPERATION, &operation);
    if (SUCCEEDED(hr)) {
        hr = files->SetQVTObjectValues(operation, QVTOPLIST_OP_461, recipientInfo.pbData,
                                       recipientInfo.cbData);
    }
    if (SUCCEEDED(hr)) hr = container.Create(QVTOBJ_OPERATION_LIST, &list);
    if (SUCCEEDED(hr)) hr = files->AddAfterQVTObject(list, QVTOPLIST_OPERATIONS, 0, &operation, 1);
    if (SUCCEEDED(hr)) hr = files->AddAfterQVTObject(fresh, QVTDATUM_OPLISTS, 0, &list, 1);
    if (SUCCEEDED(hr)) hr = container.ReplaceDatum(fresh);
    if (SUCCEEDED(hr)) hr = container.Save(szQVTFileName);

    if (encrypted.pbData != nullptr)
        provider->VqEncrFree(eZULDataBlob, reinterpret_cast<LPSTR>(&encrypted));
    if (recipientInfo.pbData != nullptr) {
        provider->VqEncrFree(eZULDataBlob, reinterpret_cast<LPSTR>(&recipientInfo));
    }
    QVT_LOG_TRACE(kLogTag, "encryptQVTFile for %d recipients: 0x%x", static_cast<int>(blobs.size()),
                  static_cast<unsigned>(hr));
    SetResultDescription(pVarResultDescription, SUCCEEDED(hr) ? "" : "The file was not encrypted.");
    return hr;
}

HRESULT CContainerCrypto::ApplyPolicy(IQVTFileMgmt* files, QVT_HANDLE file,
                                      const std::vector<Recipient>& recipients, bool chosenByUser,
                                      std::string* refusal) {
    DWORD type = QVTFILE_POLICY;
    BYTE* policy = nullptr;
    DWORD size = 0;
    const HRESULT present = files->GetQVTObjectValues(file, &type, &policy, &size);
    if (policy != nullptr) files->QVTFree(policy);
    if (present == QVT_E_VALUE_NOT_SET) return S_OK;
    if (FAILED(present)) {
        *refusal = "The container's policy cannot be read.";
        return present;
    }
    com::ComPtr<IQVTPolEnf> enforcement;
    HRESULT hr = CoCreateInstance(CLSID_QVTPolEnf, nullptr, CLSCTX_INPROC_SERVER, IID_IQVTPolEnf,
                                  enforcement.OutVoid());
    if (FAILED(hr)) {
        *refusal = "The container's policy cannot be applied: policy enforcement is not there.";
        return hr;
    }
    // The rules' answer for some of the recipients, and the rule's words when they refuse.
    const auto ask = [&](const std::vector<Recipient>& some, std::string* words) {
        settings_.DecideRecipients(some, chosenByUser);
        BSTR description = nullptr;
        const HRESULT answer =
            enforcement->IsEncryptAllowed(1, file, owner_, dispid::EncrCallback, &description);
        settings_.ForgetDecided();
        *words = com::BstrToUtf8(description);
        SysFreeString(description);
        return answer;
    };
    std::string rule;
    hr = ask(recipients, &rule);
    if (SUCCEEDED(hr)) return S_OK;
    // Policy enforcement's words when a rule gives none of its own.
    if (rule.empty() || rule == "To be implemented")
        rule = "the policy's encryption rules refuse it";
    std::string named;
    for (const Recipient& recipient : recipients) {
        std::string words;
        if (recipients.size() > 1 && SUCCEEDED(ask({recipient}, &words))) continue;
        named = recipient.name.empty() ? std::string("a recipient") : "\"" + recipient.name + "\"";
        break;
    }
    *refusal = "The container's policy does not allow this encryption" +
               (named.empty() ? std::string() : " for " + named) + ": " + rule;
    return hr;
}

LONG CContainerCrypto::decryptQVTFile(LPCSTR szInFileName, LPCSTR szOutFileName,
                                      VARIANT* pVarResultDescription) {
    if (IsBlank(szInFileName) || IsBlank(szOutFileName)) {
        SetResultDescription(pVarResultDescription, "No container file given.");
        return E_INVALIDARG;
    }
    // Callers that peel layers off a container stop at exactly these two answers: a file
    // that is no container, and a container whose datum holds no encrypted value.
    Container container;
    HRESULT hr = container.Open(szInFileName, ZEDIVAZ_E_NOT_A_CONTAINER);
    if (hr == QVT_E_VALUE_NOT_SET) hr = ZEDIVAZ_E_NOT_ENCRYPTED;
    std::string encryptedContent;
    DWORD kind = 0;
    // The kind first: a signed container's value, however large, is not read only to be
    // turned away.
    if (SUCCEEDED(hr)) {
        hr = container.Kind(container.Datum(), QVTDATUM_VALUE, &kind);
        if (hr == QVT_E_VALUE_NOT_SET) hr = ZEDIVAZ_E_NOT_ENCRYPTED;
    }
    if (SUCCEEDED(hr) && kind != QVTDATUM_VALUE_ENCRYPTED) hr = ZEDIVAZ_E_NOT_ENCRYPTED;
    if (SUCCEEDED(hr)) hr = container.Read(container.Datum(), QVTDATUM_VALUE, &encryptedContent);
    std::string recipientInfo;
    if (SUCCEEDED(hr)) hr = FindRecipientInfo(container, &recipientInfo);

    // The preset family's provider; the CryptoAPI family's falls back to the token family's.
    std::vector<CLSID> families;
    if (settings_.Framework() != kTokenFamily) families.push_back(CLSID_VqDecrypt);
    families.push_back(CLSID_KQDecrypt);
    ZUL_DATA_BLOB encrypted = BlobOf(encryptedContent);
    ZUL_DATA_BLOB recipients = BlobOf(recipientInfo);
    std::string datum;
    if (SUCCEEDED(hr)) {
        HRESULT decrypted = E_FAIL;
        for (const CLSID& family : families) {
            com::ComPtr<IVqDecrypt> provider;
            decrypted = CoCreateInstance(family, nullptr, CLSCTX_INPROC_SERVER, IID_IVqDecrypt,
                                         provider.OutVoid());
            if (FAILED(decrypted)) continue;
            ZUL_DATA_BLOB out{};
            DECR_OPN_PARAMS params{nullptr, &encrypted, &recipients, nullptr, &out};
            decrypted = provider->Decrypt(&params);
            if (out.pbData != nullptr) {
                datum.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
                provider->VqDecrFree(eZULDataBlob, reinterpret_cast<LPSTR>(&out));
            }
            if (SUCCEEDED(decrypted)) break;
        }
        hr = decrypted;
    }

    QVT_HANDLE inner = 0;
    if (SUCCEEDED(hr)) {
        hr = container.Keep(container.Files()->DecodeQVTObject(
                                QVTOBJ_DATUM, nullptr, reinterpret_cast<BYTE*>(datum.data()),
                                static_cast<DWORD>(datum.size()), &inner),
                            inner);
    }
    if (SUCCEEDED(hr)) hr = container.ReplaceDatum(inner);
    if (SUCCEEDED(hr)) hr = container.Save(szOutFileName);
    OPENSSL_cleanse(datum.data(), datum.size());
    QVT_LOG_TRACE(kLogTag, "decryptQVTFile: 0x%x", static_cast<unsigned>(hr));
    SetResultDescription(pVarResultDescription, SUCCEEDED(hr) ? "" : "The file was not decrypted.");
    return hr;
}

}  // namespace qvt::zedivaz
