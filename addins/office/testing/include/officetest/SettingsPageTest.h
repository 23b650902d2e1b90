// What the tests of the Office add-ins' settings pages share: a fresh system root, the add-in
// loaded by path, and its pages shown the way the configuration manager shows them (the list
// CreatePages fills, in a property sheet, destroyed through DestroyPages), driven by the
// test's script.
#pragma once

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>

#include "testing/SystemRoot.h"
#include "ui/afxdlgs.h"
#include "ui/testing/scripted_test.h"
#include "win/module.h"

namespace qvt::officetest {

class SettingsPageTest : public ui::testing::ScriptedTest {
protected:
    SettingsPageTest(const char* module, ui::BackendKind backend)
        : ScriptedTest(backend), modulePath_(module) {}

    void SetUp() override {
        ScriptedTest::SetUp();
        root_ = std::make_unique<test::SystemRoot>();
        module_ = LoadLibrary(modulePath_.c_str());
        ASSERT_NE(module_, nullptr) << modulePath_;
    }
    void TearDown() override {
        if (module_ != nullptr) FreeLibrary(module_);
        root_.reset();
        ScriptedTest::TearDown();
    }

    // The module's one page in a sheet; `page` (when given) receives it before the sheet
    // shows it.
    void ShowPages(CPropertyPage** page = nullptr) {
        using PageList = std::list<CPropertyPage*>;
        using Provider = BYTE (*)(PageList*);
        const auto create = reinterpret_cast<Provider>(GetProcAddress(module_, "CreatePages"));
        const auto destroy = reinterpret_cast<Provider>(GetProcAddress(module_, "DestroyPages"));
        ASSERT_NE(create, nullptr);
        ASSERT_NE(destroy, nullptr);
        PageList pages;
        ASSERT_EQ(create(&pages), 1);
        ASSERT_EQ(pages.size(), 1u);
        if (page != nullptr) *page = pages.front();
        {
            CPropertySheet sheet("Configuration Manager");
            for (CPropertyPage* each : pages) sheet.AddPage(each);
            sheet.DoModal();
        }
        EXPECT_EQ(destroy(&pages), 1);
        EXPECT_TRUE(script().Empty());
    }

    std::unique_ptr<test::SystemRoot> root_;
    HMODULE module_ = nullptr;

private:
    std::string modulePath_;
};

}  // namespace qvt::officetest
