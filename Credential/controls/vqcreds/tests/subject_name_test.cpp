// The subject text of a new credential, as it fills the name record of the certificate.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "vqcreds/SubjectName.h"

namespace qvt::vqcreds {
namespace {

constexpr const char* kKeys[] = {"CN", "SN", "OU", "T", "O", "C", "L", "ST", "SA", "PA", "E"};

// The fields a text fills, by key.
std::map<std::string, std::string> Filled(const std::string& text) {
    SubjectNameInfo info;
    FillSubjectNameInfo(text, info);
    std::map<std::string, std::string> filled;
    for (const char* key : kKeys) {
        const auto* value = info.Value(key);
        if (value != nullptr && value->has_value()) filled[key] = **value;
    }
    return filled;
}

TEST(SubjectNameTest, FieldsFilledByASubjectText) {
    using Fields = std::map<std::string, std::string>;
    struct Case {
        const char* text;
        Fields fields;
    } cases[] = {
        {"CN=Ann Lee;O=Acme;C=IN;", {{"CN", "Ann Lee"}, {"O", "Acme"}, {"C", "IN"}}},
        {"CN=Ann Lee;O=Acme", {{"CN", "Ann Lee"}}},  // text after the last ';' is ignored
        {"CN=Ann Lee", {}},                          // no ';' at all
        {"cn=Ann Lee;", {{"CN", "Ann Lee"}}},
        {"cn=a;sn=b;ou=c;t=d;o=e;c=f;l=g;st=h;sa=i;pa=j;e=k;",
         {{"CN", "a"},
          {"SN", "b"},
          {"OU", "c"},
          {"T", "d"},
          {"O", "e"},
          {"C", "f"},
          {"L", "g"},
          {"ST", "h"},
          {"SA", "i"},
          {"PA", "j"},
          {"E", "k"}}},
        {"CN=Ann;O=Acme;CN=Bea;", {{"CN", "Bea"}, {"O", "Acme"}}},  // a repeated key replaces
        {";CN=Ann;", {}},                                           // begins with ';'
        {"=x;Acme;X=y;CN=a=b;O=;", {{"CN", "a=b"}, {"O", ""}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Filled(c.text), c.fields) << c.text;
    }
}

TEST(SubjectNameTest, RecordPointsAtTheFilledFieldsOnly) {
    SubjectNameInfo info;
    FillSubjectNameInfo("O=Acme;E=ann@acme.example;", info);
    const nameinfo* record = info.Record();
    EXPECT_STREQ(record->lpszOrganization, "Acme");
    EXPECT_STREQ(record->lpszEmailAddress, "ann@acme.example");
    EXPECT_EQ(record->lpszCommonName, nullptr);
    EXPECT_EQ(record->lpszCountryName, nullptr);
}

}  // namespace
}  // namespace qvt::vqcreds
