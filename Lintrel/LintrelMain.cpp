// The program's main function: settings, window size and scale, the window,
// the main loop.
#include "Core/Lex/Keywords.h"
#include "Lintrel/LintrelApp.h"
#include "Lintrel/LintrelStartup.h"

int32_t LintrelMain(const Array<String>& arguments)
{
    // Lintrel's highlighters read keyword kinds in its own numbering.
    SetKeywordNumbering(kKeywordNumberingLintrel);
    // The held reference makes the release at the end destroy the
    // application, which stops the modules and closes the log file.
    LintrelApp* app = new LintrelApp(arguments);
    app->AddRef();
    // The X11 layer has no single-instance hand-off: this is always the
    // only instance, so nothing is forwarded.
    LoadLintrelConfig();

    int32_t desktopWidth = 0, desktopHeight = 0;
    bool known = app->GetDisplaySize(&desktopWidth, &desktopHeight, 0);
    int32_t windowWidth = 0, windowHeight = 0;
    ComputeLintrelWindowSize(known, desktopWidth, desktopHeight, &windowWidth, &windowHeight);
    if (IsScaleUnset(cv_resolution_scale_percent.value)) {
        cv_resolution_scale_percent.value = DefaultScalePercent(windowWidth, windowHeight);
        cv_resolution_scale_percent.onChange.Invoke();
    }

    int32_t result = 1;
    if (app->OpenWindow(windowWidth, windowHeight, kLintrelWindowFlags, LintrelWindowTitle(app->viewer), 0)) {
        app->SetTargetFrameRate(kLintrelActiveFps);
        result = app->RunMainLoop();
    }
    app->Release();
    return result;
}
