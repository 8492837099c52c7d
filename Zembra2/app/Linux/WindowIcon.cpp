// The main window's icon on X11: the window manager reads _NET_WM_ICON, a
// list of images each given as width, height and width x height pixels of
// 0xAARRGGBB, one per CARDINAL. The images are the editor's icon PNGs at
// 32, 24, 20 and 16 pixels; a missing or unreadable one is left out, and
// without any the window keeps the window manager's default.
#include "Zembra2/app/EditorApp.h"

#include "Core/Vfs/Vfs.h"
#include "Image/Bitmap.h"
#include "Image/PngRead.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

static const char* const kIconFiles[] = {"gui/zembra2_32.png", "gui/zembra2_24.png", "gui/zembra2_20.png",
                                         "gui/zembra2_16.png"};

void EditorApp::SetWindowIcon()
{
    Display* x = GetDisplay();
    Window w = GetWindow();
    if (!x || !w)
        return;
    // Xlib takes 32-bit property items as longs.
    Array<unsigned long> items;
    for (const char* path : kIconFiles) {
        RefPtr<VfsFile> file = new VfsFile();
        Image::Bitmap bitmap;
        if (!file->Open(String::StringFromCStr(path), kFileRead, kShareRead) ||
            !PngRead::Read(file.Get(), bitmap) || bitmap.width <= 0 || bitmap.height <= 0)
            continue;
        items.Add((unsigned long)bitmap.width);
        items.Add((unsigned long)bitmap.height);
        for (int32_t y = 0; y < bitmap.height; y++) {
            const uint32_t* row = bitmap.Row(y);
            for (int32_t i = 0; i < bitmap.width; i++)
                items.Add((unsigned long)row[i]);
        }
    }
    if (items.Count() == 0)
        return;
    Atom icon = XInternAtom(x, "_NET_WM_ICON", False);
    XChangeProperty(x, w, icon, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(items.Data()), items.Count());
    XFlush(x);
}
