#include "VqVerfUtil.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "VerfErrors.h"
#include "asnkit/asnkit.h"
#include "capi/owners.h"
#include "capi/wincrypt.h"
#include "envelope/ContentFiles.h"
#include "log/QvtLog.h"
#include "signeddata/AttachedContent.h"
#include "signeddata/ContentFiles.h"
#include "signeddata/ContentParts.h"
#include "signeddata/ReadAhead.h"
#include "signeddata/SignedDataCodec.h"
#include "signeddata/SignerUsage.h"
#include "win/files.h"
#include "win/paths.h"

namespace vqverf {
namespace {

using qvt::capi::CertificateHandle;
using qvt::capi::MessageHandle;
using qvt::capi::ProviderHandle;
using qvt::capi::StoreHandle;
using qvt::envelope::TemporaryFile;
using qvt::signeddata::InputFile;

constexpr char kLogTag[] = "MSCAPI VQVERF CONTROL";
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// Signatures and data go to CryptoAPI in chunks of at most this size; an attached
// signature of this size or more is split first.
constexpr DWORD kChunk = 0x40000;

// How a routine ends that raised or met an exception: the Xcptn's code, memory, or (for
// anything unexpected) a general failure that never counts as a verification.
template <class Body>
HRESULT Catching(const char* routine, Body body) {
    try {
        return body();
    } catch (const Xcptn& error) {
        QVT_LOG_ERROR(kLogTag, "%s: 0x%x", routine, static_cast<unsigned>(error.Code()));
        return error.Code();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::exception& error) {
        QVT_LOG_ERROR(kLogTag, "Exception(%s) in %s", error.what(), routine);
        return VQVERF_E_GENERAL;
    }
}

// Feeds bytes in memory to the message in chunks; the chunk that completes them is final
// (no bytes make one empty final update).
void FeedBytes(HCRYPTMSG message, std::span<const BYTE> bytes) {
    size_t done = 0;
    do {
        const size_t length = std::min<size_t>(bytes.size() - done, kChunk);
        const BYTE* piece = bytes.data() + done;
        done += length;
        if (!CryptMsgUpdate(message, piece, static_cast<DWORD>(length),
                            done == bytes.size() ? TRUE : FALSE)) {
            ThrowLastError();
        }
    } while (done < bytes.size());
}

// Feeds `size` bytes that `read` gives (ERROR_SUCCESS or a Win32 error) to the message in
// chunks; the chunk that completes them is final (no bytes make one empty final update).
void FeedInChunks(HCRYPTMSG message, uint64_t size,
                  const std::function<DWORD(BYTE*, size_t)>& read) {
    std::vector<BYTE> chunk(static_cast<size_t>(std::min<uint64_t>(size, kChunk)));
    uint64_t done = 0;
    do {
        const DWORD length = static_cast<DWORD>(std::min<uint64_t>(size - done, kChunk));
        const DWORD status = read(chunk.data(), length);
        if (status != ERROR_SUCCESS) throw Xcptn(AsHResult(status));
        done += length;
        if (!CryptMsgUpdate(message, chunk.data(), length, done == size ? TRUE : FALSE)) {
            ThrowLastError();
        }
    } while (done < size);
}

// Feeds a file to the message in chunks; a file of more than one chunk is read ahead by a
// thread of its own, so that the next chunk is read while this one is digested.
void FeedFile(HCRYPTMSG message, const char* name) {
    InputFile input;
    const DWORD opened = input.Open(name);
    if (opened != ERROR_SUCCESS) throw Xcptn(AsHResult(opened));
    const uint64_t size = input.Size();
    const auto read = [&](BYTE* data, size_t length) { return input.Read(data, length); };
    if (size <= kChunk) {
        FeedInChunks(message, size, read);
        return;
    }
    qvt::signeddata::ReadAhead ahead(size, kChunk, read);
    std::vector<BYTE> chunk;
    for (uint64_t done = 0; done < size;) {
        DWORD status = ahead.Next(chunk);
        if (status == ERROR_SUCCESS && chunk.empty()) status = ERROR_HANDLE_EOF;
        if (status != ERROR_SUCCESS) throw Xcptn(AsHResult(status));
        done += chunk.size();
        if (!CryptMsgUpdate(message, chunk.data(), static_cast<DWORD>(chunk.size()),
                            done == size ? TRUE : FALSE)) {
            ThrowLastError();
        }
    }
}

// A caller's input: the file the caller named, else the caller's blob, read where it lies.
struct Input {
    const char* name = nullptr;
    std::span<const BYTE> bytes;

