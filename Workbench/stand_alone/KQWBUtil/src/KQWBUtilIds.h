// Resource identifiers of KQWBUtil: the texts of the recipient choice.
#pragma once

#define IDS_NO_PUBLIC_CREDENTIAL 101
#define IDS_NO_RECIPIENT_FOUND 102
