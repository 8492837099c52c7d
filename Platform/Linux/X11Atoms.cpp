/*
 * Interns a fixed table of names in one XInternAtoms call and stores each result in g_x11Atoms
 * through the member pointer beside its name, so the order of the table does not matter. Code that
 * sends or compares these atoms depends on InternX11Atoms having run first for its display; until
 * then the fields are zero, which X reads as None.
 */
#include "Platform/Linux/X11Atoms.h"

X11Atoms g_x11Atoms;

namespace {
struct AtomName {
    const char* name;
    Atom X11Atoms::*field;  // null: interned so that the server knows it, not kept
};
} // namespace

static const AtomName kAtomNames[] = {
    {"TARGETS", &X11Atoms::targets},
    {"MY_CLIPBOARD_TEXT", &X11Atoms::myClipboardText},
    {"CLIPBOARD", &X11Atoms::clipboard},
    {"UTF8_STRING", &X11Atoms::utf8String},
    {"_NET_WM_STATE", &X11Atoms::netWmState},
    {"_NET_WM_STATE_FULLSCREEN", &X11Atoms::netWmStateFullscreen},
    {"WM_PROTOCOLS", &X11Atoms::wmProtocols},
    {"WM_DELETE_WINDOW", &X11Atoms::wmDeleteWindow},
    {"_NET_WM_STATE_MAXIMIZED_HORZ", &X11Atoms::netWmStateMaximizedHorz},
    {"_NET_WM_STATE_MAXIMIZED_VERT", &X11Atoms::netWmStateMaximizedVert},
    {"XdndPosition", &X11Atoms::xdndPosition},
    {"XdndStatus", &X11Atoms::xdndStatus},
    {"XdndDrop", &X11Atoms::xdndDrop},
    {"XdndActionPrivate", &X11Atoms::xdndActionPrivate},
    {"XdndFinished", &X11Atoms::xdndFinished},
    {"XdndSelection", &X11Atoms::xdndSelection},
    {"XdndEnter", nullptr},
    {"XdndLeave", nullptr},
};

bool InternX11Atoms(Display* display)
{
    constexpr int kCount = sizeof kAtomNames / sizeof kAtomNames[0];
    char* names[kCount];
    for (int i = 0; i < kCount; i++)
        names[i] = const_cast<char*>(kAtomNames[i].name);
    // Zeroed so that a name the call gives no atom for ends up as None.
    Atom atoms[kCount] = {};
    // False makes the server create names it does not know yet, so a zero status means that some
    // atom could not be made. The fields are written even then.
    Status status = XInternAtoms(display, names, kCount, False, atoms);
    for (int i = 0; i < kCount; i++)
        if (kAtomNames[i].field)
            g_x11Atoms.*kAtomNames[i].field = atoms[i];
    return status != 0;
}
