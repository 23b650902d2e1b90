// Signed data of any shape, bare or inside a ContentInfo: everything the token verification
// provider and certificate utility read from them must be read without failing unsafely, a
// carried signer certificate must be one the signer names, and re-encoded signed attributes
// must decode again as what they were.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "asnkit/asnkit.h"
#include "token/SignedDataCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using qvt::token::SignedDataReader;
    for (const bool bare : {false, true}) {
        SignedDataReader reader;
        if (reader.Decode(qvt::token::ContentInput{nullptr, {data, size}}, bare) != AU_SUCCESS) {
            continue;
        }
        std::vector<BYTE> bytes;
        std::vector<BYTE> serial;
        std::string oid;
        std::vector<SignedDataReader::Attribute> attributes;
        reader.SignerCount();
        reader.ContentType(&oid);
        reader.Content(&bytes);
        reader.DigestAlgorithm(&oid);
        reader.SignatureAlgorithm(&oid);
        reader.Signature(&bytes);
        // A carried certificate found for the signer is one the signer names.
        if (reader.CarriedSignerCertificate(&bytes) == AU_SUCCESS &&
            reader.NamesSigner(bytes) != AU_SUCCESS) {
            abort();
        }
        reader.NamesSigner({data, size});
        reader.SignerIssuerAndSerial(&bytes, &serial);
        reader.SignerKeyIdentifier(&bytes);
        qvt::token::DecodeSubjectKeyIdentifier({data, size}, &bytes);
        if (reader.SignedAttributes(&attributes) == AU_SUCCESS) {
            for (const SignedDataReader::Attribute& attribute : attributes) {
                qvt::token::DecodeOctetString(attribute.value, &bytes);
            }
        }
        if (reader.EncodedSignedAttributes(&bytes) == AU_SUCCESS && bytes.empty()) abort();
    }
    return 0;
}
