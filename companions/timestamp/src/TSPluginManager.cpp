// The methods of the time-stamp component (see TSPluginManager.h).
#include "TSPluginManager.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "HttpTransport.h"
#include "win/guard.h"
#include "win/paths.h"
#include "win/strings.h"

namespace qvt::timestamp {

namespace {

constexpr auto kGuard = win::HResultGuard(LogGuardFailure<kLogTag>);

struct ErrorText {
    HRESULT code;
    const char* text;
};
// Each code may stand here once: GetErrorText scans the whole table and the last match wins.
constexpr ErrorText kErrorTexts[] = {
    {TS_E_NO_PROVIDER, "No time-stamp provider is open."},
    {TS_E_NOT_CONFIGURED, "No time-stamping authority is configured for this provider."},
    {TS_E_DATA, "The data to time-stamp cannot be read."},
    {TS_E_TRANSPORT, "The time-stamping authority cannot be reached."},
    {TS_E_HTTP, "The time-stamping authority answered with an error."},
    {TS_E_BAD_RESPONSE, "The answer of the time-stamping authority cannot be read."},
    {TS_E_REJECTED, "The time-stamping authority refused the request."},
    {TS_E_MISMATCH, "The time stamp does not answer the request."},
    {TS_E_UNTRUSTED, "The signature of the time stamp cannot be verified."},
    {TS_E_BAD_TOKEN, "The time-stamp token cannot be read."},
    {TS_E_DATA_MISMATCH, "The time stamp does not cover this data."},
    {TS_E_WEAK_DIGEST,
     "The time stamp rests on a digest that is not accepted (MD2, MD4 or MD5, or another "
     "outside SHA-1 and SHA-224 to SHA-512)."},
    {TS_E_TRUST_ANCHORS, "The trusted certificates of the time-stamping authority cannot be read."},
    {E_INVALIDARG, "Invalid argument."},
    {E_OUTOFMEMORY, "Out of memory."},
};

using DigestContextPtr = std::unique_ptr<EVP_MD_CTX, OpenSslFree<EVP_MD_CTX_free>>;

// A null pointer gives an empty span whatever cbData says, so the token decoders reject it as
// empty input instead of reading through it.
std::span<const std::uint8_t> BlobBytes(const ZUL_DATA_BLOB& blob) {
    return {blob.pbData, blob.pbData != nullptr ? blob.cbData : 0};
}

// The digest under md of the data: the bytes, or (file flag set) the file they name.
HRESULT DigestData(const ZUL_DATA_BLOB& data, LONG bFile, const EVP_MD* md, Bytes* digest) {
    DigestContextPtr context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) return E_OUTOFMEMORY;
    if (bFile) {
        if (data.pbData == nullptr || data.cbData == 0) return E_INVALIDARG;
        std::string name(reinterpret_cast<const char*>(data.pbData), data.cbData);
        // The std::string copy has a terminator of its own, so strlen stays inside it even when
        // the blob had none. Six bytes holding "a.txt" and its NUL give a name of five characters.
        name.resize(std::strlen(name.c_str()));  // a terminator counted in the length
        std::ifstream file(win::MapPath(name), std::ios::binary);
        if (!file) return TS_E_DATA;
        std::vector<char> chunk(size_t{64} * 1024);
        // The last, short read sets the fail bit but still delivers bytes, so gcount decides what
        // is digested and the stream state is tested afterwards. A file of 100000 bytes is
        // digested as 65536 and then 34464 bytes.
        while (file) {
            file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            if (file.gcount() > 0 && EVP_DigestUpdate(context.get(), chunk.data(),
                                                      static_cast<size_t>(file.gcount())) != 1) {
                return E_FAIL;
            }
        }
        // The loop also ends on a read error. Without this test the digest of the part read so far
        // would pass for the digest of the whole file.
        if (!file.eof()) return TS_E_DATA;
    } else if (data.cbData != 0) {
        // Zero bytes of in-memory data are valid, with or without a pointer, and give the digest
        // of the empty message. A length without a pointer is refused.
        if (data.pbData == nullptr) return E_INVALIDARG;
        if (EVP_DigestUpdate(context.get(), data.pbData, data.cbData) != 1) return E_FAIL;
    }
    // The buffer must hold the full digest before the final call writes to it, 32 bytes for
    // SHA-256; the size reported back then sets the length.
    digest->resize(static_cast<size_t>(EVP_MD_get_size(md)));
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest->data(), &size) != 1) return E_FAIL;
    digest->resize(size);
    return S_OK;
}

