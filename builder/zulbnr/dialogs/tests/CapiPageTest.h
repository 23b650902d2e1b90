// A fixture for the pages over the CryptoAPI family: a system root with its signing and
// certificate-utility providers registered and admitted, both facades created, and signer
// settings for the page.
#pragma once

#include <gtest/gtest.h>

#include "engine/SignSettings.h"
#include "facades/UnionFacades.h"
#include "testing/CryptoApiFamily.h"
#include "testing/Servers.h"
#include "ui/testing/scripted_test.h"

namespace qvt::zulbnr::test {

class CapiPageTest : public qvt::ui::testing::ScriptedTest {
protected:
    explicit CapiPageTest(qvt::ui::BackendKind backend) : ScriptedTest(backend) {}
    void SetUp() override {
        ScriptedTest::SetUp();
        ASSERT_EQ(qvt::test::AdmitCryptoApiProviders(), S_OK);
        for (const char* server : {VQSIGN_SERVER, VQWBUTIL_SERVER}) {
            ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
        }
        ASSERT_EQ(sign_.CreateInstances(), S_OK);
        ASSERT_EQ(util_.CreateInstances(), S_OK);
    }
    void TearDown() override {
        sign_.Release();
        util_.Release();
        ScriptedTest::TearDown();
    }

    qvt::test::ComSystemRoot root_;
    facades::CUnionSign sign_;
    facades::CUnionWbUtil util_;
    CSignSettings settings_;
};

}  // namespace qvt::zulbnr::test
