/*
 * Signs content with CryptoAPI messages and looks up the certificate and key to sign with. The
 * three signing routines follow one path: check the request, open a message for the exact content
 * length, feed the content with the last update marked final, fetch the encoding and deliver it to
 * a file or a C-heap blob. A request without a signer leaves that path early for
 * SignWithoutSigner, which reports VQSIGN_E_NO_SIGNER even though it has made output. FindSigner
 * runs before all this, and the certificate and provider it opens must stay open until the signing
 * routine returns.
 */
#include "Signing.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SignErrors.h"
#include "Messages.h"
#include "asnkit/asnkit.h"
#include "log/QvtLog.h"
#include "mscapi/Common.h"
#include "signeddata/AttachedContent.h"
#include "signeddata/ContentFiles.h"
#include "signeddata/ContentParts.h"
#include "signeddata/ReadAhead.h"
#include "signeddata/SignedDataCodec.h"
#include "win/files.h"
#include "win/paths.h"
#include "win/strings.h"

namespace vqsign {
namespace {

using qvt::capi::MessageHandle;
using qvt::signeddata::ContentSource;
using qvt::signeddata::Encoding;

constexpr char kLogTag[] = "ZULSIGN Control";
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// Files are fed in chunks of this size; a file of this size or more that is to carry its
// content is signed detached and its content spliced back in.
constexpr DWORD kFileChunk = 0x40000;

// The message's signer and certificates, pointing into the request.
struct EncodeInfo {
    // The braces zero all three structures, so a field that FillEncodeInfo leaves alone, such as
    // the certificate count, reads as none.
    CMSG_SIGNER_ENCODE_INFO signer{};
    CERT_BLOB certificate{};
    CMSG_SIGNED_ENCODE_INFO message{};
};

// Checks what would otherwise reach CryptoAPI unseen: a count without its array, or a certificate
// choice other than the two supported here. It runs first in each signing routine, before a file
// is opened or output is made.
HRESULT CheckAttributes(const SignRequest& request) {
    if (request.authAttrCount != 0 && request.authAttrs == nullptr) {
        QVT_LOG_ERROR(kLogTag, "Bad Param : %lu Auth attrs expected",
                      static_cast<unsigned long>(request.authAttrCount));
        return VQSIGN_E_INVALIDARG;
    }
    if (request.unauthAttrCount != 0 && request.unauthAttrs == nullptr) {
        QVT_LOG_ERROR(kLogTag, "Bad Param : %lu UnAuth attrs expected",
                      static_cast<unsigned long>(request.unauthAttrCount));
        return VQSIGN_E_INVALIDARG;
    }
    if (request.certsToInclude != ADD_NO_CERTS && request.certsToInclude != ADD_USER_CERT) {
        return VQSIGN_E_INVALIDARG;
    }
    return S_OK;
}

// Links the structures by address: `message` points to `signer` and perhaps `certificate` inside
// the same EncodeInfo, and these point on into the request. The EncodeInfo must therefore not be
// copied or moved after this call, and both it and the request must outlive the opening of the
// message.
void FillEncodeInfo(const SignRequest& request, DWORD keySpec, EncodeInfo* info) {
    info->signer.cbSize = sizeof info->signer;
    info->signer.pCertInfo = request.signer->pCertInfo;
    info->signer.hCryptProv = request.provider;
    info->signer.dwKeySpec = keySpec;
    info->signer.HashAlgorithm.pszObjId = const_cast<LPSTR>(request.hashOid);
    info->signer.cAuthAttr = request.authAttrCount;
    info->signer.rgAuthAttr = request.authAttrs;
    info->signer.cUnauthAttr = request.unauthAttrCount;
    info->signer.rgUnauthAttr = request.unauthAttrs;
    info->message.cbSize = sizeof info->message;
    info->message.cSigners = 1;
    info->message.rgSigners = &info->signer;
    // With ADD_NO_CERTS the certificate count stays 0 and the signature holds no certificate, so
    // whoever verifies it must get the certificate elsewhere.
    if (request.certsToInclude == ADD_USER_CERT) {
        info->certificate = {request.signer->cbCertEncoded, request.signer->pbCertEncoded};
        info->message.cCertEncoded = 1;
        info->message.rgCertEncoded = &info->certificate;
    }
}

// Whether the provider's key pair `keySpec` is the one the certificate names. A key that is
// not would make signatures that no one can verify with the certificate. Only an RSA key
// the provider hands out and the certificate's RSA key are compared (the RSAPublicKey
// encodings, which DER makes unique); anything else cannot be judged here and passes.
bool KeyMatchesCertificate(HCRYPTPROV provider, DWORD keySpec, const CERT_INFO& certificate) {
    constexpr char kRsa[] = "1.2.840.113549.1.1.1";
    const CERT_PUBLIC_KEY_INFO& named = certificate.SubjectPublicKeyInfo;
    // The request carries the provider as a plain handle, so zero is ruled out before it is used.
    // A certificate with a key of another algorithm passes without the provider being asked.
    if (provider == 0 || named.Algorithm.pszObjId == nullptr ||
        std::strcmp(named.Algorithm.pszObjId, kRsa) != 0) {
        return true;
    }
    DWORD size = 0;
    if (!CryptExportPublicKeyInfo(provider, keySpec, X509_ASN_ENCODING, nullptr, &size) ||
        size == 0) {
        return true;
    }
    // The exported structure and the data its pointers refer to share this one block, so `held` is
    // valid only as long as `block` lives.
    std::vector<BYTE> block(size);
    auto* held = reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(block.data());
    if (!CryptExportPublicKeyInfo(provider, keySpec, X509_ASN_ENCODING, held, &size) ||
        held->Algorithm.pszObjId == nullptr || std::strcmp(held->Algorithm.pszObjId, kRsa) != 0) {
        return true;
    }
    // The lengths must be compared first: std::equal takes its length from the exported key alone
    // and would read past the end of a shorter key in the certificate.
    return held->PublicKey.cbData == named.PublicKey.cbData &&
           std::equal(held->PublicKey.pbData, held->PublicKey.pbData + held->PublicKey.cbData,
                      named.PublicKey.pbData);
}

// Opens the message to encode; when the signer's key is not in the slot `keySpec` names,
// the key-exchange slot is tried. A key that is not the certificate's is refused.
HRESULT OpenToEncode(const SignRequest& request, DWORD keySpec, DWORD flags, DWORD contentSize,
                     EncodeInfo* info, MessageHandle* message) {
    // The length calculation serves as a trial of the key slot; its result is compared with 0 and
    // otherwise dropped. For a certificate marked AT_SIGNATURE whose container holds just a
    // key-exchange key, the first trial gives 0, dwKeySpec becomes AT_KEYEXCHANGE, and the second
    // trial succeeds.
    FillEncodeInfo(request, keySpec, info);
    LPSTR inner = const_cast<LPSTR>(request.innerOid);
    if (CryptMsgCalculateEncodedLength(kEncoding, flags, CMSG_SIGNED, &info->message, inner,
                                       contentSize) == 0) {
        // `info->message` already points to this signer, so changing the field here is enough for
        // the second trial and for the opening below.
        info->signer.dwKeySpec = AT_KEYEXCHANGE;
        if (CryptMsgCalculateEncodedLength(kEncoding, flags, CMSG_SIGNED, &info->message, inner,
                                           contentSize) == 0) {
            return LastErrorOr(VQSIGN_E_CRYPTO);
        }
    }
    // This check comes after the trials because only then is the slot settled; it has to judge the
    // key that will sign, not the one first asked for.
    if (!KeyMatchesCertificate(request.provider, info->signer.dwKeySpec,
                               *request.signer->pCertInfo)) {
        QVT_LOG_ERROR(kLogTag, "The signer's key is not the one its certificate names");
        return VQSIGN_E_INTERNAL;
    }
    message->Reset(
        CryptMsgOpenToEncode(kEncoding, flags, CMSG_SIGNED, &info->message, inner, nullptr));
    // The last error is read at once after the failed opening, before another call can change it.
    return *message ? S_OK : LastErrorOr(VQSIGN_E_CRYPTO);
}

// Gives 0 when the certificate has no key-spec property. That is neither AT_KEYEXCHANGE (1) nor
// AT_SIGNATURE (2), and OpenToEncode still has its second trial with AT_KEYEXCHANGE if the first
// one fails.
DWORD KeySpecOf(PCCERT_CONTEXT certificate) {
    DWORD keySpec = 0;
    DWORD size = sizeof keySpec;
    if (!CertGetCertificateContextProperty(certificate, CERT_KEY_SPEC_PROP_ID, &keySpec, &size)) {
        return 0;
    }
    return keySpec;
}

std::string Narrow(LPCWSTR text) {
    return text == nullptr ? std::string() : qvt::win::Utf16ToUtf8(text);
}

// A SignedData without signers, to a file or memory.
HRESULT SignWithoutSigner(const SignRequest& request, const ContentSource& content,
                          const char* outFile, qvt::win::Durability durability,
                          ZUL_DATA_BLOB* out) {
    // This path still makes a complete SignedData, so callers must not take its result to mean
    // that there is no output. CVqSign::Sign, for one, reads the temporary file back on
    // VQSIGN_E_NO_SIGNER as it does on success.
    QVT_LOG_ERROR(kLogTag, "no signer certificate: the SignedData carries no signer");
    Encoding encoding;
    // The content is passed only when it is to be carried, so a detached request never uses the
    // `content` argument. The fourth argument asks for the encoding in a file when there is an
    // output file, which is then moved into place below.
    const int result = qvt::signeddata::EncodeUnsigned(
        request.innerOid != nullptr ? request.innerOid : "", request.detached ? nullptr : &content,
        request.bare, outFile != nullptr, &encoding);
    if (result != AU_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "AU_EncodeObject Failed with errorcode: %x", result);
        return VQSIGN_E_CRYPTO;
    }
    if (outFile != nullptr) {
        const DWORD status = qvt::signeddata::MoveFileOnto(encoding.File(), outFile, durability);
        if (status != ERROR_SUCCESS) return AsHResult(status);
    } else {
        const HRESULT hr = HandOut(encoding.Bytes(), out);
        if (FAILED(hr)) return hr;
    }
    // Reached only when the output has been delivered; a failure to encode, move or copy has
    // already returned its own code.
    return VQSIGN_E_NO_SIGNER;
}

// Hands `size` bytes, taken from `read` in order, to the message in chunks; the last
// update is the final one.
HRESULT FeedMessage(HCRYPTMSG message, uint64_t size,
                    const std::function<DWORD(BYTE*, size_t)>& read) {
    // The buffer is never larger than the content, so a small input does not cost a full chunk. A
    // size of 0 would skip the loop and leave the message without its final update, which is why
    // the callers refuse empty content first.
    std::vector<BYTE> chunk(static_cast<size_t>(std::min<uint64_t>(size, kFileChunk)));
    for (uint64_t done = 0; done < size;) {
        // For 600000 bytes the lengths are 262144, 262144 and 75712, and only the third update has
        // `done == size` and is marked final.
        const DWORD length = static_cast<DWORD>(std::min<uint64_t>(size - done, kFileChunk));
        const DWORD status = read(chunk.data(), length);
        if (status != ERROR_SUCCESS) {
            QVT_LOG_ERROR(kLogTag, "Could not read file data error = %lx",
                          static_cast<unsigned long>(status));
            return AsHResult(status);
        }
        done += length;
        // CryptoAPI finishes the digest and signs on the final update, so it must come exactly
        // once and with the last bytes. A key that cannot be used may therefore fail only here,
        // after the whole content has been read.
        if (!CryptMsgUpdate(message, chunk.data(), length, done == size ? TRUE : FALSE)) {
            return LastErrorOr(VQSIGN_E_CRYPTO);
        }
    }
    return S_OK;
}

// Hands the `size` bytes of the input file to the message in chunks, as FeedMessage does; a
// file of more than one chunk is read ahead by a thread of its own, so that the next chunk is
// read while this one is digested.
HRESULT FeedFile(HCRYPTMSG message, uint64_t size, qvt::signeddata::InputFile& input) {
    const auto read = [&](BYTE* data, size_t length) { return input.Read(data, length); };
    // Content that fits in one chunk has no next chunk to read meanwhile, so it is fed without the
    // extra thread.
    if (size <= kFileChunk) return FeedMessage(message, size, read);
    // Declared after `read` and so destroyed before it, also on the early returns below. While it
    // lives, `input` belongs to the reading thread and must not be read from here.
    qvt::signeddata::ReadAhead ahead(size, kFileChunk, read);
    std::vector<BYTE> chunk;
    for (uint64_t done = 0; done < size;) {
        DWORD status = ahead.Next(chunk);
        // An empty chunk would leave `done` unchanged and the loop would never end, so a success
        // without bytes is turned into an end-of-file error.
        if (status == ERROR_SUCCESS && chunk.empty()) status = ERROR_HANDLE_EOF;
        if (status != ERROR_SUCCESS) {
            QVT_LOG_ERROR(kLogTag, "Could not read file data error = %lx",
                          static_cast<unsigned long>(status));
            return AsHResult(status);
        }
        done += chunk.size();
        if (!CryptMsgUpdate(message, chunk.data(), static_cast<DWORD>(chunk.size()),
                            done == size ? TRUE : FALSE)) {
            return LastErrorOr(VQSIGN_E_CRYPTO);
        }
    }
    return S_OK;
}

}  // namespace