// A C-heap copy of the bytes into the caller's blob (released with TS_FREE_BLOB).
HRESULT HandOut(const Bytes& bytes, ZUL_DATA_BLOB* out) {
    // Cleared first, so a failed allocation leaves the caller an empty blob and not a stale
    // pointer to free.
    out->cbData = 0;
    out->pbData = nullptr;
    if (bytes.empty()) return S_OK;
    // It must come from malloc, because FreeBuffer releases it with free.
    auto* copy = static_cast<BYTE*>(std::malloc(bytes.size()));
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::memcpy(copy, bytes.data(), bytes.size());
    out->pbData = copy;
    out->cbData = static_cast<DWORD>(bytes.size());
    return S_OK;
}

}  // namespace

// Builds the new provider in a local object and moves it into provider_ as the last step. A
// failure on the way therefore leaves no provider open, neither the old one nor a half-filled one,
// and the calls that need one answer TS_E_NO_PROVIDER.
STDMETHODIMP CTSPluginManager::OpenProvider(LPCOLESTR providerName, BSTR* tidDetails,
                                            ZUL_DATA_BLOB* templateData) {
    return win::Guard(kGuard, [&]() -> HRESULT {
        provider_.reset();
        if (providerName == nullptr) return E_INVALIDARG;
        OpenedProvider opened;
        opened.name = win::Utf16ToUtf8(providerName);
        HRESULT hr = ReadProviderSettings(opened.name, &opened.settings);
        // The anchors are loaded once, here. A changed PEM file or changed settings take effect at
        // the next OpenProvider, not in a provider already open.
        if (SUCCEEDED(hr)) hr = LoadTrustAnchors(opened.settings.trustAnchors, opened.anchors);
        if (FAILED(hr)) {
            QVT_LOG_ERROR(kLogTag, "Provider %s cannot be opened: 0x%x", opened.name.c_str(),
                          static_cast<unsigned>(hr));
            return hr;
        }
        // Both inputs are optional and are copied, so the caller keeps its BSTR and blob; a null
        // one leaves the field empty.
        if (tidDetails != nullptr && *tidDetails != nullptr) {
            const std::string bytes = com::BstrBytes(*tidDetails);
            opened.tidDetails.assign(bytes.begin(), bytes.end());
        }
        if (templateData != nullptr) {
            const auto bytes = BlobBytes(*templateData);
            opened.templateData.assign(bytes.begin(), bytes.end());
        }
        QVT_LOG_TRACE(kLogTag, "Provider %s opened: %s", opened.name.c_str(),
                      opened.settings.url.c_str());
        provider_ = std::move(opened);
        return S_OK;
    });
}

// Drops the settings and this object's reference to the anchor store. Closing when nothing is open
// succeeds too.
STDMETHODIMP CTSPluginManager::CloseProvider() {
    provider_.reset();
    return S_OK;
}

// Digests the data, wraps the digest in a request, posts it and checks the answer against that
// same request object, which holds the nonce. The caller gets the bare token, not the whole
// response, in a form VerifyTimestamp takes back.
STDMETHODIMP CTSPluginManager::GetTimestamp(ZUL_DATA_BLOB* data, LONG bFile, DWORD, DWORD,
                                            ZUL_DATA_BLOB* token) {
    return win::Guard(kGuard, [&]() -> HRESULT {
        if (data == nullptr || token == nullptr) return E_INVALIDARG;
        // Cleared before the remaining checks, so each later failure leaves the caller an empty
        // blob.
        token->cbData = 0;
        token->pbData = nullptr;
        if (!provider_) return TS_E_NO_PROVIDER;
        Bytes digest;
        // SHA-256 is fixed here because MakeRequest writes that algorithm into the imprint; the
        // two must change together.
        HRESULT hr = DigestData(*data, bFile, EVP_sha256(), &digest);
        if (FAILED(hr)) return hr;
        TimeStampRequest request;
        hr = MakeRequest(digest, provider_->settings.policy, request);
        if (FAILED(hr)) return hr;
        Bytes answer;
        hr = PostTimeStampQuery(provider_->settings.url, request.der,
                                provider_->settings.timeoutSeconds, &answer);
        if (FAILED(hr)) return hr;
        Bytes stamp;
        std::string status;
        // The status text is filled for TS_E_REJECTED alone; for other failures the log line ends
        // after the code.
        hr = CheckResponse(answer, request, provider_->anchors.get(), &stamp, &status);
        if (FAILED(hr)) {
            QVT_LOG_ERROR(kLogTag, "Time stamp refused: 0x%x %s", static_cast<unsigned>(hr),
                          status.c_str());
            return hr;
        }
        return HandOut(stamp, token);
    });
}

