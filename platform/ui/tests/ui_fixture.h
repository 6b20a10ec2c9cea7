// ui_fixture.h - a private resource module with test dialogs, and a
// scripted message-box service, for the tests of the control model.
#pragma once

#include "platform/module/module.h"
#include "platform/testing/temp_env.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/message_box.h"

#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>

class UiFixture : public ::testing::Test {
protected:
    // UseResources - the resource file with these records (after the
    // header line) becomes the UI's resource module.
    void UseResources(const std::string &records)
    {
        std::string path = (env_.program() / "uitest.res").string();
        std::ofstream(path) << "velt-resources 1\n" << records;
        module_ = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module_, nullptr);
        UiSetResourceModule(module_);
    }
    void SetUp() override { UiSetMessageBoxService(boxes); }
    void TearDown() override
    {
        UiSetMessageBoxService(nullptr);
        UiSetResourceModule(nullptr);
        if (module_)
            FreeLibrary(module_);
        EXPECT_EQ(boxes->Unexpected(), "");
    }

    velt::testing::TempEnv env_;
    HMODULE module_ = nullptr;
    std::shared_ptr<CScriptedMessageBoxes> boxes = std::make_shared<CScriptedMessageBoxes>();
};
