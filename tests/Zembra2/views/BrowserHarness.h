// The GUI harness of the browser and console tests: Core and the image
// module come up before the harness makes its recording device and GUI
// context, and go down after them.
#pragma once

#include "Core/Core.h"
#include "Core/Diag/Log.h"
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

// The log's messages while it lives, each as "<level> <text>" with the time
// stamp taken off.
class LoggedLines {
public:
    LoggedLines()
    {
        callback = Log::Callback::FromLambda([this](int32_t level, const String& text) {
            std::string line = text.CStr();
            const size_t stamp = line.find("  ");
            lines.push_back(std::to_string(level) + " " + (stamp == std::string::npos ? line : line.substr(stamp + 2)));
        });
        Log::AddCallback(callback);
    }
    ~LoggedLines()
    {
        Log::RemoveCallback(callback);
        callback.Reset();
    }
    LoggedLines(const LoggedLines&) = delete;
    LoggedLines& operator=(const LoggedLines&) = delete;

    // How many messages of level 0 had exactly this text.
    int Count(const std::string& text) const
    {
        int count = 0;
        for (const std::string& line : lines)
            count += line == "0 " + text ? 1 : 0;
        return count;
    }

    std::vector<std::string> lines;

private:
    Log::Callback callback;
};

// A device that also makes frame buffers, so previews keep theirs.
class PreviewTestDevice : public GuiTestDevice {
public:
    RenderFrameBuffer* CreateFrameBuffer() override
    {
        RenderFrameBuffer* frameBuffer = new FakeFrameBuffer(("f" + std::to_string(++frameBuffers)).c_str());
        registry->Register(frameBuffer);
        return frameBuffer;
    }
    int32_t frameBuffers = 0;
};
