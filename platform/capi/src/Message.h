// A message behind an HCRYPTMSG (see capi/messages.h): one being encoded (a SignedData
// with one signer, or a DigestedData) or one being decoded.
//
// Content is hashed as it arrives; it is held only where the encoding must carry it (an
// attached message being encoded) or where the input carries it (an attached message
// being decoded).
//
// Threading: every member may be called from any thread; one lock per message serialises
// them.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Algorithms.h"
#include "Library.h"
#include "OpenSsl.h"
#include "capi/messages.h"

namespace qvt::capi {

class Message {
public:
    virtual ~Message() = default;

    Status Update(std::span<const BYTE> data, bool final) {
        std::lock_guard lock(mutex_);
        return DoUpdate(data, final);
    }
    Status GetParam(DWORD param, DWORD index, void* data, DWORD* size) {
        std::lock_guard lock(mutex_);
        return DoGetParam(param, index, data, size);
    }
    Status Control(DWORD type, const void* para) {
        std::lock_guard lock(mutex_);
        return DoControl(type, para);
    }
    // The encodings of the certificates the message carries, in message order.
    Status Certificates(std::vector<std::vector<BYTE>>* out) {
        std::lock_guard lock(mutex_);
        return DoCertificates(out);
    }

protected:
    virtual Status DoUpdate(std::span<const BYTE> data, bool final) = 0;
    virtual Status DoGetParam(DWORD param, DWORD index, void* data, DWORD* size) = 0;
    virtual Status DoControl(DWORD type, const void* para) = 0;
    virtual Status DoCertificates(std::vector<std::vector<BYTE>>* out) = 0;

private:
    std::mutex mutex_;
};

// A hash of content as it comes.
class RunningDigest {
public:
    // Starts a digest of the algorithm; NTE_FAIL when OpenSSL refuses.
    Status Start(const Algorithm& algorithm);
    Status Update(std::span<const BYTE> data);
    // The value; the digest is done.
    Status Finish(std::vector<BYTE>* value);

private:
    EvpMdCtx context_;
};

// The hash algorithm of an OID this library offers, or null.
const Algorithm* HashAlgorithmOfOid(const char* oid);

// A message to encode, or its length (for the arguments of CryptMsgOpenToEncode and
// CryptMsgCalculateEncodedLength).
Status OpenToEncode(DWORD flags, DWORD type, const void* info, LPCSTR innerType,
                    std::shared_ptr<Message>* out);
Status EncodedLength(DWORD flags, DWORD type, const void* info, LPCSTR innerType,
                     size_t contentSize, size_t* length);

// A message to decode (the arguments of CryptMsgOpenToDecode that matter).
Status OpenToDecode(DWORD flags, DWORD type, std::shared_ptr<Message>* out);

// The certificates of the message behind a handle (for CERT_STORE_PROV_MSG).
Status MessageCertificates(HCRYPTMSG handle, std::vector<std::vector<BYTE>>* out);

}  // namespace qvt::capi
