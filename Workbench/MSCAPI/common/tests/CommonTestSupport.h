// What the common routines' tests share: the fixture certificates (tests/data/certificates,
// made by its make.sh), owners of contexts and stores, the texts expected of them, and a
// fixed time zone.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "capi/wincrypt.h"
#include "capi/owners.h"
#include "testing/Files.h"
#include "testing/SystemRoot.h"

namespace qvt::mscapi::test {

using qvt::test::Bytes;

using Context = qvt::capi::CertificateHandle;
using Store = qvt::capi::StoreHandle;

inline std::filesystem::path Fixture(const std::string& name) {
    return qvt::test::DataPath("certificates/" + name);
}

inline Bytes FixtureBytes(const std::string& name) { return qvt::test::ReadFile(Fixture(name)); }

// A context of a fixture certificate ("user" for user.der).
inline Context Certificate(const std::string& name) {
    const Bytes der = FixtureBytes(name + ".der");
    Context context(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(),
                                                 static_cast<DWORD>(der.size())));
    EXPECT_TRUE(context) << name;
    return context;
}

// An expected text of tests/data/expected, its lines ended by CR LF as the routines end them.
inline std::string Expected(const std::string& name) {
    const std::string text = qvt::test::ReadText(qvt::test::DataPath("expected/" + name));
    std::string crlf;
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    return crlf;
}

// The local time zone of the process is UTC while the object lives.
class UtcZone {
public:
    UtcZone() : zone_("TZ", "UTC") { tzset(); }
    ~UtcZone() { tzset(); }

private:
    qvt::test::ScopedEnv zone_;
};

// A system root with the CryptoAPI providers in its registry.
class CapiRootTest : public qvt::test::SystemRootTest {
protected:
    void SetUp() override { ASSERT_EQ(DllRegisterServer(), S_OK); }
};

}  // namespace qvt::mscapi::test
