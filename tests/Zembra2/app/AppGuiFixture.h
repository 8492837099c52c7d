// An editor application without a window: its GUI on the recording device of
// the GUI tests, 800 x 600, and the fixture's map as the current map. The
// page tests build their panels on its root.
// Include after gtest: the X11 headers behind the application define names
// it uses.
#pragma once

#include "tests/Zembra2/app/TestEditorApp.h"
#include "tests/editor/map/EdMapFixture.h"

class AppGuiTest : public EdMapTest {
protected:
    void SetUp() override
    {
        EdMapTest::SetUp();
        BeforeCreatingApp();
        app = testApp.Create();
        app->currentMap = map;
    }
    // What a fixture must set up with Core running but before the
    // application exists (the configuration folder its log file goes to).
    virtual void BeforeCreatingApp() {}
    void TearDown() override
    {
        testApp.Destroy();
        EdMapTest::TearDown();
    }

    TestEditorApp testApp;
    EditorApp* app = nullptr;
};
