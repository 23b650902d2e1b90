// Resource identifiers of QVTExportCSPInfo.
#pragma once

#define IDS_SAVE_TITLE 1
#define IDS_ALREADY_EXISTS 2
#define IDS_CAPTION 3
#define IDS_OVERWRITE 4
#define IDS_TOO_MANY_ARGUMENTS 5
#define IDS_NO_FLAG 7
