// A GoogleTest fixture for dialog tests: it selects a backend (Qt on the offscreen platform),
// reports script failures as test failures, and fails the test for every action still queued at its
// end. Records of shown dialogs, message boxes, help and started programs start empty in each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "ui/recorder.h"
#include "ui/script.h"

namespace qvt::ui::testing {

class ScriptedTest : public ::testing::Test {
protected:
    explicit ScriptedTest(BackendKind backend = BackendKind::Scripted) : backend_(backend) {}

    void SetUp() override {
        // Tests never show windows on a desktop: Qt (which the drawing layer starts too)
        // renders offscreen unless told otherwise.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        SetBackend(backend_);
        TestScript().Clear();
        ClearRecords();
        ClearRecorders();
        SetFailureHandler([](const std::string& message) { ADD_FAILURE() << message; });
    }

    void TearDown() override {
        for (const std::string& action : TestScript().Pending())
            ADD_FAILURE() << "action left in the script: " << action;
        TestScript().Clear();
        SetFailureHandler(nullptr);
    }

    Script& script() { return TestScript(); }

private:
    BackendKind backend_;
};

}  // namespace qvt::ui::testing