// Signs one file into another. Small content goes through the message itself, while larger content
// is only digested by it and is read a second time when the output is put together, so the input
// must stay unchanged until this returns.
HRESULT SignFileImpl(const SignRequest& request, const char* inFile, const char* outFile,
                     qvt::win::Durability durability) {
    QVT_LOG_TRACE(kLogTag, "entering SignFileImpl(%s,%s)", inFile, outFile);
    HRESULT hr = CheckAttributes(request);
    if (FAILED(hr)) return hr;
    qvt::signeddata::InputFile input;
    // Whatever keeps the file from being opened, be it absence or missing rights, gives the same
    // VQSIGN_E_NO_INPUT.
    if (input.Open(inFile) != ERROR_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "File I was asked to sign (%s) does not exist", inFile);
        return VQSIGN_E_NO_INPUT;
    }
    const uint64_t size = input.Size();
    if (size == 0) {
        QVT_LOG_ERROR(kLogTag, "File I was asked to sign (%s) has no data", inFile);
        return VQSIGN_E_BAD_INPUT;
    }
    // The length is handed to CryptoAPI as a DWORD below, and a larger size would be cut off by
    // the cast: 0x100000001 bytes would be announced as 1.
    if (size > UINT32_MAX) return VQSIGN_E_BAD_INPUT;
    if (request.signer == nullptr) {
        return SignWithoutSigner(request, ContentSource{inFile, {}}, outFile, durability, nullptr);
    }

    // A file that is to carry its content and is larger than a chunk is signed detached;
    // one of a chunk or more gets its content back from the file afterwards.
    const bool rewrap = !request.detached && size >= kFileChunk;
    // A 1 MiB file that is to carry its content gets the detached flag here and has `rewrap` set;
    // a 100000-byte file gets neither, and the message carries its content itself.
    DWORD flags = request.detached || size > kFileChunk ? CMSG_DETACHED_FLAG : 0;
    if (request.bare) flags |= CMSG_BARE_CONTENT_FLAG;
    EncodeInfo info;
    MessageHandle message;
    hr = OpenToEncode(request, KeySpecOf(request.signer), flags, static_cast<DWORD>(size), &info,
                      &message);
    if (FAILED(hr)) return hr;

    hr = FeedFile(message.Get(), size, input);
    if (FAILED(hr)) return hr;

    std::vector<BYTE> encoding;
    // For a file that is rewrapped the whole ContentInfo is fetched even when the bare form is
    // wanted, because WriteAttached takes the bare flag itself and makes the final form.
    hr = FetchEncoding(message.Get(), MessageKind::Signed, request.bare && !rewrap, &encoding);
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "Could not extract signature from crypto API");
        return hr;
    }
    if (!rewrap) {
        // The encoding is complete here, with or without content, so it is written in one go.
        const DWORD status = qvt::signeddata::WriteWholeFile(outFile, encoding, durability);
        if (status != ERROR_SUCCESS) {
            QVT_LOG_ERROR(kLogTag, "could not write %s: error %lx", outFile,
                          static_cast<unsigned long>(status));
            return VQSIGN_E_OUTPUT;
        }
        return S_OK;
    }
    // The content goes back in from the file, spliced into the detached signature.
    qvt::win::FileReplacement output;
    // The new file is built beside the target's old content and takes its place only at Commit.
    // Mode 0600 lets only the owner read and write it.
    DWORD status = output.Begin(qvt::win::MapPath(outFile), 0600, durability);
    if (status == ERROR_SUCCESS) {
        status = qvt::signeddata::WriteAttached(
            encoding, request.bare, inFile, size, kFileChunk,
            [&](std::span<const BYTE> piece) { return output.Write(piece.data(), piece.size()); });
    }
    // Commit must depend on each write before it: run after a failed splice, it would replace the
    // caller's file with a broken signature.
    if (status == ERROR_SUCCESS) status = output.Commit();
    if (status != ERROR_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "could not write the attached signature %s: error %lx", outFile,
                      static_cast<unsigned long>(status));
        // Opening, splicing and committing share this one result; the system's own error is found
        // only in the log.
        return VQSIGN_E_RENAME;
    }
    QVT_LOG_TRACE(kLogTag, "leaving SignFileImpl");
    return S_OK;
}

