// CTSPluginManager: the object behind ITSPluginManager. It holds the open provider (its
// TSA's address, trust anchors, policy and time-out, read from the configuration when the
// provider is opened) and hands every exchange and check to TimeStampProtocol. Every method
// runs inside the boundary guard.
#pragma once

#include <optional>
#include <string>

#include "TimeStampProtocol.h"
#include "com/server.h"
#include "log/QvtLog.h"
#include "timestamp/ITSPluginManager.h"

namespace qvt::timestamp {

inline constexpr char kLogTag[] = "QvtTimeStamp";

// What the configuration says of one provider.
struct ProviderSettings {
    std::string url;
    std::string trustAnchors;  // a PEM file, through the path map
    std::string policy;
    DWORD timeoutSeconds = 30;
};

// The provider's settings (TS_E_NOT_CONFIGURED without a URL or trust anchors).
HRESULT ReadProviderSettings(const std::string& provider, ProviderSettings* settings);

class CTSPluginManager : public ITSPluginManager {
public:
    using Interfaces =
        com::InterfaceMap<com::InterfaceEntry<IID_ITSPluginManager, ITSPluginManager>>;
    static constexpr win::GuardReporter kGuardReporter = LogGuardFailure<kLogTag>;

    STDMETHODIMP OpenProvider(LPCOLESTR providerName, BSTR* tidDetails,
                              ZUL_DATA_BLOB* templateData) override;
    STDMETHODIMP CloseProvider() override;
    STDMETHODIMP GetTimestamp(ZUL_DATA_BLOB* data, LONG bFile, DWORD reserved1, DWORD reserved2,
                              ZUL_DATA_BLOB* token) override;
    STDMETHODIMP VerifyTimestamp(ZUL_DATA_BLOB* token, ZUL_DATA_BLOB* data, LONG bFile,
                                 DWORD reserved1, DWORD reserved2) override;
    STDMETHODIMP GetTimestampTokenDetails(ZUL_DATA_BLOB* token, SYSTEMTIME* time,
                                          BSTR* vendorDisplay, ZUL_DATA_BLOB* vendorLogo) override;
    STDMETHODIMP FreeBuffer(LONG type, void* buffer) override;
    STDMETHODIMP SetSilentMode(BYTE bSilent) override;
    STDMETHODIMP GetErrorText(HRESULT code, LPSTR* text) override;

private:
    struct OpenedProvider {
        std::string name;
        ProviderSettings settings;
        X509StorePtr anchors;
        Bytes tidDetails;
        Bytes templateData;
    };
    std::optional<OpenedProvider> provider_;
    bool silent_ = false;
};

}  // namespace qvt::timestamp
