// Resource identifiers of the signing control's dialogs (in the control's module).
#pragma once

// The credential dialog.
#define IDD_CREDENTIAL 5012
#define IDC_CREDENTIAL_SUBJECT_LABEL 3047
#define IDC_CREDENTIAL_SUBJECT 3048
#define IDC_COUNTER_SIGNER 3049
#define IDC_SIGNATURE_BLOCK 3053
#define IDC_COUNTER_SIGN_STATEMENT 3056
#define IDC_COUNTER_SIGNER_LABEL 3057

#define IDS_COUNTER_SIGNED 2134
#define IDS_NOT_COUNTER_SIGNED 2135
