// Pointer input through XTest for the window tests of the editor's views:
// a move that waits until the GUI has seen the pointer there, and a button.
#pragma once

#include "tests/Gui/Linux/GuiX11TestApp.h"

inline void XTestMoveTo(GuiX11TestApp& app, int32_t x, int32_t y)
{
    XTestFakeMotionEvent(app.GetDisplay(), DefaultScreen(app.GetDisplay()), x, y, CurrentTime);
    PumpUntil(app, [&] {
        int32_t mx = 0, my = 0;
        return app.gui->GetMousePos(&mx, &my) && mx == x && my == y;
    });
}

inline void XTestButton(GuiX11TestApp& app, unsigned int button, bool down)
{
    XTestFakeButtonEvent(app.GetDisplay(), button, down ? True : False, CurrentTime);
    SyncAndPump(app);
}
