// Resource ids of the probe server's dialog.
#define IDD_PROBE 100
#define IDC_ANSWER 1001
#define IDC_AGREE 1002
#define IDC_COLOURS 1003
#define IDC_SIZE 1004
