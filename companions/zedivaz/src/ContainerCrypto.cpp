#include "ContainerCrypto.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "DerSplice.h"
#include "EncryptionPreferences.h"
#include "FramedOutput.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "log/QvtLog.h"
#include "polenf/IQVTPolEnf.h"
#include "qvtff/QVTFF.h"
#include "softtoken/cryptoki.h"
#include "win/files.h"
#include "win/paths.h"
#include "zedivaz/Zedivaz.h"
#include "workbench/DecryptionFailure.h"
#include "workbench/IVqDecrypt.h"
#include "workbench/IVqDecryptParts.h"
#include "workbench/IVqEncrypt.h"
#include "workbench/IVqEncryptParts.h"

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

private:
    com::ComPtr<IQVTFileMgmt> files_;
    QVT_HANDLE file_ = 0;
    QVT_HANDLE data_ = 0;
    QVT_HANDLE datum_ = 0;
    std::vector<QVT_HANDLE> handles_;
};

// The largest value a container holds: the container object's lengths are of 32 bits.
constexpr uint64_t kMaxValueBytes = 0xFFFF0000u;

// A stand-in for a part of an encoding that is written later (DerSplice): bytes that nothing
// else in the encoding holds.
using Marker = std::array<BYTE, 16>;

Marker NewMarker() {
    std::random_device source;
    Marker marker{};
    for (BYTE& octet : marker) octet = static_cast<BYTE>(source());
    return marker;
}

std::span<const BYTE> BytesOf(const std::string& bytes) {
    return {reinterpret_cast<const BYTE*>(bytes.data()), bytes.size()};
}

// A decrypted datum that is not one DER element of the length its first bytes give: the
// container is damaged (the decryption providers' "invalid encrypted content").
constexpr HRESULT kDamagedContent = static_cast<HRESULT>(0x8004c815);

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
// (or none), whose datum is encoded whole. The datum's value is replaced by a stand-in for
// the encoding.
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
    Marker marker = NewMarker();
    HRESULT hr = files->SetQVTObjectValues(container.Datum(), QVTDATUM_VALUE_BYTES, marker.data(),
                                           static_cast<DWORD>(marker.size()));
    std::string der;
    if (SUCCEEDED(hr)) hr = container.Encode(QVTOBJ_DATUM, container.Datum(), &der);
    if (FAILED(hr)) return hr;
    size_t at = 0;
    DerSplice splice;
    if (!FindMarker(BytesOf(der), marker, &at) ||
        !SpliceDer(BytesOf(der), at, marker.size(), size, &splice)) {
        return E_UNEXPECTED;
    }
    // The encrypted datum is a value of a container too.
    if (splice.head.size() + size + splice.tail.size() > kMaxValueBytes + 0xFFFF)
        return ZEDIVAZ_E_TOO_LARGE;
    made.head = std::move(splice.head);
    made.tail = std::move(splice.tail);
    made.value.cbData = static_cast<DWORD>(size);
    *frame = std::move(made);
    (*frame)->value.lpszFilename = (*frame)->valueFile.c_str();
    return S_OK;
}

// The container `container` (a second reading of the file being encrypted) framed around an
// encrypted content of `length` bytes: its datum replaced by one whose value is that content
// and whose one operation list holds the recipient information `recipientInfo`.
HRESULT FrameEncrypted(Container& container, const ZUL_DATA_BLOB& recipientInfo, uint64_t length,
                       DerSplice* splice) {
    if (length > kMaxValueBytes) return ZEDIVAZ_E_TOO_LARGE;
    if (recipientInfo.pbData == nullptr) return E_UNEXPECTED;
    IQVTFileMgmt* files = container.Files();
    // The stand-in: one element as the content is, a SEQUENCE (which the container object
    // asks of an encrypted value) of an OCTET STRING of the marker.
    const Marker marker = NewMarker();
    std::vector<BYTE> standIn{0x30, static_cast<BYTE>(marker.size() + 2), 0x04,
                              static_cast<BYTE>(marker.size())};
    standIn.insert(standIn.end(), marker.begin(), marker.end());
    QVT_HANDLE fresh = 0;
    QVT_HANDLE operation = 0;
    QVT_HANDLE list = 0;
    HRESULT hr = container.Create(QVTOBJ_DATUM, &fresh);
    if (SUCCEEDED(hr)) {
        hr = files->SetQVTObjectValues(fresh, QVTDATUM_VALUE_ENCRYPTED, standIn.data(),
                                       static_cast<DWORD>(standIn.size()));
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
    std::string der;
    if (SUCCEEDED(hr)) hr = container.Encode(QVTOBJ_FILE, container.File(), &der);
    if (FAILED(hr)) return hr;
    size_t at = 0;
    return FindMarker(BytesOf(der), standIn, &at) &&
                   SpliceDer(BytesOf(der), at, standIn.size(), length, splice)
               ? S_OK
               : E_UNEXPECTED;
}

}  // namespace

