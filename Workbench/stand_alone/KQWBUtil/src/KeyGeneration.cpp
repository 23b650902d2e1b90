// GenKey and GenCert of KQWBUtil. GenKey: an RSA key pair made with Crypto++, public
// exponent 17, written as PKCS #1 (RFC 8017 §A.1.1 RSAPublicKey, §A.1.2 RSAPrivateKey). The
// generator is Crypto++'s pool seeded from the system's cryptographic random source, with the
// caller's seed text mixed in; the private key's encoding is wiped once it is copied out.
// GenCert: a certificate of such a public key signed by such a private key
// (CertificateBuilder.h).
#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "CertificateBuilder.h"
#include "Codes.h"
#include "KQWBUtil.h"
#include "log/QvtLog.h"
#include "win/guard.h"
#include "win/secret.h"
#include "workbench/WBUtilCommon.h"

namespace kqwbutil {
namespace {

constexpr long kPublicExponent = 17;
constexpr long kMinimumKeyLength = 512;

// The bytes a Crypto++ queue holds, in cleansing memory.
qvt::win::SecretBytes Drain(CryptoPP::ByteQueue& queue) {
    qvt::win::SecretBytes bytes(static_cast<size_t>(queue.MaxRetrievable()));
    queue.Get(bytes.data(), bytes.size());
    return bytes;
}

}  // namespace

STDMETHODIMP CKQWBUtil::GenKey(ZUL_DATA_BLOB* publicKey, ZUL_DATA_BLOB* privateKey,
                               LPCWSTR lpszSeed, LONG keyLength) {
    return Run(__func__, [&]() -> HRESULT {
        // The seed is an 8-bit text, whatever the interface's type says.
        const char* seed = reinterpret_cast<const char*>(lpszSeed);
        if (seed == nullptr || keyLength < kMinimumKeyLength || publicKey == nullptr ||
            privateKey == nullptr) {
            QVT_LOG_ERROR(kLogTag, "Invalid input parameters");
            return KQWB_E_INVALID_PARAMETER;
        }
        CryptoPP::AutoSeededRandomPool random;
        random.IncorporateEntropy(reinterpret_cast<const CryptoPP::byte*>(seed), std::strlen(seed));
        CryptoPP::InvertibleRSAFunction key;
        key.Initialize(random, static_cast<unsigned int>(keyLength),
                       CryptoPP::Integer(kPublicExponent));

        CryptoPP::ByteQueue privateQueue;
        key.DEREncodePrivateKey(privateQueue);
        CryptoPP::ByteQueue publicQueue;
        key.DEREncodePublicKey(publicQueue);
        const qvt::win::SecretBytes privateDer = Drain(privateQueue);
        const qvt::win::SecretBytes publicDer = Drain(publicQueue);
        if (privateDer.empty() || publicDer.empty()) {
            QVT_LOG_ERROR(kLogTag, " Error in creating private/public key pair");
            return KQWB_E_KEY_PAIR;
        }
        if (!qvt::workbench::CopyBlob(publicDer.view(), *publicKey)) return KQWB_E_NO_MEMORY;
        if (!qvt::workbench::CopyBlob(privateDer.view(), *privateKey)) {
            qvt::workbench::ReleaseBlobBytes(*publicKey);
            return KQWB_E_NO_MEMORY;
        }
        return S_OK;
    });
}

STDMETHODIMP CKQWBUtil::GenCert(ZUL_DATA_BLOB* certblob, nameinfo* subjectNameInfo,
                                ZUL_DATA_BLOB* publicKey, nameinfo* issuerNameInfo,
                                ZUL_DATA_BLOB* issuerPrivateKey) {
    return Run(__func__, [&]() -> HRESULT {
        if (publicKey == nullptr || publicKey->pbData == nullptr || issuerPrivateKey == nullptr ||
            issuerPrivateKey->pbData == nullptr || subjectNameInfo == nullptr ||
            certblob == nullptr) {
            QVT_LOG_ERROR(kLogTag, " Invalid input parameter");
            return KQWB_E_INVALID_PARAMETER;
        }
        const std::vector<BYTE> serialNumber = NewSerialNumber();
        CertificateContents contents;
        contents.subject = subjectNameInfo;
        contents.issuer = issuerNameInfo;
        contents.publicKey = {publicKey->pbData, publicKey->cbData};
        contents.serialNumber = serialNumber;
        FixedValidity(&contents.notBefore, &contents.notAfter);

        std::vector<BYTE> toBeSigned;
        HRESULT hr = EncodeToBeSigned(contents, &toBeSigned);
        if (FAILED(hr)) {
            QVT_LOG_ERROR(kLogTag, " GenTobeSignedCertBlob failed. hr = %x",
                          static_cast<unsigned>(hr));
            return hr;
        }
        std::vector<BYTE> signature;
        hr = SignSha1Rsa(toBeSigned, {issuerPrivateKey->pbData, issuerPrivateKey->cbData},
                         &signature);
        if (FAILED(hr)) return hr;
        std::vector<BYTE> certificate;
        hr = EncodeCertificate(contents, signature, &certificate);
        if (FAILED(hr)) return hr;
        return qvt::workbench::CopyBlob(certificate, *certblob) ? S_OK : KQWB_E_NO_MEMORY;
    });
}

}  // namespace kqwbutil
