// Ids shared by the test resources and the test.
#define IDS_HELLO 101
#define IDS_LONG 102
#define IDD_CREDENTIAL 5012
#define IDB_HEADER 183
#define IDR_REGISTRY 102
