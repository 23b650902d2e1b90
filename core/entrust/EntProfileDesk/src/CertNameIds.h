// String ids of the attribute labels of the DN text (CertNames.rc).
#pragma once

#define IDS_LABEL_CN 13
#define IDS_LABEL_SN 14
#define IDS_LABEL_C 15
#define IDS_LABEL_L 16
#define IDS_LABEL_ST 17
#define IDS_LABEL_STREET 18
#define IDS_LABEL_O 19
#define IDS_LABEL_OU 20
#define IDS_LABEL_TITLE 21
#define IDS_LABEL_DESCRIPTION 22
#define IDS_LABEL_G 23
#define IDS_LABEL_I 24
#define IDS_LABEL_EMAIL 25
#define IDS_LABEL_TELEPHONE 26
#define IDS_LABEL_SERIALNUMBER 29
