/*
 * Holds the bodies of the exported calls: they check arguments, choose or find profiles, and hand
 * lists back to the caller. GetProfiles is the centre: it gets candidates from a logged-in
 * profile, a silent login or the dialog, and PopulateAssociationtable then logs them in and brings
 * their stored certificate identities up to date. GetProfileFromCertificate looks in the stored
 * profiles and the address book first, and falls back on GetProfiles. Returned lists live on the C
 * heap and go back through the matching Free function, while EntInitialize and EntUnInitialize
 * count the users of the shared logged-in objects.
 */
#include "EntApi.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "Algorithms.h"
#include "ProfileDlg.h"
#include "ProfileRegistry.h"
#include "ToolkitOps.h"
#include "win/memory.h"
#include "win/path_text.h"
#include "win/strings.h"

namespace qvt::entprofile {

namespace {

// The Windows code of an operation the user cancelled.
constexpr long kCancelled = static_cast<int32_t>(0x800704C7u);

// Calls of EntInitialize that have not yet been balanced by EntUnInitialize.
int g_initializations = 0;

// Ini file and profile path together identify a profile, both compared without regard to case.
bool SameProfile(const ProfileEntry& a, const ProfileEntry& b) {
    return win::EqualsNoCase(a.iniFile, b.iniFile) && win::EqualsNoCase(a.profile, b.profile);
}

// Copies the profiles into the caller's list, each text a separate allocation: 0, or
// ENT_E_OUTOFMEMORY with the list empty and nothing left allocated.
long CopyOut(const std::vector<ProfileEntry>& profiles, ProfileList* out) {
    *out = ProfileList{0, nullptr};
    if (profiles.empty()) return 0;
    // Zeroed, so that lpszPassword stays null in the returned records and a partly filled array
    // can be released.
    auto* records =
        static_cast<EntrustProfile*>(std::calloc(profiles.size(), sizeof(EntrustProfile)));
    if (records == nullptr) return ENT_E_OUTOFMEMORY;
    ProfileList made{static_cast<DWORD>(profiles.size()), records};
    for (size_t i = 0; i < profiles.size(); ++i) {
        records[i].lpszIniFile = win::MallocCopy(profiles[i].iniFile);
        records[i].lpszProfile = win::MallocCopy(profiles[i].profile);
        if (records[i].lpszIniFile == nullptr || records[i].lpszProfile == nullptr) {
            // The list already carries the full count, which is harmless: records not reached yet
            // hold null pointers, and free ignores those.
            FreeProfiles(&made);
            return ENT_E_OUTOFMEMORY;
        }
    }
    *out = made;
    return 0;
}

bool KnownCertType(CERT_TYPE type) {
    switch (type) {
        case VQ_USER_CERTS:
        case VQ_INTERMEDIATE_CA_CERTS:
        case VQ_CA_CERTS:
        case VQ_USER_CERTS_WITH_PVT_KEY:
        case VQ_TRUSTED_CERTS:
            return true;
        default:
            return false;
    }
}

// A blob without data counts as absent, the same as a null pointer.
bool Given(const ZUL_DATA_BLOB* blob) { return blob != nullptr && blob->pbData != nullptr; }

// The certificates of a type over every logged-in object, into the caller's list.
long CollectCertificates(const ZUL_DATA_BLOB* subject, const ZUL_DATA_BLOB* issuerSerial,
                         CERT_TYPE type, st_VQ_DATA_BLOB_LIST* out) {
    *out = st_VQ_DATA_BLOB_LIST{0, nullptr};
    // Intermediate CA certificates are accepted as a type but answered with an empty list and no
    // search.
    if (type == VQ_INTERMEDIATE_CA_CERTS) return 0;
    CertBufferList certs;
    GetCertificates(Given(subject) ? subject : nullptr,
                    Given(issuerSerial) ? issuerSerial : nullptr, type, certs);
    return PopulateCertList(certs, out);
}

}  // namespace

long EntInitialize() {
    ++g_initializations;
    return 0;
}

long EntUnInitialize() {
    // Extra calls do not take the count below 0, so a later EntInitialize still counts as the
    // first. The shared objects are deleted only once nobody is left, and pointers given out by
    // GetLoggedInObject must not be used after that.
    if (g_initializations > 0) --g_initializations;
    if (g_initializations == 0) DeleteProfileObjs();
    return 0;
}

int InitializationCount() { return g_initializations; }

long EntGetProfileMode(int& mode) { return IsSingleProfileMode(mode); }

// Works through the chosen profiles one by one and collects those that end up usable. A profile's
// own failure is remembered and skipped over, while running out of memory in the login of a stored
// profile, or a registry error, ends the whole call with an empty result.
long PopulateAssociationtable(const std::vector<ProfileEntry>& chosen,
                              std::vector<ProfileEntry>& result) {
    std::vector<ProfileEntry> stored;
    const long read = ReadStoredProfiles(stored);
    if (read < 0) return read;
    long lastFailure = 0;
    const auto endWith = [&](long failure) {
        result.clear();
        return failure;
    };
    for (const ProfileEntry& entry : chosen) {
        const EntrustProfile profile = ViewOf(entry);
        const auto at = std::find_if(stored.begin(), stored.end(),
                                     [&](const ProfileEntry& s) { return SameProfile(s, entry); });
        if (at != stored.end()) {
            // The position in the list read above is what identifies the stored entry to the
            // registry functions, so stored must stay unchanged during the loop.
            const auto n = static_cast<DWORD>(at - stored.begin());
            const long login = EnsureProfileLogin(profile);
            if (login == ENT_E_OUTOFMEMORY) return endWith(login);
            if (login != 0) lastFailure = login;
            int complete = 0;
            // A complete entry needs no new export; it is returned only if the login worked, and
            // otherwise just leaves its failure behind.
            if (IsStoredProfileComplete(profile, n, complete) == 1 && complete == 1) {
                if (login == 0) result.push_back(entry);
                continue;
            }
            CertIdentities ids;
            // The flag is 0 here, after EnsureProfileLogin has run for this profile, and 1 for a
            // new profile below, where it has not.
            const long exported = ExportCertificates(profile, 0, ids);
            if (exported != 0) {
                lastFailure = exported;
                continue;
            }
            if (UpdateStoredProfileCerts(profile, n, ids) == ENT_E_REGISTRY) {
                return endWith(ENT_E_REGISTRY);
            }
            result.push_back(entry);
            continue;
        }
        // A profile chosen for the first time is recorded even when its login fails, with
        // empty identities.
        CertIdentities ids;
        const long exported = ExportCertificates(profile, 1, ids);
        if (AppendStoredProfile(profile, ids) == ENT_E_REGISTRY) return endWith(ENT_E_REGISTRY);
        if (exported != 0) {
            lastFailure = exported;
        } else {
            result.push_back(entry);
        }
    }
    // One usable profile is enough for success: with three chosen and one failing, the result is 0
    // and two entries. Only when none is left does the caller see the last failure.
    return result.empty() ? lastFailure : 0;
}

long GetProfiles(int singleProfile, int useLoggedIn, DWORD operation, DWORD certCount,
                 const Cert_ID* certIds, int listStored, ProfileList* out, short* entError) {
    ENT_TRACE("Entered Ent_GetProfiles. Heap check returned %d", _heapchk());
    if (out == nullptr || entError == nullptr || (certCount != 0 && certIds == nullptr)) {
        ENT_ERROR("Ent_GetProfiles: Invalid parameter");
        return ENT_E_INVALIDARG;
    }
    *out = ProfileList{0, nullptr};
    *entError = 0;
    int mode = 0;
    EntGetProfileMode(mode);
    // Any of the three restricts the choice to one profile: the caller's request, the configured
    // mode, or asking for the logged-in one.
    const bool onlyOne = singleProfile != 0 || mode == 1 || useLoggedIn != 0;

    // Reads the toolkit's error at the moment of return, so the caller's entError belongs to the
    // failure being reported.
    const auto fail = [&](long code) {
        *entError = TakeLastToolkitError();
        ENT_TRACE("Ent_GetProfiles: returning with %lx", static_cast<unsigned long>(code));
        return code;
    };

    std::vector<ProfileEntry> result;
    // A profile that is already logged in skips both the dialog and the association step.
    if (useLoggedIn != 0 && GetAnyExistingProfile(result) == 1) {
        ENT_TRACE("Ent_GetProfiles: using the logged-in profile");
    } else {
        std::vector<ProfileEntry> chosen;
        const bool silent = IsSilentProfileMode() == 1;
        bool ask = true;
        // The silent route is tried when it is configured and one profile is wanted, or when the
        // caller asked for the logged-in profile and there was none.
        if ((silent && onlyOne) || useLoggedIn != 0) {
            const long login = GetProfileInSilentMode(chosen);
            if (login == 0) {
                // The outcome decides whether the user is asked: success needs no dialog, and
                // ENT_E_REGISTRY outside silent mode falls through to it. Any other failure ends
                // the call, and in silent mode every failure does.
                ask = false;
            } else if (login != ENT_E_REGISTRY || silent) {
                ENT_ERROR("Ent_GetProfiles(): Error in silent mode %d", static_cast<int>(login));
                return fail(login);
            }
        }
        if (ask) {
            CEntProfileDlg dialog(onlyOne ? 1 : 0, operation, certCount, certIds, listStored);
            const INT_PTR answer = dialog.DoModal();
            if (answer == IDCANCEL) {
                ENT_ERROR("Ent_GetProfiles(): OPeration cancelled");
                // The value is dropped on purpose of the result: a cancelled dialog leaves
                // entError at 0.
                TakeLastToolkitError();
                return kCancelled;
            }
            // Any other answer from the dialog returns 0 with an empty list, so callers must look
            // at the count before they use the first profile.
            if (answer != IDOK) return 0;
            dialog.GetSelectedProfiles(chosen);
        }
        const long associated = PopulateAssociationtable(chosen, result);
        if (associated != 0) {
            ENT_ERROR("Ent_GetProfiles(): association failed %lx",
                      static_cast<unsigned long>(associated));
            // With one profile its own code is passed on. With several, the last failure would
            // stand for only one of them, so the general ENT_E_LOGIN is returned, except for a
            // registry error, which concerns them all.
            return fail(onlyOne || associated == ENT_E_REGISTRY ? associated : ENT_E_LOGIN);
        }
    }
    if (CopyOut(result, out) != 0) {
        ENT_ERROR("Ent_GetProfiles(): Outof memory while returning profiles");
        return fail(ENT_E_OUTOFMEMORY);
    }
    ENT_TRACE("Exiting Ent_GetProfiles: returning with %lx. Heap check returned %d", 0ul,
              _heapchk());
    return 0;
}

// ownCert works both ways: the caller's value is read as a condition in the address book and
// dialog branches, and it is overwritten on some paths to tell which kind of match was found. It
// must therefore be set before the call.
long GetProfileFromCertificate(const ZUL_DATA_BLOB* cert, int searchAddressBook, ProfileList* out,
                               int* ownCert, short* entError) {
    ENT_TRACE("Entered Ent_GetProfileFromCertificate. Heap check returned %d", _heapchk());
    if (cert == nullptr || cert->pbData == nullptr || out == nullptr || ownCert == nullptr ||
        entError == nullptr) {
        ENT_ERROR("Ent_GetProfileFromCertificate: Invalid parameter");
        return ENT_E_INVALIDARG;
    }
    *out = ProfileList{0, nullptr};
    *entError = 0;
    const auto fail = [&](long code) {
        *entError = TakeLastToolkitError();
        ENT_TRACE("Ent_GetProfileFromCertificate: returning with %lx",
                  static_cast<unsigned long>(code));
        return code;
    };
    std::string serial;
    std::string issuer;
    std::string subject;
    // Also fails for a certificate that decodes but lacks a readable subject or issuer, since both
    // texts are needed for the searches below.
    if (GetSrNoNIssuerName(cert->cbData, cert->pbData, serial, issuer, subject) == 0) {
        ENT_ERROR("Ent_GetProfileFromCertificate: Invalid parameter");
        return ENT_E_INVALIDARG;
    }
    ProfileEntry owner;
    int found = 0;
    const long searched = SearchProfileFromCertificate(serial, issuer, owner, found);
    if (searched < 0) return fail(searched);
    if (found == 1) {
        // The stored owner is the answer even when its login then fails.
        *ownCert = 1;
        if (const long copied = CopyOut({owner}, out); copied != 0) return fail(copied);
        // The result is not looked at, and the toolkit error is taken afterwards so that a failed
        // login does not linger as the last error.
        EnsureProfileLogin(ViewOf(owner));
        TakeLastToolkitError();
        return 0;
    }
    if (searchAddressBook != 0) {
        // A certificate that the caller states to be its own should have been among the stored
        // profiles, so the address book is not searched for it.
        if (*ownCert != 0) return fail(ENT_E_NOTFOUND);
        ProfileEntry holder;
        int notFound = 0;
        const long book = SearchCertificate(subject, holder, notFound);
        // Tested before the general failure, because this outcome also has to set ownCert.
        if (notFound == 1) {
            *ownCert = 1;
            return fail(ENT_E_NOTFOUND);
        }
        if (book != 0) return fail(book);
        *ownCert = 0;
        if (const long copied = CopyOut({holder}, out); copied != 0) return fail(copied);
        EnsureProfileLogin(ViewOf(holder));
        TakeLastToolkitError();
        return 0;
    }
    // Points into the two strings, which therefore have to outlive the GetProfiles call.
    Cert_ID identity{serial.data(), issuer.data()};
    // Asks for a single profile, not necessarily a logged-in one, and passes the certificate's
    // identity along. GetProfiles has already set entError when this fails.
    const long chosen = GetProfiles(1, 0, 0, 1, &identity, 1, out, entError);
    if (chosen != 0) return chosen;
    // The count is tested first because GetProfiles can return 0 with no profile. The list is
    // freed before the error return, so the caller never gets an error together with memory to
    // release.
    if (out->dwNoOfProfiles != 0 && *ownCert != 0 &&
        IsCertInProfileDirectory(*cert, out->pProfiles[0])) {
        FreeProfiles(out);
        return fail(ENT_E_NOTFOUND);
    }
    return 0;
}

// Each text was allocated separately, so each is freed before the array. The list is reset at the
// end, which makes a second call on it do nothing.
void FreeProfiles(ProfileList* list) {
    if (list == nullptr || list->pProfiles == nullptr) return;
    for (DWORD i = 0; i < list->dwNoOfProfiles; ++i) {
        std::free(list->pProfiles[i].lpszIniFile);
        std::free(list->pProfiles[i].lpszProfile);
        std::free(list->pProfiles[i].lpszPassword);
    }
    std::free(list->pProfiles);
    *list = ProfileList{0, nullptr};
}

long GetCertFromDN(const ZUL_DATA_BLOB* subject, const ZUL_DATA_BLOB* issuerSerial, CERT_TYPE type,
                   st_VQ_DATA_BLOB_LIST* out) {
    ENT_TRACE("Entered Ent_GetCertFromDN. Heap check returned %d", _heapchk());
    // One of the two patterns is enough; CollectCertificates passes the other on as null.
    if (out == nullptr || (!Given(subject) && !Given(issuerSerial)) || !KnownCertType(type)) {
        ENT_ERROR("Ent_GetCertFromDN: Invalid parameter");
        return ENT_E_INVALIDARG;
    }
    const long result = CollectCertificates(subject, issuerSerial, type, out);
    ENT_TRACE("Exiting Ent_GetCertFromDN: returning with %lx. Heap check returned %d",
              static_cast<unsigned long>(result), _heapchk());
    return result;
}

long EnumCertsOfSpecifiedType(CERT_TYPE type, st_VQ_DATA_BLOB_LIST* out) {
    ENT_TRACE("Entered Ent_EnumCertsOfSpecifiedType. Heap check returned %d", _heapchk());
    if (out == nullptr || !KnownCertType(type)) {
        ENT_ERROR("Ent_EnumCertsOfSpecifiedType: Invalid parameter");
        return ENT_E_INVALIDARG;
    }
    const long result = CollectCertificates(nullptr, nullptr, type, out);
    ENT_TRACE("Exiting Ent_EnumCertsOfSpecifiedType: returning with %lx. Heap check returned %d",
              static_cast<unsigned long>(result), _heapchk());
    return result;
}

long EnumCertsOfProfile(SEARCH_LOCATION location, const char* filter, const EntrustProfile* profile,
                        st_VQ_DATA_BLOB_LIST* out) {
    ENT_TRACE("Entered Ent_EnumCertsOfProfile. Heap check returned %d", _heapchk());
    if (profile == nullptr || out == nullptr) {
        ENT_ERROR("Ent_EnumCertsOfProfile: Invalid parameter");
        return ENT_E_INVALIDARG;
    }
    *out = st_VQ_DATA_BLOB_LIST{0, nullptr};
    EntFile* object = nullptr;
    // Declared outside the branch so that a temporary object lives until the directory search is
    // over; a logged-in one is only borrowed.
    std::unique_ptr<EntFile> temporary;
    if (const std::optional<size_t> at = FindLoggedInObject(*profile)) {
        object = LoggedInObjects()[*at].get();
    } else {
        temporary =
            MakeEntFile(profile->lpszProfile, profile->lpszPassword, profile->lpszIniFile, 0);
        if (!temporary) return ENT_E_OUTOFMEMORY;
        if (!JudgeToolkitCode(temporary->GetConstructorError())) {
            ENT_ERROR("Ent_EnumCertsOfProfile: error logging to entrust %lx",
                      static_cast<unsigned long>(ENT_E_TOOLKIT));
            return ENT_E_TOOLKIT;
        }
        object = temporary.get();
    }
    CertBufferList found;
    const long searched = SearchDirectory(*object, TextOf(filter), nullptr, nullptr,
                                          "userCertificate", location, found);
    if (searched != 0) return searched;
    CertBufferList unique;
    for (CertBuffer& cert : found) {
        // Compares whole certificates byte for byte and keeps the first of equal ones, so A, B, A
        // becomes A, B in the order found.
        if (std::find(unique.begin(), unique.end(), cert) == unique.end()) {
            unique.push_back(std::move(cert));
        }
    }
    const long result = PopulateCertList(unique, out);
    ENT_TRACE("Exiting Ent_EnumCertsOfProfile: returning with %lx. Heap check returned %d",
              static_cast<unsigned long>(result), _heapchk());
    return result;
}

void FreeCerts(st_VQ_DATA_BLOB_LIST* list) {
    if (list == nullptr || list->pListOfBlob == nullptr) return;
    for (DWORD i = 0; i < list->dwSizeOfList; ++i) std::free(list->pListOfBlob[i].pbData);
    std::free(list->pListOfBlob);
    *list = st_VQ_DATA_BLOB_LIST{0, nullptr};
}

long GetSupportedAlgs(DWORD kind, const EntrustProfile* profile, AlgList* out, short* entError) {
    ENT_TRACE("Entered Ent_GetSupportedAlgs. Heap check returned %d", _heapchk());
    // Only the bulk query needs a profile. A signing query may leave it out.
    if (out == nullptr || entError == nullptr || kind > SGN_ALG_WITH_MD2 ||
        (kind == BULK_ENC_ALG && profile == nullptr)) {
        ENT_ERROR("Ent_GetSupportedAlgs: Invalid parameter");
        return ENT_E_INVALIDARG;
    }
    *out = AlgList{0, nullptr};
    *entError = 0;
    DWORD count = 0;
    tAlgorithm* algorithms = nullptr;
    // Stands in for a missing profile. Its null ini file lets GetSgnALgos answer with the default
    // hashes when no login is possible.
    const EntrustProfile none{nullptr, nullptr, nullptr};
    const long result =
        kind == BULK_ENC_ALG
            ? GetEncALgos(*profile, count, algorithms)
            : GetSgnALgos(kind, profile != nullptr ? *profile : none, count, algorithms);
    if (result != 0) {
        *entError = TakeLastToolkitError();
    } else {
        *out = AlgList{count, algorithms};
    }
    ENT_TRACE("Exiting Ent_GetSupportedAlgs: returning with %lx. Heap check returned %d",
              static_cast<unsigned long>(result), _heapchk());
    return result;
}

void FreeAlgorithms(AlgList* list) {
    if (list == nullptr || list->pAlgs == nullptr) return;
    // Count and array must be those of the list as it was returned, since the count decides how
    // many records have their texts freed.
    FreeAlgorithmArray(list->pAlgs, list->dwNoOfAlgs);
    *list = AlgList{0, nullptr};
}

int IsAlgSupportedByProfile(const EntrustProfile* profile, tAlgorithm* algorithm) {
    // Turned away before IsAlgSupported can write to the record, so with a null OID its type and
    // number stay as they were.
    if (profile == nullptr || algorithm == nullptr || algorithm->lpszOID == nullptr) {
        ENT_ERROR("Ent_IsAlgSupported: Invalid parameter");
        return 0;
    }
    return IsAlgSupported(*profile, *algorithm);
}

long GetLoggedInObject(const EntrustProfile* profile, EntFile** object) {
    if (profile == nullptr || profile->lpszIniFile == nullptr || profile->lpszProfile == nullptr ||
        object == nullptr) {
        ENT_ERROR("Ent_GetLoggedInObject: Invalid parameter");
        return ENT_E_INVALIDARG;
    }
    // The caller gets a borrowed pointer that it must not delete, as the list of logged-in objects
    // keeps ownership. On ENT_E_NOTFOUND the output is not written.
    const std::optional<size_t> at = FindLoggedInObject(*profile);
    if (!at) return ENT_E_NOTFOUND;
    *object = LoggedInObjects()[*at].get();
    return 0;
}

}  // namespace qvt::entprofile