    void Feed(HCRYPTMSG message) const {
        if (name != nullptr) {
            FeedFile(message, name);
        } else {
            FeedBytes(message, bytes);
        }
    }
};
HRESULT OpenInput(const char* file, const ZUL_DATA_BLOB* blob, Input* input) {
    if (file != nullptr) {
        InputFile probe;
        if (probe.Open(file) != ERROR_SUCCESS) return VQVERF_E_FILE_NOT_FOUND;
        input->name = file;
        return S_OK;
    }
    if (blob->pbData == nullptr && blob->cbData != 0) return VQVERF_E_FILE_NOT_FOUND;
    input->bytes = {blob->pbData, blob->cbData};
    return S_OK;
}

// The signer's certificate: the message's own, found by the signer's issuer and serial
// number, else the caller's.
enum class Form { Detached, Attached };
CertificateHandle FindSignerCertificate(HCRYPTMSG message, HCRYPTPROV provider,
                                        const ZUL_DATA_BLOB* callerCertificate, Form form) {
    DWORD size = 0;
    if (CryptMsgGetParam(message, CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size)) {
        std::vector<BYTE> info(size);
        if (CryptMsgGetParam(message, CMSG_SIGNER_CERT_INFO_PARAM, 0, info.data(), &size)) {
            const StoreHandle store(
                CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, provider, 0, message));
            if (!store && form == Form::Attached) throw Xcptn(VQVERF_E_STORE);
            if (store) {
                CertificateHandle found(CertGetSubjectCertificateFromStore(
                    store.Get(), kEncoding, reinterpret_cast<PCERT_INFO>(info.data())));
                if (found) return found;
            }
        }
    }
    if (callerCertificate == nullptr || callerCertificate->pbData == nullptr) {
        throw Xcptn(VQVERF_E_NO_SIGNER_CERT);
    }
    CertificateHandle given(CertCreateCertificateContext(kEncoding, callerCertificate->pbData,
                                                         callerCertificate->cbData));
    if (!given) {
        if (form == Form::Detached) throw Xcptn(VQVERF_E_STORE);
        ThrowLastError();
    }
    return given;
}

// A signature or digest algorithm CryptoAPI does not offer (RSASSA-PSS among them) is an
// algorithm not supported; any other failure an invalid signature. A signature that verifies
// counts only when its signer's certificate may sign (SignerUsage.h).
void CheckSignature(HCRYPTMSG message, PCCERT_CONTEXT signer) {
    if (!CryptMsgControl(message, 0, CMSG_CTRL_VERIFY_SIGNATURE, signer->pCertInfo)) {
        const DWORD error = GetLastError();
        QVT_LOG_ERROR(kLogTag, "CryptMsgControl(VERIFY_SIGNATURE): 0x%x",
                      static_cast<unsigned>(AsHResult(error)));
        const bool unsupported = error == static_cast<DWORD>(NTE_BAD_ALGID) ||
                                 error == static_cast<DWORD>(CRYPT_E_UNKNOWN_ALGO);
        throw Xcptn(unsupported ? VQVERF_E_ALGORITHM : VQVERF_E_BAD_SIGNATURE);
    }
    if (!qvt::signeddata::SignerMaySign({signer->pbCertEncoded, signer->cbCertEncoded})) {
        QVT_LOG_ERROR(kLogTag, "The signer's certificate is not allowed to sign");
        throw Xcptn(VQVERF_E_SIGNER_NOT_ALLOWED);
    }
}

HCRYPTMSG OpenToDecode(DWORD flags, bool bare, HCRYPTPROV provider) {
    HCRYPTMSG message =
        CryptMsgOpenToDecode(kEncoding, flags, bare ? CMSG_SIGNED : 0, provider, nullptr, nullptr);
    if (message == nullptr) ThrowLastError();
    return message;
}

// A detached signature (in memory) over data that `feedData` gives the message (its last
// update final). The message stays open for the inner content type check.
HRESULT VerifyDetached(HCRYPTPROV provider, std::span<const BYTE> signature,
                       const std::function<void(HCRYPTMSG)>& feedData,
                       const ZUL_DATA_BLOB* signerCertificate, bool bare, MessageHandle* message) {
    return Catching("VerifyDetached", [&] {
        message->Reset(OpenToDecode(CMSG_DETACHED_FLAG, bare, provider));
        if (!CryptMsgUpdate(message->Get(), signature.data(), static_cast<DWORD>(signature.size()),
                            TRUE)) {
            ThrowLastError();
        }
        feedData(message->Get());
        const CertificateHandle signer =
            FindSignerCertificate(message->Get(), provider, signerCertificate, Form::Detached);
        CheckSignature(message->Get(), signer.Get());
        return S_OK;
    });
}

// An attached signature from its file or memory; its content goes to `content`.
HRESULT VerifyAttached(HCRYPTPROV provider, const Input& signature,
                       const ZUL_DATA_BLOB* signerCertificate, bool bare, MessageHandle* message,
                       std::vector<BYTE>* content) {
    return Catching("VerifyAttached", [&] {
        message->Reset(OpenToDecode(0, bare, provider));
        signature.Feed(message->Get());
        const CertificateHandle signer =
            FindSignerCertificate(message->Get(), provider, signerCertificate, Form::Attached);
        CheckSignature(message->Get(), signer.Get());
        DWORD size = 0;
        if (!CryptMsgGetParam(message->Get(), CMSG_CONTENT_PARAM, 0, nullptr, &size)) {
            ThrowLastError();
        }
        content->resize(size);
        if (!CryptMsgGetParam(message->Get(), CMSG_CONTENT_PARAM, 0, content->data(), &size)) {
            ThrowLastError();
        }
        content->resize(size);
        // A bare message's content may come as its encoded OCTET STRING; only a content that
        // is exactly one is unwrapped.
        std::vector<BYTE> octets;
        if (bare && qvt::signeddata::UnwrapOctetString(*content, &octets)) {
            *content = std::move(octets);
        }
        return S_OK;
    });
}

HRESULT CheckInnerContentType(HCRYPTMSG message, const char* expected) {
    if (expected == nullptr) return S_OK;
    return Catching("CheckInnerContentType", [&] {
        DWORD size = 0;
        if (!CryptMsgGetParam(message, CMSG_INNER_CONTENT_TYPE_PARAM, 0, nullptr, &size)) {
            ThrowLastError();
        }
        std::vector<char> inner(size + 1, '\0');
        if (!CryptMsgGetParam(message, CMSG_INNER_CONTENT_TYPE_PARAM, 0, inner.data(), &size)) {
            ThrowLastError();
        }
        if (std::strcmp(inner.data(), expected) != 0) {
            QVT_LOG_ERROR(kLogTag, "InnerOIDs do not match!, returning CRYPT_E_OID_FORMAT");
            return static_cast<HRESULT>(CRYPT_E_OID_FORMAT);
        }
        return S_OK;
    });
}

std::vector<BYTE> ReadWhole(const char* name, HRESULT failure) {
    InputFile input;
    if (input.Open(name) != ERROR_SUCCESS || input.Size() > UINT32_MAX) throw Xcptn(failure);
    std::vector<BYTE> bytes(static_cast<size_t>(input.Size()));
    if (input.Read(bytes.data(), bytes.size()) != ERROR_SUCCESS) throw Xcptn(failure);
    return bytes;
}

// A detached signature, from its file (read whole) or memory, over the data `feedData` gives
// the message, with the inner content type the caller expects.
HRESULT VerifyDetachedSignature(HCRYPTPROV provider, const Input& signature,
                                const VERF_OPN_PARAMS& params,
                                const std::function<void(HCRYPTMSG)>& feedData) {
    return Catching("VerifyDetachedSignature", [&] {
        std::vector<BYTE> read;
        std::span<const BYTE> bytes = signature.bytes;
        if (signature.name != nullptr) {
            read = ReadWhole(signature.name, VQVERF_E_SIGNATURE_FILE);
            bytes = read;
        }
        MessageHandle message;
        const HRESULT hr = VerifyDetached(provider, bytes, feedData, params.pdbSignerCert,
                                          params.bBare != 0, &message);
        return SUCCEEDED(hr) ? CheckInnerContentType(message.Get(), params.lpszInnerOID) : hr;
    });
}

// The content delivered: the output file replaced whole, else a buffer of the C heap.
HRESULT Deliver(const VERF_OPN_PARAMS& params, std::span<const BYTE> content) {
    if (params.lpszOutFilename != nullptr) {
        return qvt::signeddata::WriteWholeFile(params.lpszOutFilename, content) == ERROR_SUCCESS
                   ? S_OK
                   : VQVERF_E_CONTENT_IO;
    }
    if (params.pOutData == nullptr) return S_OK;
    auto* copy = static_cast<BYTE*>(std::malloc(std::max<size_t>(content.size(), 1)));
    if (copy == nullptr) return E_OUTOFMEMORY;
    if (!content.empty()) std::memcpy(copy, content.data(), content.size());
    params.pOutData->pbData = copy;
    params.pOutData->cbData = static_cast<DWORD>(content.size());
    return S_OK;
}

// Where the content of a large attached signature goes while it is verified: the
// replacement of the output file, or a buffer. Nothing reaches the caller before Deliver;
// a replacement never delivered is removed.
class ContentOutput {
public:
    explicit ContentOutput(const VERF_OPN_PARAMS& params) : params_(params) {}

