// eWardenValidateCertificate: the certificate's validity period, the choice of a provider,
// one load-initialise-validate-free-uninitialise-unload cycle of it (or, inside a session of
// the thread, a validation with the provider the session keeps loaded), and the copy of its
// chain and responses into records of this object.
//
// Provider choice:
//   VQ_PIN                                   "KQPINVSP", called with the caller's own records
//   a provider name passed in                that provider
//   online (1, 2) and CAM chosen             "Quenda"
//   otherwise                                "Valicert"
// CAM is chosen only online: when the mechanism asks for it, or, with no mechanism, when the
// certificate carries a listed policy and the user switched CAM checking on.
#include <memory>
#include <optional>
#include <span>

#include "CertValidation.h"
#include "CertificateTools.h"
#include "MechanismCopy.h"
#include "certval/RecordMemory.h"
#include "StoredResponses.h"
#include "ProviderSession.h"
#include "ValidationProvider.h"
#include "ValidationSettings.h"

namespace qvt::certval {

namespace {

constexpr char kTokenProvider[] = "KQPINVSP";
constexpr char kCamProvider[] = "Quenda";
constexpr char kKitProvider[] = "Valicert";

bool Online(DWORD doOnLineChecking) {
    return doOnLineChecking == VQ_CHECK_ONLINE || doOnLineChecking == VQ_CHECK_ONLINE_2;
}

// What a provider returned from one call.
struct ProviderResults {
    VqVspCertChain* chain = nullptr;
    st_VQ_VAL_RESPONSE* response = nullptr;
};

// A copy of the provider's chain (kind 0 with at least one certificate), or null.
RecordPtr<st_VQ_ENCODED_CERT_STATUS_CHAIN> CopyChain(const VqVspCertChain* chain) {
    if (chain == nullptr || chain->kind != 0 || chain->count == 0 || chain->entries == nullptr) {
        return nullptr;
    }
    return CopyCertStatusChain(std::span(chain->entries, chain->count));
}

// The validation of a token credential: the token provider with the caller's own records;
// its word is the result. Of its response only the mechanism comes back.
HRESULT ValidateWithTokenProvider(const ValidationRequest& r) {
    ValidationProvider provider;
    if (const HRESULT hr = provider.Load(kTokenProvider); FAILED(hr)) return hr;
    if (provider.ValidateCert() == nullptr) return CERTVAL_E_NO_VALIDATE;
    VqVspCertChain* chain = nullptr;
    st_VQ_VAL_RESPONSE* none = nullptr;
    st_VQ_VAL_RESPONSE** response = r.response != nullptr ? r.response : &none;
    st_VQ_VAL_RESPONSE* const before = *response;
    const HRESULT hr = provider.ValidateCert()(
        r.certificate, r.mechanism, r.doOnLineChecking, r.intermediates, r.trusted, r.ui,
        r.returnChain ? 1 : 0, r.returnResponse ? 1 : 0, &chain, response, r.status);
    provider.Release(chain);
    st_VQ_VAL_RESPONSE* returned = *response;
    if (returned != nullptr && returned != before && provider.FreeResponse() != nullptr) {
        RecordPtr<st_VQ_VAL_RESPONSE> mechanismOnly = NewValResponse(returned->mechanismType, {});
        provider.Release(returned);
        *response = mechanismOnly.release();
    }
    return hr;
}

// Step 8 of a validation, after the provider is loaded; the results go into `chain` and
// `response` (both this object's records).
class ProviderCall {
public:
    ProviderCall(const ValidationRequest& request, const ValidationProvider& provider,
                 MechanismCopy* mechanism, DWORD expiryBit)
        : r_(request), provider_(provider), mechanism_(mechanism), expiryBit_(expiryBit) {}

    HRESULT Run() {
        switch (r_.doOnLineChecking) {
            case VQ_CHECK_OFFLINE:
            case VQ_CHECK_CHAIN_ONLY:
                return Offline();
            case VQ_CHECK_ONLINE:
            case VQ_CHECK_ONLINE_2:
                return OnlineCheck();
            default:
                return S_OK;  // loaded, not called
        }
    }

