// The fixture of the kit tests: a fresh system root, the kit initialised and one context,
// with helpers that hand the PKI's certificates to it and collect its log.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "KitPki.h"
#include "testing/SystemRoot.h"
#include "vtk/vtk.h"

namespace qvt::vtk::test {

// The lines of a kit log, by type.
struct LogLines {
    std::vector<std::pair<int, std::string>> lines;
    bool Has(int type, const std::string& part) const;
    // The text after `prefix` of the first line that holds it; empty when none does.
    std::string After(const std::string& prefix) const;
};

class KitTest : public qvt::test::SystemRootTest {
protected:
    void SetUp() override;
    void TearDown() override;

    const KitPki& pki_ = KitPki::Get();
    VTK_CTX ctx_ = 0;
    LogLines log_;

    // A certificate handle of the PKI's certificate `name`.
    VTK_CERT Cert(const std::string& name);
    VTK_CERTSTORE Store(std::initializer_list<const char*> names);
    // Gives the context the certificates as `kind` (VTK_CERTS_*).
    void Give(int kind, std::initializer_list<const char*> names);
    // The subject of a certificate as `openssl verify` prints it ("CN = Kit Good").
    std::string Subject(VTK_CERT certificate);
    // Opens the kit log into log_.
    void OpenLog();
};

}  // namespace qvt::vtk::test