    HRESULT Begin() {
        if (params_.lpszOutFilename == nullptr) return S_OK;
        return file_.Begin(qvt::win::MapPath(params_.lpszOutFilename)) == ERROR_SUCCESS
                   ? S_OK
                   : VQVERF_E_CONTENT_IO;
    }
    DWORD Write(std::span<const BYTE> piece) {
        if (params_.lpszOutFilename != nullptr) return file_.Write(piece.data(), piece.size());
        if (params_.pOutData != nullptr) buffer_.insert(buffer_.end(), piece.begin(), piece.end());
        return ERROR_SUCCESS;
    }
    HRESULT Deliver() {
        if (params_.lpszOutFilename == nullptr) return vqverf::Deliver(params_, buffer_);
        return file_.Commit() == ERROR_SUCCESS ? S_OK : VQVERF_E_CONTENT_IO;
    }

private:
    const VERF_OPN_PARAMS& params_;
    qvt::win::FileReplacement file_;
    std::vector<BYTE> buffer_;
};

// An attached signature of a chunk or more, from its file. The signature without its
// content goes to the message first; the content is then read once, in chunks, into the
// message's digest and into the output, which is delivered only after the signature and
// the inner content type checked out.
HRESULT VerifyLargeAttached(HCRYPTPROV provider, const char* signatureFile,
                            const VERF_OPN_PARAMS& params) {
    const bool bare = params.bBare != 0;
    qvt::signeddata::AttachedSignature signature;
    const DWORD opened = signature.Open(signatureFile, bare);
    if (opened != ERROR_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "%s is not an attached signature: 0x%lx", signatureFile,
                      static_cast<unsigned long>(opened));
        return VQVERF_E_NOT_SIGNED;
    }
    ContentOutput output(params);
    HRESULT hr = output.Begin();
    if (FAILED(hr)) return hr;
    MessageHandle message;
    hr = VerifyDetached(
        provider, signature.Detached(),
        [&](HCRYPTMSG decoding) {
            HRESULT failure = S_OK;
            const DWORD status =
                signature.ReadContent(kChunk, [&](std::span<const BYTE> piece) -> DWORD {
                    if (!CryptMsgUpdate(decoding, piece.data(), static_cast<DWORD>(piece.size()),
                                        FALSE)) {
                        failure = AsHResult(GetLastError());
                        return ERROR_INVALID_DATA;
                    }
                    const DWORD written = output.Write(piece);
                    if (written != ERROR_SUCCESS) failure = VQVERF_E_CONTENT_IO;
                    return written;
                });
            if (FAILED(failure)) throw Xcptn(failure);
            if (status != ERROR_SUCCESS) {
                throw Xcptn(status == ERROR_INVALID_DATA ? VQVERF_E_NOT_SIGNED : AsHResult(status));
            }
            if (!CryptMsgUpdate(decoding, nullptr, 0, TRUE)) ThrowLastError();
        },
        params.pdbSignerCert, bare, &message);
    if (SUCCEEDED(hr)) hr = CheckInnerContentType(message.Get(), params.lpszInnerOID);
    return SUCCEEDED(hr) ? output.Deliver() : hr;
}

}  // namespace

