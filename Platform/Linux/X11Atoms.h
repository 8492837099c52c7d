// The atoms the X11 application names in its requests: window-manager
// protocols, the clipboard selection and the drag-and-drop messages. Interned
// once per display connection, in one round trip, when the window is made;
// read by the window, clipboard and drop code on the main thread.
#pragma once

#include "Render/Linux/XlibHeaders.h"

struct X11Atoms {
    Atom targets;
    Atom myClipboardText;  // the property our clipboard requests land in
    Atom clipboard;
    Atom utf8String;
    Atom netWmState;
    Atom netWmStateFullscreen;
    Atom wmProtocols;
    Atom wmDeleteWindow;
    Atom netWmStateMaximizedHorz;
    Atom netWmStateMaximizedVert;
    Atom xdndPosition;
    Atom xdndStatus;
    Atom xdndDrop;
    Atom xdndActionPrivate;
    Atom xdndFinished;
    Atom xdndSelection;
};

extern X11Atoms g_x11Atoms;

// Fills g_x11Atoms for the display; false when the server refused.
bool InternX11Atoms(Display* display);