    RecordPtr<st_VQ_ENCODED_CERT_STATUS_CHAIN> chain;

private:
    HRESULT Call(bool returnChain, ProviderResults& out) {
        out.response = Input();
        return provider_.ValidateCert()(
            r_.certificate, mechanism_ != nullptr ? mechanism_->Get() : nullptr,
            r_.doOnLineChecking, r_.intermediates, r_.trusted, r_.ui, returnChain ? 1 : 0,
            r_.returnResponse ? 1 : 0, &out.chain, &out.response, r_.status);
    }

    st_VQ_VAL_RESPONSE* Input() const { return r_.response != nullptr ? *r_.response : nullptr; }

    // Takes a record the provider put in place of the caller's pointer: copied when a
    // response was asked for, and handed back to the provider either way.
    void TakeResponse(st_VQ_VAL_RESPONSE* returned) {
        if (returned == nullptr || returned == Input()) return;
        if (r_.returnResponse && r_.response != nullptr) {
            *r_.response = CopyValResponse(*returned).release();
        }
        provider_.Release(returned);
    }

    HRESULT Offline() {
        ProviderResults results;
        const HRESULT hr = Call(true, results);
        chain = CopyChain(results.chain);
        provider_.Release(results.chain);
        const VAL_MECHANISM requested =
            mechanism_ != nullptr ? mechanism_->Mechanism() : VAL_MECHANISM{};
        const bool stored = r_.doOnLineChecking == VQ_CHECK_OFFLINE &&
                            (requested == VQ_OCSP || requested == VQ_CAM);
        if (stored) {
            // The response pointer is the caller's input here; a provider's own record in its
            // place is not used.
            if (results.response != Input()) provider_.Release(results.response);
        } else {
            TakeResponse(results.response);
        }
        if (FAILED(hr)) return hr;
        if (r_.doOnLineChecking == VQ_CHECK_CHAIN_ONLY) {
            *r_.status |= VAL_STATUS_UNKNOWN;
            return S_OK;
        }
        return stored ? CheckStoredResponses(requested) : S_OK;
    }

    HRESULT CheckStoredResponses(VAL_MECHANISM requested) {
        if (chain == nullptr) {
            DWORD trust = 0;
            if (*r_.status & VAL_STATUS_TRUSTED) {
                trust = VAL_STATUS_TRUSTED;
            } else if (*r_.status & VAL_STATUS_UNTRUSTED) {
                trust = VAL_STATUS_UNTRUSTED;
            }
            const st_VQ_ENCODED_CERT_STATUS alone{*r_.certificate, expiryBit_ | trust};
            chain = CopyCertStatusChain(std::span(&alone, 1));
        }
        st_VQ_VAL_RESPONSE* const input = Input();
        const HRESULT hr =
            CheckChainOffline(*chain, r_.returnResponse, r_.response, *r_.status,
                              ValidateCompleteCertChain(), OcspMaxAgeWithoutNextUpdate());
        if (*r_.status & VAL_STATUS_UNTRUSTED) {
            *r_.status = (*r_.status & ~VAL_STATUS_REVOCATION_BITS) | VAL_STATUS_UNKNOWN;
        }
        if (r_.response != nullptr && *r_.response != nullptr && *r_.response != input) {
            (*r_.response)->mechanismType = requested;
        }
        return hr;
    }

    HRESULT OnlineCheck() {
        ProviderResults results;
        const HRESULT hr = Call(r_.returnChain, results);
        if (SUCCEEDED(hr) && r_.returnChain) chain = CopyChain(results.chain);
        provider_.Release(results.chain);
        if (SUCCEEDED(hr)) {
            TakeResponse(results.response);
        } else if (results.response != Input()) {
            provider_.Release(results.response);
        }
        if (FAILED(hr)) {
            QVT_LOG_ERROR(kLogTag, "provider failed: 0x%08x", static_cast<unsigned>(hr));
        }
        return hr;
    }

