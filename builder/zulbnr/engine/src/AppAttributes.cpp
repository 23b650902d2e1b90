// The application attributes (engine/AppAttributes.h).
#include "engine/AppAttributes.h"

#include <strings.h>

#include <cstring>

namespace qvt::engine {
namespace {

// The version asked for with each attribute object created in AppAttrsToQVTObjects.
constexpr DWORD kObjectVersion = 2;
// The OID text of an application attribute as it is written (with its terminating zero).
constexpr DWORD kOidTextIn = 0xD11;

// A value of a container object, given back to it.
class ContainerBytes {
public:
    explicit ContainerBytes(IQVTFileMgmt* files) : files_(files) {}
    // Also runs when Read was never called; QVTFree is then given the null that data starts with.
    ~ContainerBytes() { files_->QVTFree(data); }
    ContainerBytes(const ContainerBytes&) = delete;
    ContainerBytes& operator=(const ContainerBytes&) = delete;

    // Use one instance per value: a second Read would overwrite the pointer without giving the
    // first buffer back.
    HRESULT Read(QVT_HANDLE object, DWORD type) {
        return files_->GetQVTObjectValues(object, &type, &data, &size);
    }

    BYTE* data = nullptr;
    DWORD size = 0;

private:
    IQVTFileMgmt* files_;
};

}  // namespace

// The first attribute whose OID matches without regard to case wins, so a later duplicate is not
// reached. No copy is made here: the caller must not free the blob, nor use it once the list has
// changed.
HRESULT FindAppAttr(const AppAttributeList& list, const char* oid, ZUL_DATA_BLOB* value) {
    *value = {};
    if (oid == nullptr) return NR_E_APPATTR_NOT_FOUND;
    for (const zulbnr::AppAttribute& attribute : list) {
        if (strcasecmp(attribute.OID().c_str(), oid) != 0) continue;
        value->cbData = attribute.ValueLength();
        value->pbData = const_cast<BYTE*>(attribute.Value().data());
        return S_OK;
    }
    return NR_E_APPATTR_NOT_FOUND;
}

void AttrListToArrays(const AppAttributeList& list, std::vector<std::string>* oids,
                      std::vector<std::vector<BYTE>>* values) {
    oids->clear();
    values->clear();
    for (const zulbnr::AppAttribute& attribute : list) {
        oids->push_back(attribute.OID());
        values->push_back(attribute.Value());
    }
}

// All or nothing: on success there is one handle per attribute, in list order, for the caller to
// release; on failure the array comes back empty.
HRESULT AppAttrsToQVTObjects(IQVTFileMgmt* files, const AppAttributeList& list,
                             std::vector<QVT_HANDLE>* handles) {
    handles->clear();
    HRESULT hr = S_OK;
    for (const zulbnr::AppAttribute& attribute : list) {
        QVT_HANDLE made = 0;
        hr = files->CreateQVTObject(QVTOBJ_APP_AUTH_ATTR, kObjectVersion, &made);
        if (FAILED(hr)) break;
        // Recorded before its values are set, so that the cleanup below also releases an object
        // left half filled.
        handles->push_back(made);
        if (!attribute.OID().empty()) {
            // The size counts the terminating zero: "1.2.3" goes in as 6 bytes.
            hr = files->SetQVTObjectValues(
                made, kOidTextIn,
                reinterpret_cast<BYTE*>(const_cast<char*>(attribute.OID().c_str())),
                static_cast<DWORD>(attribute.OID().size() + 1));
            if (FAILED(hr)) break;
        }
        hr = files->SetQVTObjectValues(made, QVTAPPATTR_VALUE,
                                       const_cast<BYTE*>(attribute.Value().data()),
                                       attribute.ValueLength());
        if (FAILED(hr)) break;
    }
    if (FAILED(hr)) {
        for (const QVT_HANDLE handle : *handles) files->ReleaseQVTObject(handle);
        handles->clear();
    }
    return hr;
}

// Appends to the list without clearing it, and attributes read before a failure stay in it.
HRESULT LoadAppAttrs(IQVTFileMgmt* files, QVT_HANDLE parent, DWORD selector,
                     AppAttributeList* list) {
    QVT_HANDLE child = 0;
    for (;;) {
        // Each step releases the handle of the previous child.
        HRESULT hr = files->EnumerateQVTObjects(parent, selector, child, &child, 1);
        // A parent without attributes ends here on the first step, with S_OK and the list
        // untouched.
        if (hr == QVT_E_VALUE_NOT_SET || (SUCCEEDED(hr) && child == 0)) return S_OK;
        if (FAILED(hr)) return hr;
        ContainerBytes oid(files);
        ContainerBytes value(files);
        hr = oid.Read(child, QVTAPPATTR_STRING);
        if (SUCCEEDED(hr)) hr = value.Read(child, QVTAPPATTR_VALUE);
        if (FAILED(hr)) {
            // Leaving here skips the enumeration step that would have released this child.
            files->ReleaseQVTObject(child);
            return hr;
        }
        const char* text = reinterpret_cast<const char*>(oid.data);
        // The length stops at the first zero or at the value's size, so text without a terminator
        // is not read past its end.
        zulbnr::AppAttribute attribute(
            std::string(text != nullptr ? text : "", text != nullptr ? strnlen(text, oid.size) : 0),
            std::vector<BYTE>(value.data, value.data + value.size));
        list->push_back(std::move(attribute));
    }
}

}  // namespace qvt::engine
