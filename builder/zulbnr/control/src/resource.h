// Resource identifiers of the signing control module.
#pragma once

#define IDS_DIDOV 1
#define IDB_DIDOV 1
#define IDS_DIDOV_PPG 2
#define IDD_PROPPAGE_DIDOV 200
#define IDS_DIDOV_PPG_CAPTION 200
