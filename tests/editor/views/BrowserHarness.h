// The GUI harness of the browser and console tests: Core and the image
// module come up before the harness makes its recording device and GUI
// context, and go down after them.
#pragma once

#include "Core/Core.h"
#include "Gui/ListBox.h"
#include "Image/ImageModule.h"
#include "tests/Gui/GuiHarness.h"

#include <string>
#include <vector>

struct BrowserCoreStartup {
    BrowserCoreStartup()
    {
        Core::Init(nullptr);
        ImageInit();
    }
    ~BrowserCoreStartup()
    {
        ImageShutdown();
        Core::Shutdown();
    }
};

// The base classes are made in this order, so Core is up before the
// harness's members and down after them.
class BrowserHarness : private BrowserCoreStartup, public GuiHarness {
protected:
    // Adds a dialog to the root at its size, as the editor places them.
    template<class T>
    T* AddDialog(T* dialog, int32_t w = 400, int32_t h = 300)
    {
        gui->GetRoot()->AddChild(dialog, 0.0f, -1);
        dialog->SetSize(w, h);
        return dialog;
    }
};

// The texts of the items the list's filter lets through, in list order.
inline std::vector<std::string> ShownItems(ListBox* list)
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < list->GetItemCount(); i++)
        if (list->PassesFilter(i))
            out.push_back(list->GetItemText(i).CStr());
    return out;
}