HRESULT VerifyMessage(const VERF_OPN_PARAMS& params) {
    QVT_LOG_TRACE(kLogTag, "entering VerifyMessage");
    const HRESULT hr = Catching("VerifyMessage", [&]() -> HRESULT {
        if (params.lpszSigFilename == nullptr && params.pSignatureBlob == nullptr) {
            return VQVERF_E_NO_SIGNATURE;
        }
        Input signature;
        HRESULT hr = OpenInput(params.lpszSigFilename, params.pSignatureBlob, &signature);
        if (FAILED(hr)) return hr;
        ProviderHandle provider;
        if (!CryptAcquireContext(provider.Out(), nullptr, nullptr, PROV_RSA_FULL,
                                 CRYPT_VERIFYCONTEXT)) {
            return AsHResult(GetLastError());
        }
        const bool bare = params.bBare != 0;
        MessageHandle message;
        if (params.lpszInDataFilename != nullptr || params.pDataToVerify != nullptr) {
            Input data;
            hr = OpenInput(params.lpszInDataFilename, params.pDataToVerify, &data);
            if (FAILED(hr)) return hr;
            return VerifyDetachedSignature(provider.Get(), signature, params,
                                           [&](HCRYPTMSG decoding) { data.Feed(decoding); });
        }

        uint64_t size = signature.bytes.size();
        if (signature.name != nullptr) {
            InputFile probe;
            if (probe.Open(signature.name) != ERROR_SUCCESS) return VQVERF_E_FILE_NOT_FOUND;
            size = probe.Size();
        }
        if (size >= kChunk) {
            // A large attached signature is read from a file in pieces: one in memory goes to
            // a temporary file first, which is deleted afterwards and so is not flushed.
            TemporaryFile temporary;
            if (signature.name == nullptr) {
                if (temporary.Create() != ERROR_SUCCESS ||
                    qvt::signeddata::WriteWholeFile(temporary.Name(), signature.bytes,
                                                    qvt::win::Durability::Scratch) !=
                        ERROR_SUCCESS) {
                    return VQVERF_E_FILE_NOT_FOUND;
                }
                QVT_LOG_TRACE(kLogTag, "temporary file %s", temporary.Name());
            }
            return VerifyLargeAttached(
                provider.Get(), signature.name != nullptr ? signature.name : temporary.Name(),
                params);
        }
        std::vector<BYTE> content;
        hr = VerifyAttached(provider.Get(), signature, params.pdbSignerCert, bare, &message,
                            &content);
        if (SUCCEEDED(hr)) hr = CheckInnerContentType(message.Get(), params.lpszInnerOID);
        return SUCCEEDED(hr) ? Deliver(params, content) : hr;
    });
    QVT_LOG_TRACE(kLogTag, "leaving VerifyMessage(0x%x)", static_cast<unsigned>(hr));
    return hr;
}

