// What the time-stamp component's results mean to the signing suite, in one table.
//
// The component answers its own codes (TS_E_*, whose texts GetErrorText gives). The suite
// reads the outcome of a time stamp by the time-stamp plug-in's codes (0x83FF0Axx, described
// by the suite's error table): 0x83FF0A0B is a token that was checked and failed, any other
// code of that family is a token that could not be checked, and a failure outside the family
// also counts as a failed token. A caller that hands a component result on to the suite
// passes it through ToPlugInResult, after taking the component's text of its own code.
#pragma once

#include "timestamp/ITSPluginManager.h"

namespace qvt::timestamp {

// The time-stamp plug-in's codes that the table uses.
inline constexpr HRESULT TSPLUGIN_E_INVALID_ARGS = static_cast<HRESULT>(0x83FF0A01);
inline constexpr HRESULT TSPLUGIN_E_OPEN_PROVIDER = static_cast<HRESULT>(0x83FF0A03);
inline constexpr HRESULT TSPLUGIN_E_NOT_OPENED = static_cast<HRESULT>(0x83FF0A06);
inline constexpr HRESULT TSPLUGIN_E_MEMORY = static_cast<HRESULT>(0x83FF0A07);
inline constexpr HRESULT TSPLUGIN_E_TIMESTAMP = static_cast<HRESULT>(0x83FF0A09);
inline constexpr HRESULT TSPLUGIN_E_TOKEN_DETAILS = static_cast<HRESULT>(0x83FF0A0A);
inline constexpr HRESULT TSPLUGIN_E_VERIFY = static_cast<HRESULT>(0x83FF0A0B);

struct PlugInResult {
    HRESULT component;
    HRESULT plugIn;
};

// A token is failed (TSPLUGIN_E_VERIFY) only when its check ran and said no: it rests on a
// digest the suite does not accept, its signature does not verify under the provider's trust
// anchors, or it does not cover the data. Every other failure leaves the token unchecked.
inline constexpr PlugInResult kPlugInResults[] = {
    {TS_E_NO_PROVIDER, TSPLUGIN_E_NOT_OPENED},
    {TS_E_NOT_CONFIGURED, TSPLUGIN_E_OPEN_PROVIDER},
    {TS_E_TRUST_ANCHORS, TSPLUGIN_E_OPEN_PROVIDER},
    {TS_E_DATA, TSPLUGIN_E_INVALID_ARGS},
    {E_INVALIDARG, TSPLUGIN_E_INVALID_ARGS},
    {E_OUTOFMEMORY, TSPLUGIN_E_MEMORY},
    {TS_E_TRANSPORT, TSPLUGIN_E_TIMESTAMP},
    {TS_E_HTTP, TSPLUGIN_E_TIMESTAMP},
    {TS_E_BAD_RESPONSE, TSPLUGIN_E_TIMESTAMP},
    {TS_E_REJECTED, TSPLUGIN_E_TIMESTAMP},
    {TS_E_MISMATCH, TSPLUGIN_E_TIMESTAMP},
    {TS_E_BAD_TOKEN, TSPLUGIN_E_TOKEN_DETAILS},
    {TS_E_UNTRUSTED, TSPLUGIN_E_VERIFY},
    {TS_E_DATA_MISMATCH, TSPLUGIN_E_VERIFY},
    {TS_E_WEAK_DIGEST, TSPLUGIN_E_VERIFY},
};

// The plug-in's code for a result of the component; any other result is returned as it is.
constexpr HRESULT ToPlugInResult(HRESULT result) {
    for (const PlugInResult& row : kPlugInResults) {
        if (row.component == result) return row.plugIn;
    }
    return result;
}

}  // namespace qvt::timestamp
