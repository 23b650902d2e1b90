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
// These members do not go through policy enforcement, so the container's policy is not
// evaluated here: enforcement names datums by handles of its own container object, which
// no caller can reach. Hosts that need the policy applied encrypt through enforcement
// (IQVTPolEnf::Encrypt), which asks this control for the details.
#pragma once

#include "EncryptionSettings.h"
#include "win/types.h"

namespace qvt::zedivaz {

class CContainerCrypto {
public:
    explicit CContainerCrypto(CEncryptionSettings& settings) : settings_(settings) {}

    LONG encryptQVTFile(LPCSTR szQVTFileName, LPCSTR szDataFileName,
                        VARIANT* pVarResultDescription);
    LONG decryptQVTFile(LPCSTR szInFileName, LPCSTR szOutFileName, VARIANT* pVarResultDescription);

private:
    CEncryptionSettings& settings_;
};

}  // namespace qvt::zedivaz
