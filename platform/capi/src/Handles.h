// The handle tables of the CryptoAPI objects: one per kind, all drawing from the process's
// one number space, so a handle of one kind is never taken for another. Certificate stores
// and messages get their tables here too.
//
// The tables are made on first use and never destroyed, so that a handle released from a
// static destructor of another module still finds its table.
#pragma once

#include "capi/certificates.h"
#include "capi/types.h"
#include "win/handle_table.h"

namespace qvt::capi {

class ProviderContext;
class Key;
class Hash;
class Message;
struct StoreHandleRecord;

win::HandleTable<ProviderContext, HCRYPTPROV>& ProviderTable();
win::HandleTable<Key, HCRYPTKEY>& KeyTable();
win::HandleTable<Hash, HCRYPTHASH>& HashTable();
win::HandleTable<StoreHandleRecord, HCERTSTORE>& StoreTable();
win::HandleTable<Message, HCRYPTMSG>& MessageTable();

}  // namespace qvt::capi
