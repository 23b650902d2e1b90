// The credential container object: one credential file in memory, its element table and
// what it needs to write the file anew.
//
// Opening keeps the file's bytes and its decoded frame: the DER of each ContentInfo of the
// AuthenticatedSafe, in order, and the MacData. Elements are read lazily: the first element
// read turns every content it can into an element of the table. A content or shrouded key
// that the password does not open (or that needs one when none was given) stays as it is,
// byte for byte, counts as encrypted data present, and is tried again on the next read;
// the rest are read, so a credential's public elements are read without its password. Writing
// builds the AuthenticatedSafe from the contents not turned into elements, in their places,
// and one content per live element, and never changes the object, so writing twice gives
// the same elements. An element read from the file and not replaced is written back as the
// very bytes it was read from, so a credential's MAC over unchanged contents still holds
// after a rewrite (which is what checking a counter-signed credential relies on).
//
// The table has kMaxElements entries; deleted and replaced entries keep their place.
//
// Threading: one thread at a time; the object opens the component runtime's apartment of
// the thread that makes it and closes it when it goes, so it is freed on that thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "PasswordCrypto.h"
#include "PfxCodec.h"
#include "vqeid/vqeid.h"
#include "win/secret.h"

namespace vqeid {

class pfx {
public:
    static constexpr size_t kMaxElements = 15;

    // A new, empty credential, or the frame for Open.
    pfx(const char16_t* password, const char* outputFile);
    ~pfx();
    pfx(const pfx&) = delete;
    pfx& operator=(const pfx&) = delete;

    // Decodes a credential file's bytes (DoInitialPFXDecoding).
    EID_RESULT Open(std::span<const unsigned char> bytes);
    // Checks the file's MAC with the object's password (VerifyPFXData).
    EID_RESULT VerifyPFXData();

    // Fills bEncrypted and a new pData for the live element of the type.
    EID_RESULT GetElementData(ElementDetails* element);
    EID_RESULT AddElement(const ElementDetails& element);
    EID_RESULT DeleteElement(uint32_t type);
    EID_RESULT UpdateElement(uint32_t oldType, const ElementDetails& element);

    // Writes the credential (GetPFXData): into the output file when one is set, else as a new
    // blob through `blob`.
    EID_RESULT Write(eid_data_blob** blob);

    void SetPassword(const char16_t* password);
    void SetOutputFile(const char* name);
    void SetMacFlag(int32_t flag) { macFlag_ = flag; }
    void RetainOldMac(bool retain) { retainOldMac_ = retain; }
    void AttestPartialFile(int32_t flag) { partialFile_ = flag; }
    bool MacPresent() const { return macPresent_; }
    // Whether contents stay encrypted (unread with the password) or a shrouded key is
    // present; reads the elements first when none were read.
    bool EncryptedDataPresent();

private:
    struct Element {
        uint32_t type = 0;
        std::string localKeyId;
        std::string friendlyName;
        bool encrypted = false;
        qvt::win::SecretBytes data;
        bool live = true;
        // The ContentInfo it was read from, written back as it is.
        std::optional<Bytes> original;
    };
    // A ContentInfo of the file: not read yet (or not readable with the password), turned
    // into an element (its place is free when writing), or kept as it is (no element).
    struct Content {
        Bytes der;
        enum class State { Unread, Taken, Kept } state = State::Unread;
    };

    EID_RESULT GetAllElementsFromAuthSafe();
    EID_RESULT RetrieveElementFromSafeContent(Content& content, bool* unread);
    EID_RESULT CheckMac(const MacInfo& mac);
    // Decrypts with the password (an empty one in either encoding). EID_E_DECRYPTION when
    // the password does not open it.
    EID_RESULT Decrypt(const PbeData& sealed, qvt::win::SecretBytes* plain);
    EID_RESULT GenerateSafeContent(const Element& element, Bytes* contentInfo) const;
    EID_RESULT GetPFXData(Bytes* der);
    Element* LiveElement(uint32_t type);
    EID_RESULT AppendElement(Element element);

    bool comInitialised_ = false;
    PasswordBlob password_;
    std::string outputFile_;

    bool decoded_ = false;            // opened from bytes
    Bytes encodedPfxData_;            // the bytes read, then the bytes last written
    Bytes fileAuthSafe_;              // the DER of the AuthenticatedSafe as read
    std::optional<MacInfo> fileMac_;  // the MacData as read
    std::vector<Content> authenticatedSafe_;
    std::vector<Element> elements_;

    bool elementsRead_ = false;
    bool walked_ = false;  // the contents were walked once with the current password
    bool encryptedUnread_ = false;
    bool macVerified_ = false;  // the file's MAC matched the current password
    bool macPresent_ = false;
    int32_t macFlag_ = 1;
    bool retainOldMac_ = false;
    int32_t partialFile_ = 0;
};

}  // namespace vqeid
