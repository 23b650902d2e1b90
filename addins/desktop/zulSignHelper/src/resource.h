// Resource ids of zulSignHelper: the decryption/verification result dialog, its icons and
// its texts.
#pragma once

#define IDD_DECVER_RESULT 130
// The dialog and this icon can share 130 because Windows looks a resource up by its type as well
// as its number. Ids must differ only within one kind. The dialog test repeats several of these
// numbers as literals.
#define IDI_RESULT_CHECK 130
#define IDI_RESULT_CROSS 131
#define IDI_RESULT_UNKNOWN 132

#define IDC_DECVER_SAVE 3
#define IDC_DECVER_VERIFY 4
#define IDC_DECVER_OPEN 5
#define IDC_DECVER_FILES 1000
#define IDC_DECVER_HELP 1001
#define IDC_DECVER_PROGRESS 1003
#define IDC_DECVER_STATUS 1005
#define IDC_DECVER_GROUP 1006
#define IDC_DECVER_MESSAGE 1007

#define IDS_SAVED 1
#define IDS_NOT_SAVED 2
#define IDS_SELECT_FOLDER 3
#define IDS_FILES_NOT_SAVED 4
#define IDS_ALL_SAVED 5
#define IDS_NO_APPLICATION 10
#define IDS_REASON 11
#define IDS_READ_ONLY_TARGET 12
#define IDS_VIEWING_ERROR 13
#define IDS_FULL_STOP 14
#define IDS_UNSAFE_EXTENSION 16
#define IDS_SAVE_ORIGINAL_AS 17
#define IDS_FILE_PREFIX 18