// Signs the joined parts as if they were one content. The parts are only digested and never copied
// into the output, so whoever verifies the signature must join the same bytes in the same order.
HRESULT SignPartsImpl(const SignRequest& request, std::span<const CONTENT_PART> parts,
                      const char* outFile, ZUL_DATA_BLOB* signedData) {
    QVT_LOG_TRACE(kLogTag, "entering SignPartsImpl(%zu parts)", parts.size());
    HRESULT hr = CheckAttributes(request);
    if (FAILED(hr)) return hr;
    qvt::signeddata::PartReader content;
    if (const DWORD status = content.Open(parts); status != ERROR_SUCCESS) {
        using Fault = qvt::signeddata::PartReader::Fault;
        const Fault fault = content.FaultFound();
        // Returned before the log line below, which prints the file name of the failed part.
        if (fault == Fault::NoBytes) return VQSIGN_E_INVALIDARG;
        QVT_LOG_ERROR(kLogTag, "File I was asked to sign (%s) %s",
                      parts[content.FailedPart()].lpszFilename,
                      fault == Fault::Missing ? "does not exist" : "changed size");
        return fault == Fault::Missing ? VQSIGN_E_NO_INPUT : VQSIGN_E_BAD_INPUT;
    }
    const uint64_t size = content.Size();
    if (size == 0 || size > UINT32_MAX) {
        QVT_LOG_ERROR(kLogTag, "Content of %llu bytes cannot be signed",
                      static_cast<unsigned long long>(size));
        return VQSIGN_E_BAD_INPUT;
    }
    // SignWithoutSigner takes the detached choice from the request, so it is forced in a copy and
    // the caller's request stays as it was. The copy is shallow: certificate, provider and
    // attributes are still the caller's.
    SignRequest detached = request;
    detached.detached = true;
    if (request.signer == nullptr) {
        // The content source can be empty because the detached flag set above keeps it from being
        // used.
        return SignWithoutSigner(detached, ContentSource{nullptr, {}}, outFile,
                                 qvt::win::Durability::Durable, signedData);
    }
    DWORD flags = CMSG_DETACHED_FLAG;
    if (request.bare) flags |= CMSG_BARE_CONTENT_FLAG;
    EncodeInfo info;
    MessageHandle message;
    hr = OpenToEncode(detached, KeySpecOf(request.signer), flags, static_cast<DWORD>(size), &info,
                      &message);
    if (FAILED(hr)) return hr;
    // `content` counts the bytes over all parts, so a chunk may cross from one part into the next
    // without FeedMessage knowing.
    hr = FeedMessage(message.Get(), size,
                     [&](BYTE* data, size_t length) { return content.Read(data, length); });
    if (FAILED(hr)) return hr;
    std::vector<BYTE> encoding;
    hr = FetchEncoding(message.Get(), MessageKind::Signed, request.bare, &encoding);
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "Could not extract signature from crypto API");
        return hr;
    }
    // The file has priority: when it is given, `signedData` is not touched. Without it
    // `signedData` must not be null, which CVqSign::SignParts checks beforehand.
    if (outFile != nullptr) {
        const DWORD status =
            qvt::signeddata::WriteWholeFile(outFile, encoding, qvt::win::Durability::Durable);
        if (status != ERROR_SUCCESS) {
            QVT_LOG_ERROR(kLogTag, "could not write %s: error %lx", outFile,
                          static_cast<unsigned long>(status));
            return VQSIGN_E_OUTPUT;
        }
        return S_OK;
    }
    hr = HandOut(encoding, signedData);
    QVT_LOG_TRACE(kLogTag, "leaving SignPartsImpl(0x%x)", static_cast<unsigned>(hr));
    return hr;
}