LONG CContainerCrypto::encryptQVTFile(LPCSTR szQVTFileName, LPCSTR szDataFileName,
                                      VARIANT* pVarResultDescription) {
    // Preset recipients need the preset provider and cipher. Without them the user chooses
    // (unless a preset provider lacks its cipher: then nothing would come of the choice).
    std::vector<Recipient> recipients = settings_.Recipients();
    const bool ask = recipients.empty();
    CEncryptionSettings::Enveloping enveloping = settings_.EnvelopingFor(ask);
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
    if (const HRESULT preferred = settings_.AskPreferences(&enveloping); FAILED(preferred)) {
        SetResultDescription(pVarResultDescription, "Cancelled by the user.");
        return preferred;
    }
    Container container;
    HRESULT hr = container.Open(szQVTFileName);
    IQVTFileMgmt* files = container.Files();
    LONG keyLength = settings_.KeyLength();
    if (SUCCEEDED(hr)) {
        std::string refusal;
        hr = ApplyPolicy(files, container.File(), recipients, ask, &enveloping, &keyLength,
                         &refusal);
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
    // The content is read in parts and the container written as the encrypted content comes:
    // a provider without them cannot serve.
    com::ComPtr<IVqEncryptParts> parts;
    if (SUCCEEDED(hr)) hr = provider->QueryInterface(IID_IVqEncryptParts, parts.OutVoid());
    std::vector<ZUL_DATA_BLOB> blobs;
    blobs.reserve(recipients.size());
    for (Recipient& recipient : recipients) blobs.push_back(BlobOf(recipient.certificate));
    std::string providerName = enveloping.provider;
    CSPINFO csp{providerName.data(), enveloping.providerType};
    ZUL_DATA_BLOB recipientInfo{};
    // The container is written once, beside its file, framed around the encrypted content as
    // the provider makes it: a second reading of the file, whose datum the encrypted one
    // replaces once the recipient information is there, so that the first reading goes on
    // giving the plaintext value where it lies.
    Container framing;
    if (SUCCEEDED(hr)) hr = framing.Open(szQVTFileName);
    FramedOutput output(
        win::MapPath(szQVTFileName),
        [&](uint64_t length, DerSplice* splice) {
            return FrameEncrypted(framing, recipientInfo, length, splice);
        },
        E_UNEXPECTED);
    if (SUCCEEDED(hr)) {
        ENCR_OPN_PARAMS params{nullptr,
                               nullptr,
                               &csp,
                               enveloping.cipher.c_str(),
                               static_cast<DWORD>(keyLength),
                               static_cast<DWORD>(blobs.size()),
                               blobs.data(),
                               nullptr,
                               nullptr,
                               &recipientInfo};
        ZUL_DATA_BLOB content = BlobOf(datum);
        std::vector<CONTENT_PART> pieces;
        if (frame) {
            pieces.push_back({nullptr, frame->head.data(), static_cast<DWORD>(frame->head.size())});
            pieces.push_back(frame->value);
            pieces.push_back({nullptr, frame->tail.data(), static_cast<DWORD>(frame->tail.size())});
        } else {
            pieces.push_back({nullptr, content.pbData, content.cbData});
        }
        hr =
            parts->EncryptParts(&params, pieces.data(), static_cast<DWORD>(pieces.size()), &output);
        // What stopped the output says more than the provider's word for it.
        if (FAILED(output.Failure())) hr = output.Failure();
    }
    if (SUCCEEDED(hr)) hr = output.Finish();
    if (SUCCEEDED(hr)) hr = output.Commit();

    if (recipientInfo.pbData != nullptr) {
        provider->VqEncrFree(eZULDataBlob, reinterpret_cast<LPSTR>(&recipientInfo));
    }
    QVT_LOG_TRACE(kLogTag, "encryptQVTFile for %d recipients: 0x%x", static_cast<int>(blobs.size()),
                  static_cast<unsigned>(hr));
    // A write that failed shares its code with a value too large for a container (a file-size
    // limit says "file too large" too): what failed is told by where it failed.
    SetResultDescription(pVarResultDescription,
                         SUCCEEDED(hr)         ? ""
                         : output.FileFailed() ? "The file was not encrypted: the container "
                                                 "cannot be written."
                         : hr == ZEDIVAZ_E_TOO_LARGE
                             ? "The file was not encrypted: a container holds at most 4 GiB less "
                               "64 KiB."
                             : "The file was not encrypted.");
    return hr;
}

HRESULT CContainerCrypto::ApplyPolicy(IQVTFileMgmt* files, QVT_HANDLE file,
                                      std::vector<Recipient>& recipients, bool chosenByUser,
                                      CEncryptionSettings::Enveloping* enveloping, LONG* keyLength,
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
    // The rules' answer for some of the recipients under a cipher, and the rule's words when
    // they refuse.
    const auto askWith = [&](const std::vector<Recipient>& some, const std::string& cipher,
                             std::string* words) {
        settings_.DecideRecipients(some, chosenByUser, cipher);
        BSTR description = nullptr;
        const HRESULT answer =
            enforcement->IsEncryptAllowed(1, file, owner_, dispid::EncrCallback, &description);
        settings_.ForgetDecided();
        *words = com::BstrToUtf8(description);
        SysFreeString(description);
        return answer;
    };
    const auto ask = [&](const std::vector<Recipient>& some, std::string* words) {
        return askWith(some, enveloping->cipher, words);
    };
    std::string rule;
    hr = ask(recipients, &rule);
    if (SUCCEEDED(hr)) {
        // The details policy enforcement was answered with, after the policy's own.
        if (const auto& answered = settings_.AnsweredDetails(); answered) {
            if (!answered->recipients.empty()) recipients = answered->recipients;
            if (!answered->cipher.empty()) enveloping->cipher = answered->cipher;
            if (!answered->provider.empty() && answered->provider != enveloping->provider) {
                enveloping->provider = answered->provider;
                enveloping->providerType = answered->providerType;
                enveloping->token = answered->provider == kSoftTokenProviderName;
            }
            *keyLength = answered->keyLength;
        }
        return S_OK;
    }
    // Policy enforcement's words when a rule gives none of its own.
    if (rule.empty() || rule == "To be implemented")
        rule = "the policy's encryption rules refuse it";
    // A refusal that the cipher alone explains (another cipher that every family envelopes
    // with passes for the same recipients) names the cipher, not a recipient.
    const std::vector<CipherChoice> ciphers = CipherChoices(enveloping->cipher);
    for (const CipherChoice& other : ciphers) {
        std::string words;
        if (other.oid == enveloping->cipher || FAILED(askWith(recipients, other.oid, &words))) {
            continue;
        }
        const auto chosen =
            std::find_if(ciphers.begin(), ciphers.end(),
                         [&](const CipherChoice& c) { return c.oid == enveloping->cipher; });
        *refusal = "The container's policy does not allow this encryption with the cipher " +
                   (chosen != ciphers.end() ? chosen->name : enveloping->cipher) + ": " + rule;
        return hr;
    }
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
    // The encrypted content is written out into a file of its own, a piece at a time, and the
    // datum decrypted straight into the output's working file, framed by the rest of the
    // container: the plaintext is written once, there, and nowhere else.
    std::string encryptedFile;
    bool ciphertextNotWritten = false;
    if (SUCCEEDED(hr)) {
        hr = container.Read(container.Datum(), QVTDATUM_VALUE_FILE, &encryptedFile);
        // The container object says a write of its own that failed as the system's error.
        ciphertextNotWritten = HRESULT_FACILITY(hr) == FACILITY_WIN32;
    }
    if (!encryptedFile.empty() && encryptedFile.back() == '\0') encryptedFile.pop_back();
    if (!encryptedFile.empty()) encryptedFile = win::MapPath(encryptedFile.c_str());
    CONTENT_PART encrypted{encryptedFile.c_str()};
    if (SUCCEEDED(hr)) {
        struct stat info {};
        if (::stat(encryptedFile.c_str(), &info) != 0) {
            hr = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        } else if (static_cast<uint64_t>(info.st_size) > kMaxValueBytes + 0xFFFF) {
            hr = ZEDIVAZ_E_TOO_LARGE;
        } else {
            encrypted.cbData = static_cast<DWORD>(info.st_size);
        }
    }
    std::string recipientInfo;
    if (SUCCEEDED(hr)) hr = FindRecipientInfo(container, &recipientInfo);
    // The output's frame: a second reading of the container, whose datum a stand-in replaces,
    // encoded once; the decrypted datum takes the stand-in's place.
    Container framing;
    std::string framed;
    std::string standIn;
    if (SUCCEEDED(hr)) hr = framing.Open(szInFileName);
    if (SUCCEEDED(hr)) {
        Marker marker = NewMarker();
        QVT_HANDLE datum = 0;
        hr = framing.Create(QVTOBJ_DATUM, &datum);
        if (SUCCEEDED(hr)) {
            hr = framing.Files()->SetQVTObjectValues(datum, QVTDATUM_VALUE_BYTES, marker.data(),
                                                     static_cast<DWORD>(marker.size()));
        }
        if (SUCCEEDED(hr)) hr = framing.Encode(QVTOBJ_DATUM, datum, &standIn);
        if (SUCCEEDED(hr)) hr = framing.ReplaceDatum(datum);
        if (SUCCEEDED(hr)) hr = framing.Encode(QVTOBJ_FILE, framing.File(), &framed);
    }
    size_t standInAt = 0;
    if (SUCCEEDED(hr) && !FindMarker(BytesOf(framed), BytesOf(standIn), &standInAt)) {
        hr = E_UNEXPECTED;
    }
    const auto frame = [&](uint64_t length, DerSplice* splice) {
        return SpliceDer(BytesOf(framed), standInAt, standIn.size(), length, splice) ? S_OK
                                                                                     : E_UNEXPECTED;
    };

    // The preset family's provider; the CryptoAPI family's falls back to the token family's.
    std::vector<CLSID> families;
    if (settings_.Framework() != kTokenFamily) families.push_back(CLSID_VqDecrypt);
    families.push_back(CLSID_KQDecrypt);
    ZUL_DATA_BLOB recipients = BlobOf(recipientInfo);
    const std::string target = win::MapPath(szOutFileName);
    // A working file of the caller's (a layer that a verification peels off beside the
    // container) is scratch: it is moved into place or removed, never needed after a crash.
    const win::Durability durability = win::WorkingFile::UserFileOf(target) != target
                                           ? win::Durability::Scratch
                                           : win::Durability::Durable;
    std::optional<FramedOutput> output;
    if (SUCCEEDED(hr)) {
        HRESULT decrypted = E_FAIL;
        // A family that found the user's key and then failed tells more than one without it.
        HRESULT telling = S_OK;
        for (const CLSID& family : families) {
            com::ComPtr<IVqDecryptParts> provider;
            decrypted = CoCreateInstance(family, nullptr, CLSCTX_INPROC_SERVER, IID_IVqDecryptParts,
                                         provider.OutVoid());
            if (FAILED(decrypted)) continue;
            // Each family writes afresh: what a failed one wrote goes with its output.
            output.emplace(target, frame, kDamagedContent, durability);
            DECR_OPN_PARAMS params{nullptr, nullptr, &recipients, nullptr, nullptr};
            decrypted = provider->DecryptParts(&params, &encrypted, &*output);
            // What stopped the output (a decrypted datum of another length than its own
            // header gives, a full disk) says more than the provider's word for it.
            if (FAILED(output->Failure())) decrypted = output->Failure();
            if (SUCCEEDED(decrypted)) break;
            // The user who cancelled the password prompt is not asked by another family.
            if (decrypted == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
                telling = S_OK;
                break;
            }
            const workbench::DecryptionFailure failure = workbench::DecryptionFailureOf(decrypted);
            if (telling == S_OK && failure != workbench::DecryptionFailure::None &&
                failure != workbench::DecryptionFailure::NotARecipient) {
                telling = decrypted;
            }
        }
        hr = SUCCEEDED(decrypted) || telling == S_OK ? decrypted : telling;
    }
    if (SUCCEEDED(hr)) hr = output->Finish();
    // The new container is checked before it replaces anything: the decrypted datum must be
    // one the container object reads.
    if (SUCCEEDED(hr)) {
        Container check;
        hr = check.Open(output->NewFile().c_str());
    }
    if (SUCCEEDED(hr)) hr = output->Commit();
    const bool outputFailed = (output && output->FileFailed()) || ciphertextNotWritten;
    output.reset();
    if (!encryptedFile.empty()) ::unlink(encryptedFile.c_str());
    QVT_LOG_TRACE(kLogTag, "decryptQVTFile: 0x%x", static_cast<unsigned>(hr));
    SetResultDescription(pVarResultDescription,
                         SUCCEEDED(hr)  ? ""
                         : outputFailed ? "The file was not decrypted: its data cannot be written "
                                          "out."
                                        : "The file was not decrypted.");
    return hr;
}

}  // namespace qvt::zedivaz