    const ValidationRequest& r_;
    const ValidationProvider& provider_;
    MechanismCopy* mechanism_;
    DWORD expiryBit_;
};

// Steps 3 to 8: the result, with `chain` holding the chain to hand back.
HRESULT Validate(const ValidationRequest& r, ProviderHold& hold,
                 RecordPtr<st_VQ_ENCODED_CERT_STATUS_CHAIN>& chain) {
    std::unique_ptr<MechanismCopy> mechanism;
    if (r.mechanism != nullptr) mechanism = std::make_unique<MechanismCopy>(*r.mechanism);

    const X509Ptr certificate = DecodeCertificate(BytesOf(r.certificate));
    bool cam = false;
    if (Online(r.doOnLineChecking)) {
        cam = mechanism != nullptr
                  ? mechanism->Mechanism() == VQ_CAM
                  : CarriesPolicy(certificate.get(), ListedPolicies()) && CamCheckingOn();
    }
    if (cam) {
        if (mechanism == nullptr) mechanism = std::make_unique<MechanismCopy>(VQ_CAM);
        mechanism->EnsureServer();
        const CamServerSettings settings = ReadCamServerSettings();
        mechanism->FillFirstServer(settings.serverName, settings.port, settings.agencyId);
    }

    const std::optional<bool> expired =
        certificate != nullptr ? IsExpired(certificate.get()) : std::nullopt;
    if (!expired) return CERTVAL_E_CERT_EXPIRY;
    const DWORD expiryBit = *expired ? VAL_STATUS_EXPIRED : VAL_STATUS_NOT_EXPIRED;
    *r.status |= expiryBit;

    const char* name = r.provider != nullptr ? r.provider : cam ? kCamProvider : kKitProvider;
    if (const HRESULT hr = hold.Load(name); FAILED(hr)) return hr;
    const ValidationProvider& provider = hold.Get();
    if (provider.ValidateCert() == nullptr) return CERTVAL_E_NO_VALIDATE;

    ProviderCall call(r, provider, mechanism.get(), expiryBit);
    const HRESULT hr = call.Run();
    chain = std::move(call.chain);
    return hr;
}

}  // namespace

HRESULT ValidateCertificate(const ValidationRequest& r) {
    if (r.status == nullptr) return CERTVAL_E_INVALID_ARG;
    *r.status = 0;
    if (r.certificate == nullptr || (r.returnChain && r.chain == nullptr) ||
        (r.returnResponse && r.response == nullptr)) {
        return CERTVAL_E_INVALID_ARG;
    }
    if (r.mechanism != nullptr && r.mechanism->valMechanism == VQ_PIN) {
        return ValidateWithTokenProvider(r);
    }
    if (r.returnChain) *r.chain = nullptr;

    st_VQ_VAL_RESPONSE* const input = r.response != nullptr ? *r.response : nullptr;
    RecordPtr<st_VQ_ENCODED_CERT_STATUS_CHAIN> chain;
    HRESULT hr = S_OK;
    {
        // The provider is unloaded at the end of this scope, after its records went back,
        // unless the thread's session keeps it.
        ProviderHold provider;
        hr = Validate(r, provider, chain);
    }
    if (SUCCEEDED(hr)) {
        if ((*r.status & (VAL_STATUS_REVOKED | VAL_STATUS_GOOD)) == 0) {
            *r.status |= VAL_STATUS_UNKNOWN;
        }
        if (r.returnChain) *r.chain = chain.release();
    } else if (r.response != nullptr) {
        // A record of this object made before the failure is released; the caller's own
        // input stays the caller's.
        if (*r.response != input) FreeValResponse(*r.response);
        *r.response = nullptr;
    }
    QVT_LOG_TRACE(kLogTag, "status 0x%x", static_cast<unsigned>(*r.status));
    return hr;
}

}  // namespace qvt::certval
