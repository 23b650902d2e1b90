// Resource identifiers of the signature-image rendering control module. The description
// texts carry the ids the control's error description is set to.
#pragma once

#define IDS_KQRNDRSG 1
#define IDB_KQRNDRSG 1
#define IDS_KQRNDRSG_PPG 2
#define IDD_PROPPAGE_KQRNDRSG 200
#define IDS_KQRNDRSG_PPG_CAPTION 200

#define IDS_SUCCESS 201
#define IDS_INVALID_DATA 202
#define IDS_NOT_ENOUGH_MEMORY 203
#define IDS_FILE_NOT_FOUND 204
#define IDS_INVALID_PARAMETER 206
#define IDS_NO_PREVIEW 208
#define IDS_FILE_FILTER 210
#define IDS_READ_ERROR 211
#define IDS_INCORRECT_URL 212
#define IDS_DOWNLOAD_ERROR 213
#define IDS_NO_PASSWORD 214
#define IDS_FORBIDDEN 215
#define IDS_CANNOT_INSTALL 216
#define IDS_CONTINUE_INSTALL 217
#define IDS_INSTALL_CANCELLED 218
#define IDS_INSTALL_CAPTION 219
