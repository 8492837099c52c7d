// Binds a GuiContext's application hooks (mouse capture and its release,
// the system cursor, the clipboard) to the window application that owns
// it. Every program with a GUI window binds them the same way; the
// application type only needs the members of those names, which the X11
// and Win32 application layers both have. The application outlives the
// context.
#pragma once

#include "Core/Containers/Delegate.h"
#include "Core/Text/String.h"
#include "Gui/GuiContext.h"

template <class Application>
void BindGuiWindowHooks(GuiContext* gui, Application* app)
{
    gui->captureMouseHook = Delegate<bool(bool)>::FromLambda([app](bool relative) { return app->CaptureMouse(relative); });
    gui->releaseMouseHook = Delegate<bool()>::FromLambda([app]() { return app->ReleaseMouseCapture(); });
    gui->showCursorHook = Delegate<bool(bool)>::FromLambda([app](bool visible) {
        app->ShowCursor(visible);
        return true;
    });
    gui->getClipboardHook = Delegate<String()>::FromLambda([app]() { return app->GetClipboardText(); });
    gui->setClipboardHook =
        Delegate<bool(const String&)>::FromLambda([app](const String& text) { return app->SetClipboardText(text); });
}