// Signs a buffer that is already in memory, so the message gets it in one update and nothing is
// spliced afterwards.
HRESULT SignStringImpl(const SignRequest& request, const ZUL_DATA_BLOB& data,
                       ZUL_DATA_BLOB* signedData) {
    QVT_LOG_TRACE(kLogTag, "entering SignStringImpl(%lu bytes)",
                  static_cast<unsigned long>(data.cbData));
    HRESULT hr = CheckAttributes(request);
    if (FAILED(hr)) return hr;
    const std::span<const BYTE> content(data.pbData, data.cbData);
    if (request.signer == nullptr) {
        return SignWithoutSigner(request, ContentSource{nullptr, content}, nullptr,
                                 qvt::win::Durability::Durable, signedData);
    }
    DWORD flags = request.detached ? CMSG_DETACHED_FLAG : 0;
    if (request.bare) flags |= CMSG_BARE_CONTENT_FLAG;
    if (request.authAttrCount != 0) flags |= CMSG_AUTHENTICATED_ATTRIBUTES_FLAG;
    EncodeInfo info;
    MessageHandle message;
    // The signature slot is named outright instead of being read from the certificate; a key held
    // only in the key-exchange slot is found by the second trial in OpenToEncode.
    hr = OpenToEncode(request, AT_SIGNATURE, flags, data.cbData, &info, &message);
    if (FAILED(hr)) return hr;
    // A single final update also covers a buffer of 0 bytes, which this routine accepts although
    // the file and part routines refuse empty content.
    if (!CryptMsgUpdate(message.Get(), data.pbData, data.cbData, TRUE)) {
        return LastErrorOr(VQSIGN_E_CRYPTO);
    }
    std::vector<BYTE> encoding;
    hr = FetchEncoding(message.Get(), MessageKind::Signed, request.bare, &encoding);
    if (FAILED(hr)) return hr;
    hr = HandOut(encoding, signedData);
    QVT_LOG_TRACE(kLogTag, "leaving SignStringImpl(0x%x)", static_cast<unsigned>(hr));
    return hr;
}

