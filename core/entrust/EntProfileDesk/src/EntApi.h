// The bodies of the profile manager's exports: choosing and logging in profiles, the profile
// of a certificate, the certificates of the logged-in profiles, the algorithms a profile
// allows, and the start and end of a caller's use.
#pragma once

#include <vector>

#include "ProfileState.h"

namespace qvt::entprofile {

long EntInitialize();
long EntUnInitialize();
// The users of the library in the process (Initialize less UnInitialize).
int InitializationCount();

// The single-profile mode: `EnableSingleProfileMode`, 0 when absent.
long EntGetProfileMode(int& mode);
// Logs the chosen profiles in, records each in the stored profile list and appends those
// that logged in to `result`: 0, the last failure when none did, or the failure that ended
// the whole association (the result then empty).
long PopulateAssociationtable(const std::vector<ProfileEntry>& chosen,
                              std::vector<ProfileEntry>& result);

long GetProfiles(int singleProfile, int useLoggedIn, DWORD operation, DWORD certCount,
                 const Cert_ID* certIds, int listStored, ProfileList* out, short* entError);
long GetProfileFromCertificate(const ZUL_DATA_BLOB* cert, int searchAddressBook, ProfileList* out,
                               int* ownCert, short* entError);
void FreeProfiles(ProfileList* list);
long GetCertFromDN(const ZUL_DATA_BLOB* subject, const ZUL_DATA_BLOB* issuerSerial, CERT_TYPE type,
                   st_VQ_DATA_BLOB_LIST* out);
long EnumCertsOfSpecifiedType(CERT_TYPE type, st_VQ_DATA_BLOB_LIST* out);
long EnumCertsOfProfile(SEARCH_LOCATION location, const char* filter, const EntrustProfile* profile,
                        st_VQ_DATA_BLOB_LIST* out);
void FreeCerts(st_VQ_DATA_BLOB_LIST* list);
long GetSupportedAlgs(DWORD kind, const EntrustProfile* profile, AlgList* out, short* entError);
void FreeAlgorithms(AlgList* list);
int IsAlgSupportedByProfile(const EntrustProfile* profile, tAlgorithm* algorithm);
long GetLoggedInObject(const EntrustProfile* profile, EntFile** object);

}  // namespace qvt::entprofile
