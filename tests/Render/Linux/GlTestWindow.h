// A small window with its GLX context, made the way the X11 application
// makes its own, for the GL tests and the render device benchmark. Open
// returns false when there is no X server or no suitable visual; Close
// undoes whatever Open made, the display last.
#pragma once

#include "Platform/Linux/GlxContext.h"
#include "Platform/Linux/WindowFlags.h"

struct GlTestWindow {
    GlxWindow window = {};
    Colormap colormap = 0;

    // The display must be open (window.display) and OpenGLWrapper started.
    bool Open(uint32_t flags)
    {
        window.visual = ChooseVisual(window.display, flags, &window.fbConfig, 0);
        if (!window.visual)
            return false;
        Window root = RootWindow(window.display, window.visual->screen);
        colormap = XCreateColormap(window.display, root, window.visual->visual, AllocNone);
        XSetWindowAttributes attributes = {};
        attributes.colormap = colormap;
        window.window = XCreateWindow(window.display, root, 0, 0, 64, 64, 0, window.visual->depth, InputOutput,
                                      window.visual->visual, CWBorderPixel | CWColormap, &attributes);
        return window.window != 0 && CreateGLContext(window);
    }

    // Before OpenGLWrapper shuts down: Mesa's hooks on the display live in
    // the library it unloads.
    void Close()
    {
        DestroyGLContext(window);
        if (window.window)
            XDestroyWindow(window.display, window.window);
        if (colormap)
            XFreeColormap(window.display, colormap);
        if (window.display)
            XCloseDisplay(window.display);
        window = GlxWindow{};
        colormap = 0;
    }
};