HRESULT FindSigner(const ZUL_DATA_BLOB& certificate, Signer* signer) {
    using qvt::capi::CertificateHandle;
    using qvt::capi::ProviderHandle;
    using qvt::capi::StoreHandle;
    // The certificate is parsed only to search with. What FindSigner returns is the store's own
    // copy, because the link to the private key is a property of that copy and not part of the
    // encoded certificate.
    const CertificateHandle given(
        CertCreateCertificateContext(kEncoding, certificate.pbData, certificate.cbData));
    ProviderHandle verifier;
    // CRYPT_VERIFYCONTEXT opens the provider without a key container, which is enough for a store
    // that is only searched.
    if (!given || !CryptAcquireContext(verifier.Out(), nullptr, nullptr, PROV_RSA_FULL,
                                       CRYPT_VERIFYCONTEXT)) {
        QVT_LOG_ERROR(kLogTag, "signer certificate unreadable: 0x%lx",
                      static_cast<unsigned long>(GetLastError()));
        return VQSIGN_E_NO_SIGNER;
    }
    // The no-release flag leaves the provider with `verifier`, which would otherwise be released
    // twice. `verifier` is declared first, so the store is closed before its provider goes.
    const StoreHandle store(
        CertOpenStore(CERT_STORE_PROV_SYSTEM, 0, verifier.Get(),
                      CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_NO_CRYPT_RELEASE_FLAG, u"MY"));
    if (!store) {
        QVT_LOG_ERROR(kLogTag, "\"MY\" store: 0x%lx", static_cast<unsigned long>(GetLastError()));
        return VQSIGN_E_NO_SIGNER;
    }
    // The given certificate itself: another one of "MY" may carry its issuer and serial
    // number with another key (a signer made again under the same names), and that key would
    // sign a signature the given certificate does not verify. A certificate found by its issuer
    // and serial number only when the given one is not there.
    signer->certificate.Reset(CertFindCertificateInStore(store.Get(), kEncoding, 0,
                                                         CERT_FIND_EXISTING, given.Get(), nullptr));
    if (!signer->certificate) {
        signer->certificate.Reset(
            CertGetSubjectCertificateFromStore(store.Get(), kEncoding, given.Get()->pCertInfo));
    }
    qvt::mscapi::CapiBuffer property;
    // A certificate without this property has no known private key, so it counts as no signer even
    // though it is in the store.
    if (!signer->certificate ||
        !qvt::mscapi::CCapiHelper::GetCertProperty(signer->certificate.Get(),
                                                   CERT_KEY_PROV_INFO_PROP_ID, property)) {
        QVT_LOG_ERROR(kLogTag, "signer certificate or its key not in \"MY\": 0x%lx",
                      static_cast<unsigned long>(GetLastError()));
        // PrepareRequest goes by the certificate and not by the returned code, so it must be
        // cleared on each failure from here on. Left set, it would start a signature without a
        // key.
        signer->certificate.Reset();
        return VQSIGN_E_NO_SIGNER;
    }
    // `keyInfo` and its name pointers lie inside `property`, so the names are converted while that
    // buffer is still alive.
    const auto* keyInfo = property.As<CRYPT_KEY_PROV_INFO>();
    const std::string container = Narrow(keyInfo->pwszContainerName);
    const std::string provider = Narrow(keyInfo->pwszProvName);
    // Flags of 0 open the existing container with access to its private key, unlike the context
    // opened above for searching.
    if (!CryptAcquireContext(signer->key.Out(), container.c_str(), provider.c_str(),
                             keyInfo->dwProvType, 0)) {
        QVT_LOG_ERROR(kLogTag, "signer's key container \"%s\": 0x%lx", container.c_str(),
                      static_cast<unsigned long>(GetLastError()));
        signer->certificate.Reset();
        return VQSIGN_E_NO_SIGNER;
    }
    return S_OK;
}

}  // namespace vqsign
