// Resource identifiers of VqWBUtil: the recipient choice's texts and the certificate picker.
#pragma once

#define IDS_SELECT_RECIPIENTS 114
#define IDS_NEW_CONTACT 115
#define IDS_SELECTED_RECIPIENTS 116
#define IDS_TO 117
#define IDS_NO_DIGITAL_ID 118
#define IDS_MORE_THAN_ONE_CERT 119
#define IDS_CERT_SELECTION_WARNING 120

#define IDD_CERTPICKER 201
#define IDC_CERTLIST 202
#define IDC_CERTDESCRIPTION 203
#define IDC_CERTPICKER_HELP 204
#define IDC_CERTPICKER_PROMPT 205
