// Resource ids of the dialog that hosts the test control.
#define IDD_HOST 300
#define IDC_HOSTED 1001
#define IDC_MISSING 1002
