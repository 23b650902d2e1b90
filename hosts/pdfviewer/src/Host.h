// The viewer's state behind the function tables: the one handle table (documents, Cos
// objects, texts, open streams), the atoms, the offered tables, the plug-ins' wrapped
// callbacks and the registered signature handlers. One per process, made by the Viewer,
// used on its thread only.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <ostream>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "Document.h"
#include "log/QvtLog.h"
#include "pdfhost/plugin.h"
#include "pdfhost/viewer.h"
#include "win/guard.h"
#include "win/handle_table.h"

namespace qvt::pdfhost {

inline constexpr char kLogTag[] = "qvt-pdf";

// What the one handle table holds.
struct HostObject {
    virtual ~HostObject() = default;
};

struct DocumentObject : HostObject {
    std::shared_ptr<Document> document;
};

struct CosObject : HostObject {
    std::shared_ptr<Document> document;  // null for an object of no document (NewNull)
    QPDFObjectHandle object;
    // The indirect object whose content holds this direct object (0 when none): a change
    // of this object is a change of that one.
    QPDFObjGen owner;
    std::string text;  // a string's bytes as StringValue hands them out

    QPDFObjGen Holder() const { return object.isIndirect() ? object.getObjGen() : owner; }
};

struct TextObject : HostObject {
    std::string text;
};

struct StreamReader : HostObject {
    std::string data;
    size_t at = 0;
};

// A registered signature handler.
struct Handler {
    ExtensionID extension;
    DigSigHandlerRec record;
};

class Host {
public:
    explicit Host(ViewerOptions options);
    ~Host();

    static Host& Current();

    const ViewerOptions& Options() const { return options_; }
    int Major() const { return options_.version; }

    // The tables offered, by name: the highest version and the table.
    const void* FindTable(const std::string& name, ASVersion minVersion, ASVersion* obtained) const;
    const CoreHFT* Core() const;

    ASAtom Atom(const std::string& text);
    const std::string* AtomText(ASAtom atom) const;
    bool AtomExists(const std::string& text) const { return atomNumbers_.count(text) != 0; }

    win::HandleTable<HostObject>& Objects() { return objects_; }

    template <class T>
    std::shared_ptr<T> Find(uint32_t handle) {
        auto object = std::dynamic_pointer_cast<T>(objects_.Find(handle));
        if (!object) {
            throw ASException(kASErrBadParameter);
        }
        return object;
    }
    uint32_t Add(std::shared_ptr<HostObject> object) {
        const uint32_t handle = objects_.Add(std::move(object));
        if (handle == 0) {
            throw ASException(kASErrNoMemory);
        }
        return handle;
    }
    CosObj AddCos(const std::shared_ptr<Document>& document, const QPDFObjectHandle& object,
                  QPDFObjGen owner = QPDFObjGen());
    std::shared_ptr<Document> DocumentOf(uint32_t handle) {
        return Find<DocumentObject>(handle)->document;
    }

    // Callbacks: an extension is handed out per plug-in; only wrapped functions are called.
    ExtensionID NewExtension() { return ++lastExtension_; }
    void* Wrap(ExtensionID extension, void* function);
    bool IsWrapped(const void* function) const;

    void Register(ExtensionID extension, const DigSigHandlerRec& record);
    // Forgets the handlers of an extension that is unloaded.
    void Unregister(ExtensionID extension);
    const std::vector<Handler>& Handlers() const { return handlers_; }

    // The window of the document shown now: owner of alerts.
    HWND activeWindow = nullptr;
    // While set, a plug-in's alerts are lines written there ("qvt-pdf: TEXT"), not boxes: a
    // command that asks the user nothing (validate) reports what a plug-in has to say.
    std::ostream* notes = nullptr;

private:
    ViewerOptions options_;
    win::HandleTable<HostObject> objects_;
    // A deque: an atom's text stays where it is while atoms are added, so the pointers
    // AtomGetString hands out live as long as the viewer.
    std::deque<std::string> atomTexts_;
    std::unordered_map<std::string, ASAtom> atomNumbers_;
    ExtensionID lastExtension_ = 0;
    std::map<const void*, ExtensionID> wrapped_;
    std::vector<Handler> handlers_;
};

// The boundary of every table operation: what escapes the body is raised to the plug-in as
// the viewer's exception (an ASException passes unchanged, std::bad_alloc becomes
// kASErrNoMemory, anything else kASErrGeneral, logged where it escaped).
inline constexpr win::GuardCodes<ASInt32> kRaiseGuard{kASErrNoMemory, kASErrGeneral,
                                                      LogGuardFailure<kLogTag>};

template <class Body>
auto Raising(Body&& body, const char* file = __builtin_FILE(), int line = __builtin_LINE(),
             const char* function = __builtin_FUNCTION()) {
    using Result = std::invoke_result_t<Body&>;
    ASInt32 raised = 0;
    if constexpr (std::is_void_v<Result>) {
        const ASInt32 code = win::Guard(
            kRaiseGuard,
            [&]() -> ASInt32 {
                try {
                    body();
                } catch (const ASException& e) {
                    raised = e.Code();
                }
                return 0;
            },
            file, line, function);
        if (code != 0 || raised != 0) {
            throw ASException(code != 0 ? code : raised);
        }
    } else {
        std::optional<Result> result;
        const ASInt32 code = win::Guard(
            kRaiseGuard,
            [&]() -> ASInt32 {
                try {
                    result.emplace(body());
                } catch (const ASException& e) {
                    raised = e.Code();
                }
                return 0;
            },
            file, line, function);
        if (code != 0 || raised != 0) {
            throw ASException(code != 0 ? code : raised);
        }
        return *result;
    }
}

// The tables of the forms layer (Forms.cpp).
const FormsHFT* FormsTable();
const PDSysFontHFT* SysFontTable();
const PagePDEContentHFT* PageContentTable();

// Stream data encoded by one filter: ASCIIHexDecode or FlateDecode.
std::string EncodeStreamData(const std::string& filter, const std::string& data);

// The device-independent path of a file (PDF 1.7 §7.11.2).
std::string DeviceIndependentPath(const std::string& path);

// The object's text as the revision writer writes an array ("[0 1 2]").
std::string ArrayText(QPDFObjectHandle array);

}  // namespace qvt::pdfhost
