// Resource identifiers of the validation dialogs (src/vqvalutil.rc), for the dialogs and the
// tests that script them.
#pragma once

// "Certificate Validation": may the certificate be checked online?
#define IDD_ONLINE_PROMPT 301
#define IDC_PROMPT_TEXT 302
#define IDC_PROMPT_CERTIFICATE 303

// "Validating Certificate": the progress of an online request.
#define IDD_VALIDATION_PROGRESS 311
#define IDC_PROGRESS_TEXT 312
#define IDC_PROGRESS_CERTIFICATE 313
#define IDC_PROGRESS_SERVER 314
#define IDC_PROGRESS_MECHANISM 315

// "Proxy Authentication": the HTTP proxy's credentials.
#define IDD_PROXY_AUTH 321
#define IDC_PROXY_NAME 322
#define IDC_PROXY_REALM 323
#define IDC_PROXY_USER 324
#define IDC_PROXY_PASSWORD 325

// Texts.
#define IDS_CAPTION 331
#define IDS_DEFAULT_PROMPT 332
#define IDS_DEFAULT_ONLINE 333
