// Ids shared by the test resource script and the tests.
#define IDD_TEST 100
#define IDC_LIST 1001
#define IDC_COMBO 1002
#define IDC_ENABLE_VIEW 1003
#define IDC_DETAILS 1004
#define IDC_VIEW 1005
#define IDC_NAME 1006
#define IDC_BAND 1007
#define IDC_NOTE 1008
#define IDC_PICTURE 1009
#define IDC_TREE 1010

#define IDD_PAGE_NAME 200
#define IDD_PAGE_OPTIONS 201
#define IDD_PAGE_DONE 202
#define IDC_FIRST_NAME 1101
#define IDC_OPTION_A 1102
#define IDC_OPTION_B 1103
#define IDC_OPTION_C 1104
#define IDC_SUMMARY 1105
#define IDD_PAGE_WELCOME 203
#define IDC_WELCOME_TITLE 1106

#define IDD_DATA 300
#define IDC_COUNT 1201
#define IDC_LABEL 1202
#define IDC_FLAG 1203
#define IDC_MODE_0 1204
#define IDC_MODE_1 1205
#define IDC_MODE_2 1206
#define IDC_KIND 1207
#define IDC_DIGITS 1208

#define IDB_STRIPE 400
#define IDS_TITLE 500

#define IDD_CONTROLS 600
#define IDC_C_COMBO 1601
#define IDC_C_LIST 1602
#define IDC_C_EDIT 1603
#define IDC_C_CHECK 1604
#define IDC_C_TRISTATE 1605
#define IDC_C_RADIO_A 1606
#define IDC_C_RADIO_B 1607
#define IDC_C_RADIO_C 1608
#define IDC_C_TAB 1609
#define IDC_C_PRESET 1610
#define IDC_C_PROGRESS 1611
#define IDC_C_PASSWORD 1612
#define IDC_C_SLIDER 1613
#define IDC_C_SPIN 1614
#define IDC_C_LISTVIEW 1615

// A list box of several selections beside one of a single selection.
#define IDD_SELECTIONS 610
#define IDC_S_MULTI 1620
#define IDC_S_SINGLE 1621

// A list whose rows have check boxes.
#define IDD_CHECKLIST 620
#define IDC_CHECKS 1630

// Two check boxes whose texts mark the same mnemonic, after an edit.
#define IDD_MNEMONICS 630
#define IDC_M_EDIT 1640
#define IDC_M_FIRST 1641
#define IDC_M_SECOND 1642
