// String ids of the engine's texts (in the signing control's module).
#pragma once

#define IDS_EXPIRED_OR_NOT_YET_VALID 315
#define IDS_SIGNER_UNTRUSTED 318
#define IDS_CONTENTS_ALTERED 326
#define IDS_REVOKED 334
#define IDS_EXPIRED_SINCE_SIGNING 2046
#define IDS_HIGHER_VERSION 332
#define IDS_QVT_FILE_CAPTION 2051
