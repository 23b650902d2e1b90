#include "pfx.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "EidFile.h"
#include "com/runtime.h"
#include "log/QvtLog.h"
#include "win/strings.h"

namespace vqeid {
namespace {

constexpr char kLogTag[] = "vqeid";

std::string TextOf(const char* text) { return text == nullptr ? std::string() : std::string(text); }

// friendlyName is written as a BMPString of UCS-2 big-endian code units (RFC 7292 §4.2,
// PKCS #9 §5.5.1). Earlier credentials carry the name's single-byte characters followed by
// one zero byte in the BMPString instead; that form is recognised by its one zero byte at the
// end (UCS-2 of any Latin text has a zero byte in every code unit).
Bytes FriendlyNameContents(const std::string& name) {
    const std::u16string units = qvt::win::Utf8ToUtf16(name);
    Bytes bytes;
    bytes.reserve(2 * units.size());
    for (const char16_t unit : units) {
        bytes.push_back(static_cast<unsigned char>(unit >> 8));
        bytes.push_back(static_cast<unsigned char>(unit & 0xff));
    }
    return bytes;
}

std::string FriendlyNameText(const Bytes& octets) {
    const auto zeros = std::count(octets.begin(), octets.end(), 0);
    const bool singleByte = !octets.empty() && octets.back() == 0 && zeros == 1;
    if (singleByte || octets.size() % 2 != 0) {
        const auto end = std::find(octets.begin(), octets.end(), 0);
        return std::string(octets.begin(), end);
    }
    std::u16string units;
    for (size_t i = 0; i + 1 < octets.size(); i += 2) {
        const char16_t unit = static_cast<char16_t>((octets[i] << 8) | octets[i + 1]);
        if (unit == 0) break;
        units.push_back(unit);
    }
    return qvt::win::Utf16ToUtf8(units);
}

// localKeyId: the identifier's characters and one zero byte; read back up to the first zero.
Bytes LocalKeyIdContents(const std::string& id) {
    Bytes bytes(id.begin(), id.end());
    bytes.push_back(0);
    return bytes;
}

std::string LocalKeyIdText(const Bytes& octets) {
    return std::string(octets.begin(), std::find(octets.begin(), octets.end(), 0));
}

// Whether the bytes are one DER SEQUENCE that fills them and begins with an INTEGER, as a
// PrivateKeyInfo (RFC 5208 §5) does: the plaintext of a shrouded key bag (RFC 7292 §4.2.2).
bool IsPrivateKeyInfo(std::span<const uint8_t> der) {
    if (der.size() < 4 || der[0] != 0x30 || ElementSize(der, 0) != der.size()) return false;
    const auto contents = ContentsOf(der);
    return contents && contents->first < contents->second && der[contents->first] == 0x02;
}

// Whether the library writes a bag for elements of the type (CRL and safe-contents bags are
// only ever read).
bool Writable(uint32_t type) {
    return type <= EID_COUNTER_SIGNATURE && type != EID_CRL && type != EID_SAFE_CONTENTS;
}

// A blob the caller frees with VQEID_FreeElementData.
eid_data_blob* NewBlob(std::span<const unsigned char> bytes) {
    auto* blob = static_cast<eid_data_blob*>(std::malloc(sizeof(eid_data_blob)));
    if (blob == nullptr) return nullptr;
    blob->cbData = static_cast<uint32_t>(bytes.size());
    blob->pbData = static_cast<unsigned char*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
    if (blob->pbData == nullptr) {
        std::free(blob);
        return nullptr;
    }
    if (!bytes.empty()) std::memcpy(blob->pbData, bytes.data(), bytes.size());
    return blob;
}

}  // namespace

pfx::pfx(const char16_t* password, const char* outputFile) : password_(password) {
    comInitialised_ = SUCCEEDED(CoInitialize(nullptr));
    SetOutputFile(outputFile);
}

pfx::~pfx() {
    if (comInitialised_) CoUninitialize();
}

EID_RESULT pfx::Open(std::span<const unsigned char> bytes) {
    if (bytes.empty()) return EID_E_NO_CREDENTIAL;
    PfxFrame frame;
    const EID_RESULT result = DecodePfx(bytes, &frame);
    if (result != EID_S_OK) return result;
    encodedPfxData_.assign(bytes.begin(), bytes.end());
    fileAuthSafe_ = std::move(frame.authSafe);
    fileMac_ = std::move(frame.mac);
    macPresent_ = fileMac_.has_value();
    authenticatedSafe_.clear();
    for (Bytes& der : frame.contents) authenticatedSafe_.push_back(Content{std::move(der)});
    decoded_ = true;
    return EID_S_OK;
}

EID_RESULT pfx::VerifyPFXData() {
    if (!decoded_) return EID_E_NO_CREDENTIAL;
    if (!fileMac_) {
        QVT_LOG_ERROR(kLogTag, "VerifyPFXData: the file has no MacData");
        return EID_E_NO_MAC;
    }
    if (fileMac_->algorithm != kSha1) {
        QVT_LOG_ERROR(kLogTag, "VerifyPFXData: MAC digest %s", fileMac_->algorithm.c_str());
        return EID_E_MAC_ALGORITHM;
    }
    return CheckMac(*fileMac_);
}

EID_RESULT pfx::CheckMac(const MacInfo& mac) {
    const auto matches = [&](const PasswordBlob& password) {
        Bytes computed;
        const HRESULT hr = ComputeMac(password, mac.salt, mac.iterations, fileAuthSafe_, &computed);
        return SUCCEEDED(hr) && computed.size() == mac.digest.size() &&
               qvt::win::ConstantTimeEqual(computed.data(), mac.digest.data(), computed.size());
    };
    bool same = matches(password_);
    if (!same) {
        // An empty password in the encoding the file's writer chose.
        if (std::optional<PasswordBlob> other = password_.OtherEmptyForm(); other) {
            same = matches(*other);
            if (same) password_ = std::move(*other);
        }
    }
    if (!same) {
        QVT_LOG_ERROR(kLogTag, "CheckMac: the MAC does not match");
        return EID_E_WRONG_PASSWORD;
    }
    macVerified_ = true;
    return EID_S_OK;
}

EID_RESULT pfx::Decrypt(const PbeData& sealed, qvt::win::SecretBytes* plain) {
    EID_RESULT result = DecryptWithPassword(password_, sealed, plain);
    if (result != EID_E_DECRYPTION) return result;
    std::optional<PasswordBlob> other = password_.OtherEmptyForm();
    if (!other) return result;
    result = DecryptWithPassword(*other, sealed, plain);
    if (result == EID_S_OK) password_ = std::move(*other);
    return result;
}

pfx::Element* pfx::LiveElement(uint32_t type) {
    for (Element& element : elements_) {
        if (element.live && element.type == type) return &element;
    }
    return nullptr;
}

EID_RESULT pfx::AppendElement(Element element) {
    if (elements_.size() >= kMaxElements) {
        QVT_LOG_ERROR(kLogTag, "the element table is full");
        return EID_E_MEMORY;
    }
    elements_.push_back(std::move(element));
    return EID_S_OK;
}

EID_RESULT pfx::GetAllElementsFromAuthSafe() {
    walked_ = true;
    if (authenticatedSafe_.empty()) {
        QVT_LOG_ERROR(kLogTag, "GetElementsFromAuthSafe: the AuthenticatedSafe is empty");
        return EID_E_EMPTY_AUTHSAFE;
    }
    bool anyUnread = false;
    for (Content& content : authenticatedSafe_) {
        if (content.state != Content::State::Unread) continue;
        bool unread = false;
        const EID_RESULT result = RetrieveElementFromSafeContent(content, &unread);
        if (result != EID_S_OK) return result;
        anyUnread = anyUnread || unread;
    }
    encryptedUnread_ = anyUnread;
    elementsRead_ = !anyUnread;
    return EID_S_OK;
}

EID_RESULT pfx::RetrieveElementFromSafeContent(Content& content, bool* unread) {
    SafeContent safe;
    EID_RESULT result = DecodeContentInfo(content.der, &safe);
    if (result != EID_S_OK) return result;
    if (safe.kind == SafeContent::Kind::Other) {
        // Neither data nor encryptedData: no element, written back as it is.
        content.state = Content::State::Kept;
        return EID_S_OK;
    }
    const bool encrypted = safe.kind == SafeContent::Kind::Encrypted;
    qvt::win::SecretBytes plain;
    if (encrypted) {
        result = Decrypt(safe.sealed, &plain);
        if (result == EID_E_DECRYPTION) {
            // Not this password's (or no password was given): the content stays as it is
            // and the walk goes on, so what is readable without the password is read.
            *unread = true;
            return EID_S_OK;
        }
        if (result != EID_S_OK) return result;
    } else {
        plain.assign(safe.octets.data(), safe.octets.size());
    }
    SafeContentsReader reader;
    result = reader.Decode(plain.view());
    if (result == EID_E_DECODE && encrypted) {
        // Decrypted with a password that the provider did not reject, but not this one.
        *unread = true;
        return EID_S_OK;
    }
    if (result != EID_S_OK) return result;

    // The first bag that is not a certificate or that carries a localKeyId; else the last.
    BagData bag;
    for (size_t i = 0; i < reader.Size(); ++i) {
        bag = BagData{};
        result = reader.ReadBag(i, &bag);
        if (result != EID_S_OK) return result;
        if (!bag.certificate || bag.localKeyId) break;
    }
    if (bag.shrouded) {
        result = Decrypt(*bag.shrouded, &bag.bytes);
        // A wrong key passes the padding check now and then (CBC padding is all that
        // decryption checks): what comes out must also be a PrivateKeyInfo.
        if (result == EID_E_DECRYPTION ||
            (result == EID_S_OK && !IsPrivateKeyInfo(bag.bytes.view()))) {
            *unread = true;
            return EID_S_OK;
        }
        if (result != EID_S_OK) return result;
    }
    Element element;
    element.type = bag.type;
    element.localKeyId = bag.localKeyId ? LocalKeyIdText(*bag.localKeyId) : std::string();
    element.friendlyName = bag.friendlyName ? FriendlyNameText(*bag.friendlyName) : std::string();
    element.encrypted = encrypted;
    element.data = std::move(bag.bytes);
    element.original = content.der;
    // CRL and safe-contents bags, a second element of a type and contents beyond the table
    // make no element; their contents are written back as they are.
    if (!bag.hasData || LiveElement(element.type) != nullptr ||
        AppendElement(std::move(element)) != EID_S_OK) {
        content.state = Content::State::Kept;
        return EID_S_OK;
    }
    QVT_LOG_TRACE(kLogTag, "element of type %u read", static_cast<unsigned>(bag.type));
    content.state = Content::State::Taken;
    return EID_S_OK;
}

EID_RESULT pfx::GetElementData(ElementDetails* details) {
    if (details->dwElementType > EID_COUNTER_SIGNATURE) return EID_E_INVALID_ELEMENT;
    if (!decoded_) return EID_E_NO_CREDENTIAL;
    if (!elementsRead_) {
        const EID_RESULT result = GetAllElementsFromAuthSafe();
        if (result != EID_S_OK) return result;
    }
    const Element* element = LiveElement(details->dwElementType);
    if (element == nullptr) {
        // It may be in what the password did not open.
        return encryptedUnread_ ? EID_E_DECRYPTION : EID_E_ELEMENT_NOT_FOUND;
    }
    eid_data_blob* blob = NewBlob(element->data.view());
    if (blob == nullptr) return EID_E_MEMORY;
    details->bEncrypted = element->encrypted ? 1 : 0;
    details->pData = blob;
    return EID_S_OK;
}

EID_RESULT pfx::AddElement(const ElementDetails& details) {
    // Only types whose bags the library writes; an element needs bytes.
    const uint32_t type = details.dwElementType;
    if (!Writable(type) || details.pData == nullptr || details.pData->cbData == 0 ||
        details.pData->pbData == nullptr) {
        return EID_E_INVALID_ELEMENT;
    }
    if (LiveElement(type) != nullptr) return EID_E_ELEMENT_PRESENT;
    Element element;
    element.type = type;
    element.localKeyId = TextOf(details.szLocalKeyId);
    element.friendlyName = TextOf(details.szFriendlyName);
    element.encrypted = details.bEncrypted != 0;
    element.data.assign(details.pData->pbData, details.pData->cbData);
    QVT_LOG_TRACE(kLogTag, "adding element of type %u named \"%s\"", static_cast<unsigned>(type),
                  element.friendlyName.c_str());
    return AppendElement(std::move(element));
}

EID_RESULT pfx::DeleteElement(uint32_t type) {
    Element* element = LiveElement(type);
    if (element == nullptr) return EID_E_ELEMENT_NOT_FOUND;
    element->live = false;
    return EID_S_OK;
}

EID_RESULT pfx::UpdateElement(uint32_t oldType, const ElementDetails& details) {
    // A type the file format has no bag for would be written under a valid MAC and make
    // the whole credential unreadable.
    if (!Writable(details.dwElementType)) return EID_E_INVALID_ELEMENT;
    Element* old = LiveElement(oldType);
    if (old == nullptr) return EID_E_ELEMENT_NOT_FOUND;
    if (elements_.size() >= kMaxElements) return EID_E_MEMORY;
    old->live = false;
    Element element;
    element.type = details.dwElementType;
    element.localKeyId = TextOf(details.szLocalKeyId);
    element.friendlyName = TextOf(details.szFriendlyName);
    element.encrypted = details.bEncrypted != 0;
    if (details.pData != nullptr && details.pData->pbData != nullptr) {
        element.data.assign(details.pData->pbData, details.pData->cbData);
    }
    return AppendElement(std::move(element));
}

void pfx::SetPassword(const char16_t* password) {
    password_ = PasswordBlob(password);
    elements_.clear();
    // The contents turned into elements are read again (with the new password) rather than
    // lost with the table.
    for (Content& content : authenticatedSafe_) content.state = Content::State::Unread;
    elementsRead_ = false;
    walked_ = false;
    encryptedUnread_ = false;
    macVerified_ = false;
}

void pfx::SetOutputFile(const char* name) {
    if (name != nullptr && *name != '\0') outputFile_ = name;
}

bool pfx::EncryptedDataPresent() {
    // Asked before any element was read: read what the password opens first.
    if (decoded_ && !walked_) GetAllElementsFromAuthSafe();
    if (encryptedUnread_) return true;
    return std::any_of(elements_.begin(), elements_.end(), [](const Element& element) {
        return element.live && element.type == EID_SHROUDED_KEY;
    });
}

EID_RESULT pfx::GenerateSafeContent(const Element& element, Bytes* contentInfo) const {
    // GenerateSafeBag
    Bytes shroudedKey;
    std::span<const unsigned char> value = element.data.view();
    if (element.type == EID_SHROUDED_KEY) {
        PbeData sealed;
        EID_RESULT result = EncryptWithPassword(password_, kPbeSha1TripleDes, value, &sealed);
        if (result == EID_S_OK) result = EncodeShroudedKey(sealed, &shroudedKey);
        if (result != EID_S_OK) return result;
        value = shroudedKey;
    }
    BagOut bag{element.type, value, FriendlyNameContents(element.friendlyName),
               LocalKeyIdContents(element.localKeyId)};
    Bytes safeContents;
    EID_RESULT result = EncodeSafeContents(bag, &safeContents);
    // AddSafeContent2AuthSafe
    if (result == EID_S_OK && element.encrypted) {
        PbeData sealed;
        result = EncryptWithPassword(password_, kPbeSha1Rc2_40, safeContents, &sealed);
        if (result == EID_S_OK) result = EncodeEncryptedContent(sealed, contentInfo);
    } else if (result == EID_S_OK) {
        result = EncodeDataContent(safeContents, contentInfo);
    }
    // A key bag holds the private key in the clear.
    qvt::win::CleanseMemory(safeContents.data(), safeContents.size());
    return result;
}

EID_RESULT pfx::GetPFXData(Bytes* der) {
    // A credential opened without its MAC checked is rewritten under a new MAC only with the
    // password its MAC was made with: else the new MAC would vouch, under another password,
    // for contents encrypted under the old one.
    const bool newMac = !retainOldMac_ && macFlag_ == 1;
    if (newMac && fileMac_ && !macVerified_) {
        const EID_RESULT result = VerifyPFXData();
        if (result != EID_S_OK) return result;
    }

    // GenerateSafeContentsList: contents not turned into elements keep their places; live
    // elements fill the places of taken contents in table order, then follow at the end.
    std::vector<std::optional<Bytes>> places;
    for (const Content& content : authenticatedSafe_) {
        places.push_back(content.state == Content::State::Taken
                             ? std::nullopt
                             : std::optional<Bytes>(content.der));
    }
    size_t next = 0;
    for (const Element& element : elements_) {
        if (!element.live) continue;
        Bytes contentInfo;
        if (element.original) {
            contentInfo = *element.original;
        } else {
            const EID_RESULT result = GenerateSafeContent(element, &contentInfo);
            if (result != EID_S_OK) return result;
        }
        while (next < places.size() && places[next].has_value()) ++next;
        if (next < places.size()) {
            places[next] = std::move(contentInfo);
        } else {
            places.emplace_back(std::move(contentInfo));
        }
    }
    // CleanupAuthSafe
    std::vector<Bytes> contents;
    for (auto& place : places) {
        if (place) contents.push_back(std::move(*place));
    }
    Bytes authSafe;
    EID_RESULT result = EncodeAuthenticatedSafe(contents, &authSafe);
    if (result != EID_S_OK) return result;

    std::optional<MacInfo> mac;
    if (retainOldMac_) {
        mac = fileMac_;
    } else if (macFlag_ == 1) {  // GenerateMacData
        MacInfo made{kSha1, {}, GenerateSalt(kMacSaltSize), kIterations, {}};
        const HRESULT hr =
            ComputeMac(password_, made.salt, made.iterations, authSafe, &made.digest);
        if (FAILED(hr)) return hr;
        mac = std::move(made);
    }
    result = EncodePfx(authSafe, mac ? &*mac : nullptr, der);
    if (result != EID_S_OK) return result;
    macPresent_ = mac.has_value();
    return EID_S_OK;
}

EID_RESULT pfx::Write(eid_data_blob** blob) {
    if (outputFile_.empty() && blob == nullptr) return EID_E_NO_OUTPUT;
    Bytes der;
    EID_RESULT result = GetPFXData(&der);
    if (result != EID_S_OK) return result;
    if (!outputFile_.empty()) {
        result = WriteEIDFile(outputFile_, der);
        if (result != EID_S_OK) return result;
    } else {
        *blob = NewBlob(der);
        if (*blob == nullptr) return EID_E_MEMORY;
    }
    encodedPfxData_ = std::move(der);
    return EID_S_OK;
}

}  // namespace vqeid
