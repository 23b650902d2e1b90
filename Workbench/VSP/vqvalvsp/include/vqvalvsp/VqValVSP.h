// VqValVSP: the validation provider on the validation kit, for OCSP, CRLs and certificates
// that name no mechanism. A shared library exporting the five functions of the provider
// contract (certval/ValidationRecords.h); the certificate validation object loads it by the
// path registered as "Valicert" and runs one Initialize, ValidateCert, Free...,
// UnInitialize cycle per validation on the calling thread.
//
// Each thread keeps its own data between VqVSP_Initialize and VqVSP_UnInitialize (the
// trusted roots and CA certificates of the user's stores, the chain and responses of the
// running validation); several threads may validate at once. The settings are read from
// HKEY_CURRENT_USER at every VqVSP_Initialize; each validation works on its own copy.
//
// Results of VqVSP_ValidateCert: 0 when the check ran (the findings are in the status
// word, also for revoked, unknown and untrusted certificates); -1 when the thread was not
// initialised; 0x8004E000 OR'ed with a kit error when a kit step failed (for example
// 0x8004E030, 0x8004E031 and 0x8004E032 when a context, a validation object or a store
// cannot be made); the provider codes below.
#pragma once

#include "certval/ValidationRecords.h"
#include "win/types.h"

inline constexpr HRESULT VQVSP_E_FAMILY = static_cast<HRESULT>(0x8004E000);
// A server certificate of the request could not be copied.
inline constexpr HRESULT VQVSP_E_SERVER_CERT = static_cast<HRESULT>(0x8004E004);
// VqVSP_Initialize: the thread's data could not be stored.
inline constexpr HRESULT VQVSP_E_THREAD_DATA = static_cast<HRESULT>(0x8004E007);
// The responder demands a signed request and signing is set to never.
inline constexpr HRESULT VQVSP_E_VA_REFUSED = static_cast<HRESULT>(0x8004E021);
// No responder URL could be found.
inline constexpr HRESULT VQVSP_E_NO_VA_URL = static_cast<HRESULT>(0x8004E038);
// An exception inside the validation.
inline constexpr HRESULT VQVSP_E_EXCEPTION = static_cast<HRESULT>(0x8004E039);

QVT_VALIDATION_PROVIDER_EXPORTS;
