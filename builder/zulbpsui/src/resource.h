// Resource identifiers of the policy selection server's module.
#pragma once

#define IDR_COMMON 102

#define IDD_NEW_POLICY 202
#define IDD_POLICY_VIEWER 216

#define IDC_DESCRIPTION 201
#define IDC_CANDIDATES 204
#define IDC_DESCRIPTION_CAPTION 206
#define IDC_LIST_CAPTION 208
#define IDC_SUBTITLE 209
#define IDC_DONT_SHOW 217
#define IDC_PROFILE_MANAGER 218
#define IDC_BANNER 221
#define IDC_ADMINISTRATOR 223
#define IDC_USE_CANDIDATE 226
#define IDC_USE_NONE 227
#define IDC_TITLE 228
#define IDC_PAGE_HELP 1003

// The selection page's result when the user declines every candidate, and when the
// profile manager program ran.
#define IDUSENONE 5
#define IDPROFILESCHANGED 218