HRESULT VerifyMessageParts(const VERF_OPN_PARAMS& params, std::span<const CONTENT_PART> parts) {
    QVT_LOG_TRACE(kLogTag, "entering VerifyMessageParts(%zu parts)", parts.size());
    const HRESULT hr = Catching("VerifyMessageParts", [&]() -> HRESULT {
        if (params.lpszInDataFilename != nullptr || params.pDataToVerify != nullptr ||
            params.lpszOutFilename != nullptr || params.pOutData != nullptr) {
            return VQVERF_E_INVALID_PARAMETER;
        }
        if (params.lpszSigFilename == nullptr && params.pSignatureBlob == nullptr) {
            return VQVERF_E_NO_SIGNATURE;
        }
        qvt::signeddata::PartReader content;
        if (content.Open(parts) != ERROR_SUCCESS) {
            const char* file = parts[content.FailedPart()].lpszFilename;
            QVT_LOG_ERROR(kLogTag, "Content file %s is missing or changed size",
                          file != nullptr ? file : "(bytes)");
            return VQVERF_E_INPUT_FILE;
        }
        Input signature;
        const HRESULT hr = OpenInput(params.lpszSigFilename, params.pSignatureBlob, &signature);
        if (FAILED(hr)) return hr;
        ProviderHandle provider;
        if (!CryptAcquireContext(provider.Out(), nullptr, nullptr, PROV_RSA_FULL,
                                 CRYPT_VERIFYCONTEXT)) {
            return AsHResult(GetLastError());
        }
        return VerifyDetachedSignature(provider.Get(), signature, params, [&](HCRYPTMSG message) {
            FeedInChunks(message, content.Size(),
                         [&](BYTE* data, size_t length) { return content.Read(data, length); });
        });
    });
    QVT_LOG_TRACE(kLogTag, "leaving VerifyMessageParts(0x%x)", static_cast<unsigned>(hr));
    return hr;
}

HRESULT CheckCertSignature(const ZUL_DATA_BLOB& subject, const ZUL_DATA_BLOB& issuer,
                           BOOL* bValid) {
    *bValid = FALSE;
    const CertificateHandle subjectContext(
        CertCreateCertificateContext(kEncoding, subject.pbData, subject.cbData));
    if (!subjectContext) return AsHResult(GetLastError());
    const CertificateHandle issuerContext(
        CertCreateCertificateContext(kEncoding, issuer.pbData, issuer.cbData));
    if (!issuerContext) return AsHResult(GetLastError());
    DWORD flags = CERT_STORE_SIGNATURE_FLAG;
    if (!CertVerifySubjectCertificateContext(subjectContext.Get(), issuerContext.Get(), &flags)) {
        return AsHResult(GetLastError());
    }
    *bValid = (flags & CERT_STORE_SIGNATURE_FLAG) == 0 ? TRUE : FALSE;
    return S_OK;
}

}  // namespace vqverf
