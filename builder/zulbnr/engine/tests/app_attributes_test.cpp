// The application attributes: the lookup in a level's list, and their way into a container
// file object and back out of its encoding, through the container object registered in a
// fresh system root.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "com/runtime.h"
#include "engine/AppAttributes.h"
#include "testing/Servers.h"

namespace qvt::engine {
namespace {

zulbnr::AppAttribute Attribute(const std::string& oid, const std::string& value) {
    return zulbnr::AppAttribute(oid, std::vector<BYTE>(value.begin(), value.end()));
}

struct LookupCase {
    const char* name;
    const char* oid;
    HRESULT expected;
    std::string value;
};

class FindAppAttrTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(FindAppAttrTest, FirstMatchWithoutRegardToCase) {
    const AppAttributeList list = {Attribute("1.2.3", "first"), Attribute("1.2.3", "second"),
                                   Attribute("APP.NAME", std::string("\0\1", 2))};
    ZUL_DATA_BLOB value{7, reinterpret_cast<BYTE*>(&value)};
    EXPECT_EQ(FindAppAttr(list, GetParam().oid, &value), GetParam().expected);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(value.pbData), value.cbData), GetParam().value);
    if (GetParam().expected != S_OK) {
        EXPECT_EQ(value.pbData, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lookups, FindAppAttrTest,
    ::testing::Values(LookupCase{"FirstOfTwo", "1.2.3", S_OK, "first"},
                      LookupCase{"OtherCase", "app.name", S_OK, std::string("\0\1", 2)},
                      LookupCase{"Missing", "1.2.4", NR_E_APPATTR_NOT_FOUND, ""},
                      LookupCase{"Prefix", "1.2", NR_E_APPATTR_NOT_FOUND, ""},
                      LookupCase{"NoText", nullptr, NR_E_APPATTR_NOT_FOUND, ""}),
    [](const auto& info) { return std::string(info.param.name); });

class ContainerAttributesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(qvt::test::RegisterServer(QVTFF_SERVER), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_QVTFileMgmt, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IQVTFileMgmt, files_.OutVoid()),
                  S_OK);
    }

    // The attributes attached to a new container file, which is encoded and decoded again.
    QVT_HANDLE RoundTrip(const AppAttributeList& list) {
        QVT_HANDLE file = 0;
        EXPECT_EQ(files_->CreateQVTObject(QVTOBJ_FILE, 2, &file), S_OK);
        std::vector<QVT_HANDLE> handles;
        EXPECT_EQ(AppAttrsToQVTObjects(files_.get(), list, &handles), S_OK);
        EXPECT_EQ(handles.size(), list.size());
        if (!handles.empty()) {
            EXPECT_EQ(files_->AddBeforeQVTObject(file, QVT_APP_AUTH_ATTRS, 0, handles.data(),
                                                 static_cast<DWORD>(handles.size())),
                      S_OK);
        }
        for (const QVT_HANDLE h : handles) files_->ReleaseQVTObject(h);
        BYTE* encoded = nullptr;
        DWORD size = 0;
        EXPECT_EQ(files_->EncodeQVTObject(QVTOBJ_FILE, file, nullptr, &encoded, &size), S_OK);
        files_->ReleaseQVTObject(file);
        QVT_HANDLE decoded = 0;
        EXPECT_EQ(files_->DecodeQVTObject(QVTOBJ_FILE, nullptr, encoded, size, &decoded), S_OK);
        files_->QVTFree(encoded);
        return decoded;
    }

    qvt::test::ComSystemRoot root_;
    com::ComPtr<IQVTFileMgmt> files_;
};

TEST_F(ContainerAttributesTest, AttributesComeBackInOrderWithTheirBytes) {
    const AppAttributeList list = {Attribute("1.3.6.1.4.1.99.1", "first"),
                                   Attribute("1.3.6.1.4.1.99.2", std::string("\0\xff\0", 3)),
                                   Attribute("1.3.6.1.4.1.99.1", "again")};
    const QVT_HANDLE file = RoundTrip(list);
    AppAttributeList loaded = {Attribute("1.9", "kept")};
    EXPECT_EQ(LoadAppAttrs(files_.get(), file, QVT_APP_AUTH_ATTRS, &loaded), S_OK);
    files_->ReleaseQVTObject(file);
    std::vector<std::string> oids;
    std::vector<std::vector<BYTE>> values;
    AttrListToArrays(loaded, &oids, &values);
    EXPECT_EQ(oids, (std::vector<std::string>{"1.9", "1.3.6.1.4.1.99.1", "1.3.6.1.4.1.99.2",
                                              "1.3.6.1.4.1.99.1"}));
    ASSERT_EQ(values.size(), 4U);
    EXPECT_EQ(std::string(values[2].begin(), values[2].end()), std::string("\0\xff\0", 3));
    EXPECT_EQ(std::string(values[3].begin(), values[3].end()), "again");
}

TEST_F(ContainerAttributesTest, FileWithoutAttributesAddsNone) {
    const QVT_HANDLE file = RoundTrip({});
    AppAttributeList loaded;
    EXPECT_EQ(LoadAppAttrs(files_.get(), file, QVT_APP_AUTH_ATTRS, &loaded), S_OK);
    EXPECT_TRUE(loaded.empty());
    files_->ReleaseQVTObject(file);
}

}  // namespace
}  // namespace qvt::engine
