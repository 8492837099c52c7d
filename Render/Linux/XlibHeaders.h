// The Xlib and GLX system headers, for the code that talks to the X server.
// Xlib defines plain-word macros; those that clash with names of our own
// (Pool::DestroyAll) are taken back here, so the order of includes does not
// matter. Include this instead of the system headers.
#pragma once

// Xlib names its font handle Font, as the engine names its text renderer;
// the X headers see theirs as XlibFont, so both can meet in one file.
#define Font XlibFont
#include <GL/glx.h>
#include <GL/glxext.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Font

// XSetCloseDownMode's mode; unused here.
#undef DestroyAll
