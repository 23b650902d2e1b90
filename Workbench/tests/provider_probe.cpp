// provider_probe (<ProgID | {CLSID}> <{IID}>)...: creates each class through the component
// runtime, as a client in a process of its own does, asks it for the interface and prints
// the result code as "0x%08x", one line per class. A ProgID is looked up first (its failure
// is printed instead). Exit code 0 when it ran, 1 for a wrong command line.
#include <cstdio>

#include "com/guid.h"
#include "com/runtime.h"

namespace {

HRESULT Create(const char* name, const IID& iid) {
    CLSID clsid{};
    if (const auto parsed = qvt::com::ParseGuid(name)) {
        clsid = *parsed;
    } else if (const HRESULT hr = qvt::com::ClsidFromProgId(name, &clsid); FAILED(hr)) {
        return hr;
    }
    IUnknown* object = nullptr;
    const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid,
                                        reinterpret_cast<void**>(&object));
    if (object != nullptr) {
        object->Release();
    }
    return hr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: provider_probe (<ProgID | {CLSID}> <{IID}>)...\n");
        return 1;
    }
    CoInitialize(nullptr);
    for (int i = 1; i + 1 < argc; i += 2) {
        const auto iid = qvt::com::ParseGuid(argv[i + 1]);
        if (!iid) {
            std::fprintf(stderr, "not an interface identifier: %s\n", argv[i + 1]);
            return 1;
        }
        std::printf("0x%08x\n", static_cast<unsigned>(Create(argv[i], *iid)));
    }
    CoFreeUnusedLibraries();
    CoUninitialize();
    return 0;
}
