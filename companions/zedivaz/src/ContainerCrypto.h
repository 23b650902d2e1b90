// The file members of the encryption control: encryptQVTFile envelopes the datum of a
// container file (with a data file as its value when one is named) for the preset
// recipients, and decryptQVTFile opens such a container into a new one whose datum is the
// decrypted datum again.
//
// The container is read and written through the container file object; the enveloping is
// done by the encryption and decryption providers of the preset family (the token family
// when the framework is 1, else the CryptoAPI family, whose decryption falls back to the
// token family). Without preset recipients the settings ask the user for them (or reuse
// the batch's choice), and without a preset provider the token family envelopes for them;
// a cancelled choice writes nothing.
// The encrypted datum holds the encrypted content as its value and one operation list with
// the recipient information, the two halves of CMS EnvelopedData. Files are replaced whole:
// a failure leaves them as they were.
//
// A container under a policy is encrypted only when the policy's encryption rules allow it for
// the recipients decided on: encryptQVTFile asks policy enforcement (IsEncryptAllowed, with
// this control answering the details for exactly those recipients, provider and cipher)
// before it writes anything. A refusal names the recipient the rules refuse (the first that
// the rules refuse alone, when one is) and the rule's text, and leaves the file as it was.
// The details this control answered last are the ones enveloped with: policy enforcement
// calls back once more after the rules allowed the encryption, with the details as they left
// them. So the recipients, provider, cipher and key length the policy enforces (by pure
// enforcement, before the first call, or by a conditional that holds, after it) join or
// replace the decided ones.
#pragma once

#include <string>
#include <vector>

#include "EncryptionSettings.h"
#include "com/dispatch.h"
#include "qvtff/QVTFF.h"
#include "win/types.h"

namespace qvt::zedivaz {

class CContainerCrypto {
public:
    // `owner` is the control's dispatch interface, which answers policy enforcement's
    // request for the encryption details (not counted: the control owns this object).
    CContainerCrypto(CEncryptionSettings& settings, IDispatch* owner)
        : settings_(settings), owner_(owner) {}

    LONG encryptQVTFile(LPCSTR szQVTFileName, LPCSTR szDataFileName,
                        VARIANT* pVarResultDescription);
    LONG decryptQVTFile(LPCSTR szInFileName, LPCSTR szOutFileName, VARIANT* pVarResultDescription);

private:
    // S_OK when the container `file` has no policy or its encryption rules allow the
    // encryption for `recipients`; otherwise the refusal, with its words in `refusal`. When
    // they allow it, what the policy enforces is taken: the recipients it adds join
    // `recipients`, and its provider, cipher and key length replace those of `enveloping` and
    // `keyLength`.
    HRESULT ApplyPolicy(IQVTFileMgmt* files, QVT_HANDLE file, std::vector<Recipient>& recipients,
                        bool chosenByUser, CEncryptionSettings::Enveloping* enveloping,
                        LONG* keyLength, std::string* refusal);

    CEncryptionSettings& settings_;
    IDispatch* owner_;
};

}  // namespace qvt::zedivaz
