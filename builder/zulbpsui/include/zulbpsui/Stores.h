// The policy selection server's stores: where policies, profiles and credential files live
// on disk, the user's last choice in the registry, the installation's default profile, the
// check of a policy's signature and its signer, and the candidate lists (paths, labels,
// descriptions) that the selection page shows.
//
// Only the Windows NT layout exists: the user's folders hang off the profile folder of the
// user the process runs as. Registry keys are opened per call; nothing is cached. Threading:
// the caller's thread; the routines keep no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "facades/UnionFacades.h"
#include "policyapi/QvtPolicyAPI.h"
#include "win/types.h"

namespace qvt::psui {

// The server's own result codes that the stores give.
inline constexpr HRESULT PSUI_E_INVALIDARG = static_cast<HRESULT>(0x80046001);
inline constexpr HRESULT PSUI_E_OUTOFMEMORY = static_cast<HRESULT>(0x80046002);
inline constexpr HRESULT PSUI_E_NOT_REGISTERED = static_cast<HRESULT>(0x80046004);
inline constexpr HRESULT PSUI_E_DECODING = static_cast<HRESULT>(0x80046006);
inline constexpr HRESULT PSUI_E_REGISTRY = static_cast<HRESULT>(0x80046007);
inline constexpr HRESULT PSUI_E_NO_CREDENTIAL_FOLDER = static_cast<HRESULT>(0x80046026);
// A policy whose signature verifies but whose signer is not trusted (no chain to a trusted
// root of the user's stores, and, for a profile, no private key of the user).
inline constexpr HRESULT PSUI_E_UNTRUSTED_SIGNER = static_cast<HRESULT>(0x800B0109);

// The largest profile read from a file or taken from a caller.
inline constexpr size_t kMaxProfileSize = size_t{16} * 1024 * 1024;

// Registry locations.
inline constexpr char kVendorKey[] = "Software\\Quenda Technologies";
inline constexpr char kProductKey[] = "Software\\Quenda Technologies\\quenda QVT";

// What the last choice stored means.
inline constexpr int kChoiceNone = 2;  // no policy or profile is to be used
inline constexpr int kChoiceFile = 3;  // the file whose path is stored

// Answers of CheckIfDisabled.
inline constexpr HRESULT kSelectionEnabled = 1;
inline constexpr HRESULT kDisabledNoChoice = 2;
inline constexpr HRESULT kDisabledStoredFile = 3;

// Operation codes of a selection: what the candidates must offer.
inline constexpr DWORD kOpSigning = 0;
inline constexpr DWORD kOpEncryption = 1;
inline constexpr DWORD kOpSigningAndEncryption = 2;
inline constexpr DWORD kOpValidation = 3;

// Which kind of object a signature check is for: a profile may also be trusted because the
// user holds its signer's private key (the user signed it).
enum class SignedObject { kPolicy, kProfile };

// Three parallel lists indexed together.
struct Candidates {
    std::vector<std::string> paths, labels, descriptions;
    size_t Count() const { return paths.size(); }
};

// 1 for an installation with public-key infrastructure, 0 when Sec_Frk is 4.
BOOL CheckNPKI();
// The current user's profile folder (a Windows path): 1, else 0.
BOOL GetNTHome(std::string& home);

HRESULT GetDirectoryForPolicies(std::string& folder);
HRESULT GetDirectoryForProfiles(std::string& folder);
// Created when missing.
HRESULT GetDirectoryForCredentials(std::string& folder);
HRESULT GetProfileMgrDirectory(std::string& program);
// The registry's answer (0 when read); 1 when the key cannot be opened.
LONG GetInstallDir(std::string& folder);

// The listings put every file found at the front, so a list holds the files in the reverse
// of the search's (name) order. Full paths.
HRESULT EnumeratePolicyFiles(const std::string& subfolder, std::vector<std::string>& files);
HRESULT EnumerateProfileFiles(std::vector<std::string>& files);
HRESULT EnumerateCredentialFiles(std::vector<std::string>& files);

HRESULT EnsureUserKey();
// kSelectionEnabled, kDisabledNoChoice, kDisabledStoredFile (path set) or PSUI_E_REGISTRY.
HRESULT CheckIfDisabled(bool profiles, BOOL& disabled, std::string& path);
// kind kChoiceNone or kChoiceFile: switches selection off and stores the file or removes the
// stored one. S_OK or PSUI_E_REGISTRY (logged); a file that cannot be stored leaves the
// earlier choice and setting as they were.
HRESULT SaveLastChoice(const std::string& path, int kind, bool profiles);

// 0 with the bytes of the installation's default profile; 1 when there is none (non-PKI
// installation, value missing, file missing or unreadable); PSUI_E_REGISTRY.
HRESULT GetDefaultProfile(std::vector<uint8_t>& profile);

// Whether the policy is signed, its signature verifies over its to-be-signed bytes, and its
// signer is trusted. flag 1 only then. 0 when there is no signature, NTE_BAD_SIGNATURE when it
// does not verify (or does not name exactly one carried certificate as its signer's),
// PSUI_E_UNTRUSTED_SIGNER.
HRESULT CheckForSignature(POLICY_HANDLE policy, LONG& flag, SignedObject kind);

// The DER of the certificate the policy signature's one signer information names, among the
// certificates the signature carries; empty when the policy is unsigned, its signature does
// not decode or has other than one signer, or it carries no such certificate.
std::vector<uint8_t> PolicySignerCertificate(POLICY_HANDLE policy);

// The operation of a statement OID: 2 signing, 3 encryption, 4, 5, or -1.
LONG StatementOperation(const char* oid);
// wanted: kOpSigning, kOpEncryption, kOpSigningAndEncryption, kOpValidation. 0,
// PSUI_E_DECODING, PSUI_E_OUTOFMEMORY.
HRESULT PolicyHasOperation(POLICY_HANDLE policy, LONG statements, DWORD wanted, BOOL& found);
// Whether the policy a profile attaches offers the operation.
HRESULT AttachedPolicyHasOperation(const std::vector<uint8_t>& profile, DWORD wanted, BOOL& found);
// The bytes of the policy the profile attaches (operation 6): empty when none.
HRESULT GetAttachedPolicy(POLICY_HANDLE profile, std::vector<uint8_t>& policy);

// The candidates for the selection page. wbUtil answers whether a profile's signer key is
// the user's (null: no profile is offered that names a signer).
HRESULT EnumerateChoices(facades::CUnionWbUtil* wbUtil, Candidates& candidates, bool profiles,
                         DWORD operation);
HRESULT GetPolicyInfo(facades::CUnionWbUtil* wbUtil, const std::vector<std::string>& files,
                      Candidates& candidates, bool profiles, DWORD operation);

// Leaves in the container file only its innermost data: 0 or a code.
HRESULT ExtractDatumToFile(const std::string& file);
// Writes the innermost data of the container file `container` into `target` (replaced
// whole; the container stays as it is): 0 or a code, and then `target` is as it was.
HRESULT ExtractDatumToFile(const std::string& container, const std::string& target);
// Whether the container file holds the data it signs; false for a detached container, whose
// signed data is a file of its own (one that cannot be read as a container answers true).
bool HoldsItsData(const std::string& container);

}  // namespace qvt::psui
