/*
 * Wraps an OpenSSL digest for content that arrives in pieces, and resolves hash identifiers and
 * message handles. A RunningDigest holds a context from a successful Start until Finish; outside
 * that span Update and Finish answer NTE_BAD_HASH_STATE.
 */
#include "Message.h"

#include "Handles.h"
#include "capi/oid_info.h"

namespace qvt::capi {

Status RunningDigest::Start(const Algorithm& algorithm) {
    const EvpMd md(EVP_MD_fetch(LibraryContext(), algorithm.openssl, nullptr));
    EvpMdCtx context(EVP_MD_CTX_new());
    if (md == nullptr || context == nullptr ||
        EVP_DigestInit_ex2(context.get(), md.get(), nullptr) != 1) {
        return NTE_FAIL;
    }
    // Reached only when everything succeeded, so a failed Start leaves an earlier digest
    // untouched.
    context_ = std::move(context);
    return ERROR_SUCCESS;
}

Status RunningDigest::Update(std::span<const BYTE> data) {
    if (context_ == nullptr) return NTE_BAD_HASH_STATE;
    return data.empty() || EVP_DigestUpdate(context_.get(), data.data(), data.size()) == 1
               ? ERROR_SUCCESS
               : NTE_FAIL;
}

Status RunningDigest::Finish(std::vector<BYTE>* value) {
    if (context_ == nullptr) return NTE_BAD_HASH_STATE;
    // Room for the largest digest, cut to the real size below: 32 bytes for SHA-256.
    value->resize(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    const bool done = EVP_DigestFinal_ex(context_.get(), value->data(), &size) == 1;
    // Dropped on failure too, so another Start is needed either way.
    context_.reset();
    value->resize(size);
    return done ? ERROR_SUCCESS : NTE_FAIL;
}

const Algorithm* HashAlgorithmOfOid(const char* oid) {
    if (oid == nullptr) return nullptr;
    const Algorithm* algorithm = FindAlgorithm(CertOIDToAlgId(oid));
    // An identifier of a known algorithm that is not a hash also gives null.
    return algorithm != nullptr && algorithm->kind == AlgorithmKind::Hash ? algorithm : nullptr;
}

Status MessageCertificates(HCRYPTMSG handle, std::vector<std::vector<BYTE>>* out) {
    const auto message = MessageTable().Find(handle);
    if (message == nullptr) return ERROR_INVALID_HANDLE;
    return message->Certificates(out);
}

}  // namespace qvt::capi
