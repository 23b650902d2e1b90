// Class lookup in a server's object map.
#include "com/server.h"

namespace qvt::com {

HRESULT ModuleGetClassObject(std::span<const ObjectEntry> objectMap, REFCLSID rclsid, REFIID riid,
                             LPVOID* ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    for (const ObjectEntry& entry : objectMap) {
        if (*entry.clsid == rclsid) {
            return entry.getClassObject(riid, ppv);
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace qvt::com
