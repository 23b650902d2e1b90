// Resource identifiers of the token helper's dialogs (src/Token.rc), for the servers that show
// them and the tests that script them.
#pragma once

// "Credential password": the password of a credential on the token.
#define IDD_CREDENTIAL_PASSWORD 201
#define IDC_CREDENTIAL_PASSWORD 201
#define IDC_CREDENTIAL_PASSWORD_LABEL 202

// "Select Recipients": the public credentials to encrypt for.
#define IDD_SELECT_RECIPIENTS 202
#define IDC_RECIPIENT_LIST 204
