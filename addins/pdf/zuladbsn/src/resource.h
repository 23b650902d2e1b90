// String-table identifiers of zuladbsn.
#pragma once

#define IDS_LABEL_SIGNED_BY 9
#define IDS_LABEL_DATE 11
#define IDS_LABEL_REASON 12
#define IDS_LABEL_LOCATION 13
#define IDS_N4_TEXT 15
#define IDS_FILTER_NAME 22
#define IDS_SUBFILTER 23
// Signing shows this and the three below through ShowPluginError; this one also covers an
// unreadable temporary container.
#define IDS_OUT_OF_MEMORY 1133
#define IDS_NO_TEMP_FILE 1135
#define IDS_POLICY_LOST 1136
#define IDS_READER_CANNOT_SIGN 1152
