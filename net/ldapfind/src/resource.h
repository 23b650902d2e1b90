// Resource identifiers of ldapfind's dialogs.
#pragma once

#define IDD_LDAP_SEARCH 8002
#define IDD_LDAP_VIEW 8003
#define IDD_LDAP_AUTH 8004

// The search dialog's controls.
#define IDC_NAME 8000
#define IDC_EMAIL 8001
#define IDC_SSL 8002
#define IDC_SEARCH 8005
#define IDC_SERVER 8006
#define IDC_STATUS 8007
#define IDC_VIEW 8008
#define IDC_BASEDN 8009
#define IDC_STOP 8010
#define IDC_CERT_LIST 8011
#define IDC_PORT 8012
#define IDC_USER_AUTH 8013

// The authentication and view dialogs' controls.
#define IDC_AUTH_USERDN 8000
#define IDC_AUTH_PASSWORD 8001
#define IDC_VIEW_TEXT 8000
