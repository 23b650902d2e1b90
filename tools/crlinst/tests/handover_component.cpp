// A stand-in for the outside verification component that crlinst hands its files to: class
// {060C3979-20D5-4B25-AFA3-12CCD07F5D83}, whose interface has the method crlinst calls in
// slot 47 of its method table. That method writes the two names it receives, one a line,
// to the file named by the environment variable CRLINST_HANDOVER_RECORD.
#include <cstdlib>
#include <fstream>

#include "com/bstr.h"
#include "com/guid.h"
#include "com/server.h"

namespace {

constexpr CLSID kHandOverClass = qvt::com::MakeGuid("{060C3979-20D5-4B25-AFA3-12CCD07F5D83}");
constexpr IID kHandOverInterface = qvt::com::MakeGuid("{4E452C99-1929-42A7-B716-B176F853FF99}");

// Slots 3 to 46: methods crlinst never calls.
#define UNUSED_METHOD(n) virtual HRESULT STDMETHODCALLTYPE Unused##n() = 0;
#define UNUSED_METHODS_4(n) \
    UNUSED_METHOD(n##0) UNUSED_METHOD(n##1) UNUSED_METHOD(n##2) UNUSED_METHOD(n##3)
#define UNUSED_BODY(n) \
    HRESULT STDMETHODCALLTYPE Unused##n() override { return E_NOTIMPL; }
#define UNUSED_BODIES_4(n) UNUSED_BODY(n##0) UNUSED_BODY(n##1) UNUSED_BODY(n##2) UNUSED_BODY(n##3)

// clang-format off
struct IHandOver : public IUnknown {
    UNUSED_METHODS_4(10) UNUSED_METHODS_4(11) UNUSED_METHODS_4(12) UNUSED_METHODS_4(13)
    UNUSED_METHODS_4(14) UNUSED_METHODS_4(15) UNUSED_METHODS_4(16) UNUSED_METHODS_4(17)
    UNUSED_METHODS_4(18) UNUSED_METHODS_4(19) UNUSED_METHODS_4(20)
    // Slot 47.
    virtual HRESULT STDMETHODCALLTYPE Verify(BSTR certificateFile, BSTR crlFile) = 0;
};
// clang-format on

class CHandOver : public IHandOver {
public:
    using Interfaces =
        qvt::com::InterfaceMap<qvt::com::InterfaceEntry<kHandOverInterface, IHandOver>>;

    // clang-format off
    UNUSED_BODIES_4(10) UNUSED_BODIES_4(11) UNUSED_BODIES_4(12) UNUSED_BODIES_4(13)
    UNUSED_BODIES_4(14) UNUSED_BODIES_4(15) UNUSED_BODIES_4(16) UNUSED_BODIES_4(17)
    UNUSED_BODIES_4(18) UNUSED_BODIES_4(19) UNUSED_BODIES_4(20)
        // clang-format on

        HRESULT STDMETHODCALLTYPE Verify(BSTR certificateFile, BSTR crlFile) override {
        const char* record = std::getenv("CRLINST_HANDOVER_RECORD");
        if (record == nullptr) return E_FAIL;
        std::ofstream out(record, std::ios::app);
        out << qvt::com::BstrToUtf8(certificateFile) << '\n'
            << qvt::com::BstrToUtf8(crlFile) << '\n';
        return S_OK;
    }
};

const qvt::com::ObjectEntry kObjectMap[] = {
    qvt::com::ObjectMapEntry<CHandOver>(kHandOverClass, 0),
};
qvt::com::ServerModule g_module(kObjectMap);

}  // namespace

QVT_SERVER_EXPORTS(g_module)
