// A QVTFileMgmt created the way its clients create it: the server registered into a fresh
// system root and the object made through CoCreateInstance. Helpers wrap the interface's
// calls for the tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "com/com.h"
#include "qvtff/QVTFF.h"
#include "testing/Bytes.h"
#include "testing/Files.h"
#include "testing/Registry.h"
#include "testing/SystemRoot.h"
#include "win/module.h"

namespace qvtff_test {

using qvt::test::B;
using qvt::test::Bytes;
using qvt::test::ReadFile;
using qvt::test::WriteFile;

// A DER element of a tag around contents (short and long lengths).
inline Bytes Tlv(uint8_t tag, const Bytes& contents) {
    Bytes out{tag};
    const size_t n = contents.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
    } else if (n < 0x10000) {
        out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    } else {
        out.insert(out.end(), {0x83, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                               static_cast<uint8_t>(n)});
    }
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Whether `needle` occurs in `hay`.
inline bool Contains(const Bytes& hay, const Bytes& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

class QvtffTest : public qvt::test::SystemRootTest {
protected:
    void SetUp() override {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(qvt::test::RegisterServer(QVTFF_SERVER), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_QVTFileMgmt, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IQVTFileMgmt, reinterpret_cast<void**>(&ff_)),
                  S_OK);
    }
    void TearDown() override {
        if (ff_ != nullptr) ff_->Release();
        CoFreeUnusedLibraries();
        CoUninitialize();
    }

    QVT_HANDLE Create(DWORD kind) {
        QVT_HANDLE h = 0;
        EXPECT_EQ(ff_->CreateQVTObject(kind, 2, &h), S_OK);
        return h;
    }
    HRESULT Set(QVT_HANDLE h, DWORD type, const Bytes& data) {
        return ff_->SetQVTObjectValues(h, type, const_cast<BYTE*>(data.data()),
                                       static_cast<DWORD>(data.size()));
    }
    HRESULT SetText(QVT_HANDLE h, DWORD type, const std::string& text) {
        return ff_->SetQVTObjectValues(h, type,
                                       reinterpret_cast<BYTE*>(const_cast<char*>(text.c_str())),
                                       static_cast<DWORD>(text.size()));
    }
    HRESULT SetHandle(QVT_HANDLE h, DWORD type, QVT_HANDLE value) {
        return ff_->SetQVTObjectValues(h, type, reinterpret_cast<BYTE*>(&value), 0);
    }
    // Reads a value; `type` in: the type asked for, out: the one returned.
    HRESULT Get(QVT_HANDLE h, DWORD& type, Bytes& out) {
        BYTE* data = nullptr;
        DWORD size = 0;
        const HRESULT hr = ff_->GetQVTObjectValues(h, &type, &data, &size);
        out.clear();
        if (SUCCEEDED(hr) && data != nullptr) out.assign(data, data + size);
        ff_->QVTFree(data);
        return hr;
    }
    Bytes Get(QVT_HANDLE h, DWORD type) {
        Bytes out;
        EXPECT_EQ(Get(h, type, out), S_OK) << std::hex << type;
        return out;
    }
    // A value that is a handle (file data, nested values).
    QVT_HANDLE GetHandle(QVT_HANDLE h, DWORD type) {
        Bytes out = Get(h, type);
        QVT_HANDLE value = 0;
        if (out.size() == sizeof value) std::memcpy(&value, out.data(), sizeof value);
        return value;
    }
    std::vector<Bytes> GetBlobs(QVT_HANDLE h, DWORD& type) {
        BYTE* data = nullptr;
        DWORD count = 0;
        std::vector<Bytes> items;
        EXPECT_EQ(ff_->GetQVTObjectValues(h, &type, &data, &count), S_OK);
        auto* blobs = reinterpret_cast<QVT_BLOB*>(data);
        for (DWORD i = 0; i < count; ++i) {
            items.emplace_back(blobs[i].pbData, blobs[i].pbData + blobs[i].cbData);
            ff_->QVTFree(blobs[i].pbData);
        }
        ff_->QVTFree(data);
        return items;
    }
    HRESULT SetBlobs(QVT_HANDLE h, DWORD type, const std::vector<Bytes>& items) {
        std::vector<QVT_BLOB> blobs;
        for (const Bytes& b : items) {
            blobs.push_back(QVT_BLOB{static_cast<DWORD>(b.size()), const_cast<BYTE*>(b.data())});
        }
        return ff_->SetQVTObjectValues(h, type, reinterpret_cast<BYTE*>(blobs.data()),
                                       static_cast<DWORD>(blobs.size()));
    }
    Bytes Encode(QVT_HANDLE h, DWORD kind) {
        BYTE* der = nullptr;
        DWORD size = 0;
        EXPECT_EQ(ff_->EncodeQVTObject(kind, h, nullptr, &der, &size), S_OK);
        Bytes out = der != nullptr ? Bytes(der, der + size) : Bytes{};
        ff_->QVTFree(der);
        return out;
    }
    QVT_HANDLE Decode(DWORD kind, const Bytes& der) {
        QVT_HANDLE h = 0;
        EXPECT_EQ(ff_->DecodeQVTObject(kind, nullptr, const_cast<BYTE*>(der.data()),
                                       static_cast<DWORD>(der.size()), &h),
                  S_OK);
        return h;
    }
    // One enumeration step; the child handed out (0 at the end).
    HRESULT Next(QVT_HANDLE parent, DWORD selector, QVT_HANDLE previous, QVT_HANDLE& child,
                 bool freePrevious = false) {
        return ff_->EnumerateQVTObjects(parent, selector, previous, &child, freePrevious ? 1 : 0);
    }
    HRESULT AddBefore(QVT_HANDLE parent, DWORD selector, QVT_HANDLE current,
                      std::vector<QVT_HANDLE> children) {
        return ff_->AddBeforeQVTObject(parent, selector, current, children.data(),
                                       static_cast<DWORD>(children.size()));
    }
    HRESULT AddAfter(QVT_HANDLE parent, DWORD selector, QVT_HANDLE current,
                     std::vector<QVT_HANDLE> children) {
        return ff_->AddAfterQVTObject(parent, selector, current, children.data(),
                                      static_cast<DWORD>(children.size()));
    }
    // A datum whose type text names it.
    QVT_HANDLE Datum(const std::string& label) {
        QVT_HANDLE d = Create(QVTOBJ_DATUM);
        EXPECT_EQ(SetText(d, QVTDATUM_TYPE_ANSI, label), S_OK);
        return d;
    }
    std::string Label(QVT_HANDLE datum) {
        const Bytes text = Get(datum, QVTDATUM_TYPE);
        return std::string(text.begin(), text.end());
    }
    // The type texts of a data object's datums, in order (walks with its own cursor).
    std::string Order(QVT_HANDLE data) {
        std::string order;
        QVT_HANDLE child = 0;
        HRESULT hr = Next(data, QVTDATA_DATUM, 0, child);
        while (hr == S_OK && child != 0) {
            order += Label(child);
            QVT_HANDLE next = 0;
            hr = Next(data, QVTDATA_DATUM, child, next, true);
            child = next;
        }
        return order;
    }

    IQVTFileMgmt* ff_ = nullptr;
};

}  // namespace qvtff_test
