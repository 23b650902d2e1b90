#include "ContainerCrypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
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
#include "workbench/DecryptionFailure.h"
#include "workbench/IVqDecrypt.h"
#include "workbench/IVqEncrypt.h"
#include "workbench/IVqEncryptParts.h"

namespace qvt::zedivaz {
namespace {

constexpr char kLogTag[] = "ZEDIVAZ";
constexpr DWORD kVersion = 2;
constexpr LONG kTokenFamily = 1;

// Moves the complete file `from` over `to` (flushed first, with the mode of the file it
// replaces); false when it cannot be moved there (another file system). A file of the private
// temporary folder is scratch, and a decrypted one: it is not flushed to disk.
bool MovedOver(const std::string& from, const std::string& to) {
    const win::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return false;
    const win::UniqueFd folder(
        ::open(win::FolderOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const bool durable = !folder || !win::IsPrivateTempFolder(folder.Get());
    struct stat existing {};
    const mode_t mode =
        ::stat(to.c_str(), &existing) == 0 ? existing.st_mode & 07777 : win::DocumentFileMode();
    if (::fchmod(in.Get(), mode) != 0 || (durable && ::fsync(in.Get()) != 0)) return false;
    if (win::RenameReplacing(from, to) != ERROR_SUCCESS) return false;
    if (folder && durable) ::fsync(folder.Get());
    return true;
}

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
    // The whole container replaces the file at path. It is encoded into a temporary file
    // (large values go there from their files, never through memory), which is moved over
    // the file when it can be, else copied over it through a replacement.
    HRESULT Save(const char* path) {
        BYTE* name = nullptr;
        DWORD size = 0;
        const HRESULT hr = files_->EncodeQVTObject(QVTOBJ_FILE, file_,
                                                   reinterpret_cast<char**>(&name), nullptr, &size);
        if (FAILED(hr)) return hr;
        const std::string encoded(reinterpret_cast<const char*>(name));
        files_->QVTFree(name);
        const std::string target = win::MapPath(path);
        DWORD error = ERROR_SUCCESS;
        if (!MovedOver(encoded, target)) {
            error =
                CopyFile(encoded.c_str(), target.c_str(), FALSE) ? ERROR_SUCCESS : GetLastError();
        }
        ::unlink(encoded.c_str());
        return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error);
    }

private:
    com::ComPtr<IQVTFileMgmt> files_;
    QVT_HANDLE file_ = 0;
    QVT_HANDLE data_ = 0;
    QVT_HANDLE datum_ = 0;
    std::vector<QVT_HANDLE> handles_;
};

// The largest value a container holds: the container object's lengths are of 32 bits.
constexpr uint64_t kMaxValueBytes = 0xFFFF0000u;
constexpr BYTE kSequence = 0x30;
constexpr BYTE kOctetString = 0x04;
constexpr BYTE kApplicationData = 0xA1;  // QVTValue's [1] EXPLICIT OCTET STRING

void AppendLength(uint64_t length, std::vector<BYTE>* out) {
    if (length < 0x80) {
        out->push_back(static_cast<BYTE>(length));
        return;
    }
    BYTE bytes[8];
    int count = 0;
    for (uint64_t rest = length; rest != 0; rest >>= 8) bytes[count++] = static_cast<BYTE>(rest);
    out->push_back(static_cast<BYTE>(0x80 | count));
    while (count > 0) out->push_back(bytes[--count]);
}

// The header at `at` of DER `der` (X.690 §8.1: one identifier octet, a definite length of at
// most four octets): its identifier, where its contents start and their length.
bool ReadHeader(const std::string& der, size_t at, BYTE* identifier, size_t* contentsAt,
                uint64_t* length) {
    if (at + 2 > der.size()) return false;
    *identifier = static_cast<BYTE>(der[at]);
    const auto first = static_cast<BYTE>(der[at + 1]);
    if (first < 0x80) {
        *length = first;
        *contentsAt = at + 2;
    } else {
        const size_t count = first & 0x7F;
        if (count == 0 || count > 4 || at + 2 + count > der.size()) return false;
        *length = 0;
        for (size_t i = 0; i < count; ++i)
            *length = (*length << 8) | static_cast<BYTE>(der[at + 2 + i]);
        *contentsAt = at + 2 + count;
    }
    return *contentsAt + *length <= der.size();
}

// The encoding of a datum whose value is large, in three parts, so that the value is read
// from where it lies (a data file, or the container file the datum was read from) and never
// copied: the bytes before the value's octets, the value, and the bytes after it.
struct DatumFrame {
    std::vector<BYTE> head;
    CONTENT_PART value;
    std::string valueFile;  // what value.lpszFilename points to
    std::vector<BYTE> tail;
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

// Frames the datum's encoding around its value when the value is large: a file (the data
// file given) or a part of the container file. `frame` stays empty for a value in memory
// (or none), whose datum is encoded whole. The datum's value is replaced by a one-octet
// stand-in for the encoding; what follows the value does not depend on it (DER).
HRESULT FrameDatum(Container& container, const char* dataFile, std::optional<DatumFrame>* frame) {
    IQVTFileMgmt* files = container.Files();
    DatumFrame made;
    uint64_t size = 0;
    if (dataFile != nullptr) {
        made.valueFile = win::MapPath(dataFile);
        struct stat info {};
        if (::stat(made.valueFile.c_str(), &info) != 0)
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        size = static_cast<uint64_t>(info.st_size);
    } else {
        std::string bytes;
        const HRESULT hr = container.Read(container.Datum(), QVTDATUM_VALUE_RANGE, &bytes);
        if (hr == QVT_E_VALUE_NOT_SET) return S_OK;  // in memory, or none
        if (FAILED(hr)) return hr;
        QVT_VALUE_RANGE range{};
        if (bytes.size() < sizeof range) return E_UNEXPECTED;
        std::memcpy(&range, bytes.data(), sizeof range);
        made.valueFile.assign(range.szFile, strnlen(range.szFile, sizeof range.szFile));
        made.value.qwOffset = range.qwOffset;
        size = range.qwLength;
    }
    if (size > kMaxValueBytes) return ZEDIVAZ_E_TOO_LARGE;
    BYTE standIn = 0;
    HRESULT hr = files->SetQVTObjectValues(container.Datum(), QVTDATUM_VALUE_BYTES, &standIn, 1);
    std::string der;
    if (SUCCEEDED(hr)) hr = container.Encode(QVTOBJ_DATUM, container.Datum(), &der);
    if (FAILED(hr)) return hr;
    // SEQUENCE { version, [21]..[24], value [1] { OCTET STRING }, operationLists, bModified }
    BYTE identifier = 0;
    size_t contentsAt = 0;
    uint64_t length = 0;
    if (!ReadHeader(der, 0, &identifier, &contentsAt, &length) || identifier != kSequence ||
        contentsAt + length != der.size()) {
        return E_UNEXPECTED;
    }
    size_t at = contentsAt;
    size_t valueAt = 0, octetsAt = 0;
    while (at < der.size()) {
        size_t childContents = 0;
        uint64_t childLength = 0;
        if (!ReadHeader(der, at, &identifier, &childContents, &childLength)) return E_UNEXPECTED;
        if (identifier == kApplicationData) {
            BYTE inner = 0;
            uint64_t innerLength = 0;
            if (!ReadHeader(der, childContents, &inner, &octetsAt, &innerLength) ||
                inner != kOctetString || innerLength != 1) {
                return E_UNEXPECTED;
            }
            valueAt = at;
            break;
        }
        at = childContents + static_cast<size_t>(childLength);
    }
    if (valueAt == 0) return E_UNEXPECTED;
    std::vector<BYTE> octets{kOctetString};
    AppendLength(size, &octets);
    std::vector<BYTE> value{kApplicationData};
    AppendLength(octets.size() + size, &value);
    value.insert(value.end(), octets.begin(), octets.end());
    const auto* bytes = reinterpret_cast<const BYTE*>(der.data());
    made.tail.assign(bytes + octetsAt + 1, bytes + der.size());
    const uint64_t contents = (valueAt - contentsAt) + value.size() + size + made.tail.size();
    if (contents > kMaxValueBytes + 0xFFFF) return ZEDIVAZ_E_TOO_LARGE;
    made.head.push_back(kSequence);
    AppendLength(contents, &made.head);
    made.head.insert(made.head.end(), bytes + contentsAt, bytes + valueAt);
    made.head.insert(made.head.end(), value.begin(), value.end());
    made.value.cbData = static_cast<DWORD>(size);
    *frame = std::move(made);
    (*frame)->value.lpszFilename = (*frame)->valueFile.c_str();
    return S_OK;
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
    // The datum's encoding: framed around a large value, which the provider reads where it
    // lies, else whole in memory.
    std::optional<DatumFrame> frame;
    if (SUCCEEDED(hr)) {
        const bool named =
            !IsBlank(szDataFileName) && win::MapPath(szDataFileName) != win::MapPath(szQVTFileName);
        hr = FrameDatum(container, named ? szDataFileName : nullptr, &frame);
    }
    std::string datum;
    if (SUCCEEDED(hr) && !frame) hr = container.Encode(QVTOBJ_DATUM, container.Datum(), &datum);

    com::ComPtr<IVqEncrypt> provider;
    if (SUCCEEDED(hr)) {
        const bool token = settings_.Framework() == kTokenFamily || enveloping.token;
        hr = CoCreateInstance(token ? CLSID_KQEncrypt : CLSID_VqEncrypt, nullptr,
                              CLSCTX_INPROC_SERVER, IID_IVqEncrypt, provider.OutVoid());
    }
    com::ComPtr<IVqEncryptParts> parts;
    if (SUCCEEDED(hr)) provider->QueryInterface(IID_IVqEncryptParts, parts.OutVoid());
    // A large value is read in parts only: a provider without them cannot take it.
    if (SUCCEEDED(hr) && frame && !parts) hr = E_NOINTERFACE;
    std::vector<ZUL_DATA_BLOB> blobs;
    blobs.reserve(recipients.size());
    for (Recipient& recipient : recipients) blobs.push_back(BlobOf(recipient.certificate));
    std::string providerName = enveloping.provider;
    CSPINFO csp{providerName.data(), enveloping.providerType};
    ZUL_DATA_BLOB content = BlobOf(datum);
    ZUL_DATA_BLOB encrypted{};
    ZUL_DATA_BLOB recipientInfo{};
    // The encrypted content goes into a file of its own, read back into the container as it
    // is written out, so that the ciphertext never passes through memory whole.
    std::string encryptedFile;
    if (SUCCEEDED(hr) && parts) {
        char folder[MAX_PATH + 1] = {};
        char name[MAX_PATH + 1] = {};
        if (GetTempPath(MAX_PATH, folder) == 0 || GetTempFileName(folder, "Zul", 0, name) == 0) {
            hr = HRESULT_FROM_WIN32(GetLastError());
        } else {
            encryptedFile = name;
        }
    }
    if (SUCCEEDED(hr)) {
        ENCR_OPN_PARAMS params{nullptr,
                               parts ? nullptr : &content,
                               &csp,
                               enveloping.cipher.c_str(),
                               static_cast<DWORD>(settings_.KeyLength()),
                               static_cast<DWORD>(blobs.size()),
                               blobs.data(),
                               parts ? encryptedFile.c_str() : nullptr,
                               parts ? nullptr : &encrypted,
                               &recipientInfo};
        if (parts) {
            std::vector<CONTENT_PART> pieces;
            if (frame) {
                pieces.push_back(
                    {nullptr, frame->head.data(), static_cast<DWORD>(frame->head.size())});
                pieces.push_back(frame->value);
                pieces.push_back(
                    {nullptr, frame->tail.data(), static_cast<DWORD>(frame->tail.size())});
            } else {
                pieces.push_back({nullptr, content.pbData, content.cbData});
            }
            hr = parts->EncryptParts(&params, pieces.data(), static_cast<DWORD>(pieces.size()));
        } else {
            hr = provider->Encrypt(&params);
        }
    }

    // The new datum: the encrypted content, and one operation list with the recipients.
    QVT_HANDLE fresh = 0;
    QVT_HANDLE operation = 0;
    QVT_HANDLE list = 0;
    if (SUCCEEDED(hr)) hr = container.Create(QVTOBJ_DATUM, &fresh);
    if (SUCCEEDED(hr) && parts) {
        hr = files->SetQVTObjectValues(fresh, QVTDATUM_VALUE_ENCRYPTED_FILE,
                                       reinterpret_cast<BYTE*>(encryptedFile.data()),
                                       static_cast<DWORD>(encryptedFile.size() + 1));
    } else if (SUCCEEDED(hr)) {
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

    if (!encryptedFile.empty()) ::unlink(encryptedFile.c_str());
    if (encrypted.pbData != nullptr)
        provider->VqEncrFree(eZULDataBlob, reinterpret_cast<LPSTR>(&encrypted));
    if (recipientInfo.pbData != nullptr) {
        provider->VqEncrFree(eZULDataBlob, reinterpret_cast<LPSTR>(&recipientInfo));
    }
    QVT_LOG_TRACE(kLogTag, "encryptQVTFile for %d recipients: 0x%x", static_cast<int>(blobs.size()),
                  static_cast<unsigned>(hr));
    SetResultDescription(pVarResultDescription, SUCCEEDED(hr) ? ""
                                                : hr == ZEDIVAZ_E_TOO_LARGE
                                                    ? "The file was not encrypted: a container "
                                                      "holds at most 4 GiB less 64 KiB."
                                                    : "The file was not encrypted.");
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
    DWORD kind = 0;
    // The kind first: a signed container's value, however large, is not read only to be
    // turned away.
    if (SUCCEEDED(hr)) {
        hr = container.Kind(container.Datum(), QVTDATUM_VALUE, &kind);
        if (hr == QVT_E_VALUE_NOT_SET) hr = ZEDIVAZ_E_NOT_ENCRYPTED;
    }
    if (SUCCEEDED(hr) && kind != QVTDATUM_VALUE_ENCRYPTED) hr = ZEDIVAZ_E_NOT_ENCRYPTED;
    // The encrypted content is written into a file of its own and the datum decrypted into
    // another, each a piece at a time, so that neither passes through memory whole.
    std::string encryptedFile;
    if (SUCCEEDED(hr)) hr = container.Read(container.Datum(), QVTDATUM_VALUE_FILE, &encryptedFile);
    if (!encryptedFile.empty() && encryptedFile.back() == '\0') encryptedFile.pop_back();
    std::string datumFile;
    if (SUCCEEDED(hr)) {
        char folder[MAX_PATH + 1] = {};
        char name[MAX_PATH + 1] = {};
        if (GetTempPath(MAX_PATH, folder) == 0 || GetTempFileName(folder, "Zul", 0, name) == 0) {
            hr = HRESULT_FROM_WIN32(GetLastError());
        } else {
            datumFile = name;
        }
    }
    std::string recipientInfo;
    if (SUCCEEDED(hr)) hr = FindRecipientInfo(container, &recipientInfo);

    // The preset family's provider; the CryptoAPI family's falls back to the token family's.
    std::vector<CLSID> families;
    if (settings_.Framework() != kTokenFamily) families.push_back(CLSID_VqDecrypt);
    families.push_back(CLSID_KQDecrypt);
    ZUL_DATA_BLOB recipients = BlobOf(recipientInfo);
    if (SUCCEEDED(hr)) {
        HRESULT decrypted = E_FAIL;
        // A family that found the user's key and then failed tells more than one without it.
        HRESULT telling = S_OK;
        for (const CLSID& family : families) {
            com::ComPtr<IVqDecrypt> provider;
            decrypted = CoCreateInstance(family, nullptr, CLSCTX_INPROC_SERVER, IID_IVqDecrypt,
                                         provider.OutVoid());
            if (FAILED(decrypted)) continue;
            DECR_OPN_PARAMS params{encryptedFile.c_str(), nullptr, &recipients, datumFile.c_str(),
                                   nullptr};
            decrypted = provider->Decrypt(&params);
            if (SUCCEEDED(decrypted)) break;
            const workbench::DecryptionFailure failure = workbench::DecryptionFailureOf(decrypted);
            if (telling == S_OK && failure != workbench::DecryptionFailure::None &&
                failure != workbench::DecryptionFailure::NotARecipient) {
                telling = decrypted;
            }
        }
        hr = SUCCEEDED(decrypted) || telling == S_OK ? decrypted : telling;
    }

    QVT_HANDLE inner = 0;
    if (SUCCEEDED(hr)) {
        hr = container.Keep(
            container.Files()->DecodeQVTObject(QVTOBJ_DATUM, datumFile.c_str(), nullptr, 0, &inner),
            inner);
    }
    if (SUCCEEDED(hr)) hr = container.ReplaceDatum(inner);
    if (SUCCEEDED(hr)) hr = container.Save(szOutFileName);
    // The decoded datum reads the decrypted file until the container goes; its name goes now.
    if (!encryptedFile.empty()) ::unlink(win::MapPath(encryptedFile.c_str()).c_str());
    if (!datumFile.empty()) ::unlink(datumFile.c_str());
    QVT_LOG_TRACE(kLogTag, "decryptQVTFile: 0x%x", static_cast<unsigned>(hr));
    SetResultDescription(pVarResultDescription, SUCCEEDED(hr) ? "" : "The file was not decrypted.");
    return hr;
}

}  // namespace qvt::zedivaz
