// The X11 test application with a GUI context on its window: every input
// event the window receives also goes to the context, as a program's own
// event handler would pass it on. The tests under Xvfb drive it with XTest.
#pragma once

#include "tests/Platform/Linux/X11TestApp.h"

#include "Core/Containers/RefCounted.h"
#include "Gui/GuiContext.h"

class GuiX11TestApp : public X11TestApp {
public:
    bool HandleEvent(InputEvent* event) override
    {
        bool handled = X11TestApp::HandleEvent(event);
        if (gui)
            gui->HandleInput(*event);
        return handled;
    }
    RefPtr<GuiContext> gui;
};
