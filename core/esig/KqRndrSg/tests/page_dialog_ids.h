// Resource ids of the dialog that hosts the rendering control as a page would.
#define IDD_PAGE 300
#define IDC_RENDERER 1001
#define IDC_OTHER 1002