STDMETHODIMP CTSPluginManager::VerifyTimestamp(ZUL_DATA_BLOB* token, ZUL_DATA_BLOB* data,
                                               LONG bFile, DWORD, DWORD) {
    return win::Guard(kGuard, [&]() -> HRESULT {
        if (token == nullptr || data == nullptr) return E_INVALIDARG;
        if (!provider_) return TS_E_NO_PROVIDER;
        // This comes before the data is digested: a token resting on a refused digest ends here,
        // and its algorithm is not used.
        HRESULT hr = CheckTokenDigests(BlobBytes(*token));
        if (FAILED(hr)) return hr;
        // The data must be digested as the token's maker did it. A token with a SHA-512 imprint
        // needs a digest of 64 bytes, though GetTimestamp itself asks for SHA-256.
        const EVP_MD* md = nullptr;
        hr = TokenHashAlgorithm(BlobBytes(*token), &md);
        if (FAILED(hr)) return hr;
        Bytes digest;
        hr = DigestData(*data, bFile, md, &digest);
        if (FAILED(hr)) return hr;
        return VerifyToken(BlobBytes(*token), digest, provider_->anchors.get());
    });
}

// Needs no open provider, since it only decodes. The time and name are what the token states;
// whether its signature holds is for VerifyTimestamp to tell.
STDMETHODIMP CTSPluginManager::GetTimestampTokenDetails(ZUL_DATA_BLOB* token, SYSTEMTIME* time,
                                                        BSTR* vendorDisplay,
                                                        ZUL_DATA_BLOB* vendorLogo) {
    return win::Guard(kGuard, [&]() -> HRESULT {
        if (token == nullptr || time == nullptr || vendorDisplay == nullptr ||
            vendorLogo == nullptr) {
            return E_INVALIDARG;
        }
        *vendorDisplay = nullptr;
        // The logo is handed out empty in all cases; clearing it lets the caller free it without a
        // special case.
        vendorLogo->cbData = 0;
        vendorLogo->pbData = nullptr;
        std::string tsaName;
        const HRESULT hr = ReadTokenDetails(BlobBytes(*token), time, &tsaName);
        if (FAILED(hr)) return hr;
        *vendorDisplay = com::AllocBstrFromUtf8(tsaName);
        return *vendorDisplay != nullptr ? S_OK : E_OUTOFMEMORY;
    });
}

// One free serves both kinds, as error texts come from strdup and blobs from malloc. A null buffer
// is accepted, but an unknown type is refused and its buffer left alone.
STDMETHODIMP CTSPluginManager::FreeBuffer(LONG type, void* buffer) {
    if (type != TS_FREE_ERROR_TEXT && type != TS_FREE_BLOB) return E_INVALIDARG;
    std::free(buffer);
    return S_OK;
}

STDMETHODIMP CTSPluginManager::SetSilentMode(BYTE bSilent) {
    silent_ = bSilent != 0;
    return S_OK;
}

// Hands out a heap copy that the caller releases through FreeBuffer. A code outside the table
// still succeeds, with the general text.
STDMETHODIMP CTSPluginManager::GetErrorText(HRESULT code, LPSTR* text) {
    if (text == nullptr) return E_INVALIDARG;
    const char* found = "Time-stamp failure.";
    for (const ErrorText& entry : kErrorTexts) {
        if (entry.code == code) found = entry.text;
    }
    *text = strdup(found);
    return *text != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace qvt::timestamp
