// Resource ids of the test control (shared by its resource script and its code).
#define IDS_TESTCTRL 1
#define IDS_TESTCTRL_PPG 2
#define IDB_TESTCTRL 1
#define IDD_PROPPAGE_TESTCTRL 200
#define IDS_TESTCTRL_PPG_CAPTION 200
