// UUIDs of the RPC run time. UuidCreate makes a random UUID (RFC 9562 §5.4, version 4) from
// the system's random source (getrandom); RPC_S_UUID_NO_ADDRESS is never answered.
// UuidToStringA writes its 36-character lower-case form without braces into memory that
// RpcStringFreeA releases.
#pragma once

#include "com/guid.h"

using UUID = GUID;
using RPC_STATUS = LONG;
using RPC_CSTR = unsigned char*;
inline constexpr RPC_STATUS RPC_S_OK = 0;
inline constexpr RPC_STATUS RPC_S_OUT_OF_MEMORY = 14;
inline constexpr RPC_STATUS RPC_S_INVALID_ARG = 87;
QVT_COM_API RPC_STATUS UuidCreate(UUID* Uuid);
QVT_COM_API RPC_STATUS UuidToStringA(const UUID* Uuid, RPC_CSTR* StringUuid);
QVT_COM_API RPC_STATUS RpcStringFreeA(RPC_CSTR* String);
