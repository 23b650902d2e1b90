/*
 * Creates each handle table on the first call of its accessor. The function-local static is
 * initialised once even when threads race for it, and it holds only a pointer to a heap object, so
 * no table destructor runs when the process exits.
 */
#include "Handles.h"

#include "CertificateStore.h"
#include "Message.h"

namespace qvt::capi {

win::HandleTable<ProviderContext, HCRYPTPROV>& ProviderTable() {
    static auto* const table = new win::HandleTable<ProviderContext, HCRYPTPROV>();
    return *table;
}

win::HandleTable<Key, HCRYPTKEY>& KeyTable() {
    static auto* const table = new win::HandleTable<Key, HCRYPTKEY>();
    return *table;
}

win::HandleTable<Hash, HCRYPTHASH>& HashTable() {
    static auto* const table = new win::HandleTable<Hash, HCRYPTHASH>();
    return *table;
}

win::HandleTable<StoreHandleRecord, HCERTSTORE>& StoreTable() {
    static auto* const table = new win::HandleTable<StoreHandleRecord, HCERTSTORE>();
    return *table;
}

win::HandleTable<Message, HCRYPTMSG>& MessageTable() {
    static auto* const table = new win::HandleTable<Message, HCRYPTMSG>();
    return *table;
}

}  // namespace qvt::capi
