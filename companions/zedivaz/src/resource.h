// Resource identifiers of the encryption control module.
#pragma once

#define IDS_ZEDIVAZ 1
#define IDB_ZEDIVAZ 1

// "Choose Recipients": the certificates to encrypt for, with a check box each.
#define IDD_CHOOSE_RECIPIENTS 300
#define IDC_RECIPIENT_LIST 1001
// "Directory...": the LDAP certificate search on the recipients' directory.
#define IDC_SEARCH_DIRECTORY 1002

// "Encryption Preferences": the provider that envelopes and the cipher, before an encryption.
#define IDD_ENCRYPTION_PREFERENCES 302
#define IDC_ENCR_ALGORITHM 1003
#define IDC_ENCR_PROVIDER 1004
