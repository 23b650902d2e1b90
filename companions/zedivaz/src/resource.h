// Resource identifiers of the encryption control module.
#pragma once

#define IDS_ZEDIVAZ 1
#define IDB_ZEDIVAZ 1
