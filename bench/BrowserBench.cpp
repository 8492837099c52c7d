// The editor's browsers and console against half a 60 Hz frame (8 ms) each,
// on the GUI tests' render device without OpenGL, in CPU milliseconds
// (median of several rounds):
//   - filling a browser list with 10,000 model names (sorted, then added);
//   - one filter keystroke over 10,000 list items;
//   - one draw of the material grid over 5,000 materials (1280 x 800);
//   - one console frame at 10,000 kept lines with 100 new lines logged.
// There is no peer; the load average is printed with the figures.
#include "Core/Core.h"
#include "Gui/Edit.h"
#include "Gui/GuiContext.h"
#include "Gui/ListBox.h"
#include "Image/ImageModule.h"
#include "Render/CommandBuffer.h"
#include "Zembra2/views/BrowserDialog.h"
#include "Zembra2/views/ConsolePanel.h"
#include "Zembra2/views/MaterialGridView.h"
#include "engine/resources/Material.h"
#include "engine/resources/MaterialCache.h"
#include "tests/Gui/GuiTestDevice.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

// An odd count, so the median is one measured round: the fifth of nine after sorting.
static constexpr int32_t kRounds = 9;
static constexpr double kBudgetMs = 8.0;

// Processor time of the whole process, so time spent waiting for other programs does not count.
static double CpuSeconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

// The median CPU milliseconds of one step; prepare runs before each timing.
static double MedianMs(const std::function<void()>& prepare, const std::function<void()>& step, int32_t repeats)
{
    std::vector<double> times;
    for (int32_t round = 0; round < kRounds; round++) {
        prepare();
        double start = CpuSeconds();
        for (int32_t i = 0; i < repeats; i++)
            step();
        // The time is shared out over the repeats: 5 steps in 40 ms count as 8 ms each.
        times.push_back((CpuSeconds() - start) * 1000.0 / repeats);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Names shaped like asset paths, in no order.
static Array<String> MakeNames(int32_t count, const char* folder)
{
    Array<String> names;
    uint32_t seed = 12345;
    for (int32_t i = 0; i < count; i++) {
        // The seed is fixed and the product wraps at 32 bits, so every run sorts and filters the
        // same names.
        seed = seed * 1664525u + 1013904223u;
        // The last number is the index, which keeps names unique even when the two pseudo-random
        // parts repeat.
        names.Add(String::Printf("%s/set%02u/item_%05u_%d", folder, (seed >> 8) % 40, (seed >> 12) % 99999, i));
    }
    return names;
}

static void Report(const char* name, double ms)
{
    // The second figure is the share of the budget used: 4 ms prints as 0.50, and anything above
    // 1.00 is over it.
    std::printf("%-48s %8.3f ms  (%.2f of the %.0f ms budget)\n", name, ms, ms / kBudgetMs, kBudgetMs);
}

int main()
{
    Core::Init(nullptr);
    ImageInit();
    {
        GuiTestDevice device;
        RefPtr<CommandBuffer> cb(new CommandBuffer());
        cb->SetDevice(&device, false);
        RefPtr<GuiContext> gui(new GuiContext(false));
        gui->Init(cb.Get(), nullptr, nullptr);
        gui->SetSize(1600, 1000);

        ListBrowser* list = new ListBrowser(String::StringFromCStr("Model browser:"));
        gui->GetRoot()->AddChild(list, 0.0f, -1);
        list->SetSize(800, 600);
        const Array<String> models = MakeNames(10000, "models");
        Report("list fill, 10,000 model names", MedianMs([] {}, [&] { FillBrowserList(list->list, models, false); }, 5));

        int32_t keystroke = 0;
        // The counter runs on across rounds, so the text goes set, set1, set and so on. Each call
        // therefore changes the filter, and the untimed step before a round sets it back to empty.
        Report("filter keystroke over 10,000 items", MedianMs([&] { list->filterEdit->SetText(String()); }, [&] {
            list->filterEdit->SetText(String::StringFromCStr(keystroke++ % 2 ? "set1" : "set"));
        }, 5));

        Engine::MaterialCache cache;
        for (int32_t i = 0; i < 5000; i++) {
            Engine::Material* material = new Engine::Material();
            material->name = String::Printf("materials/set%02d/surface_%05d", i % 40, i);
            material->editorTexture = String::Printf("preview/%d.png", i);
            // The texture is put in the cache under the material's own editorTexture name. Its two
            // sizes step separately through 64, 128, 256 and 512, giving 16 shapes: i = 6 gives
            // 256 and 128.
            cache.textures.FindOrCreate(material->editorTexture)->deviceTexture =
                new SizedFakeTexture("preview", 64 << (i % 4), 64 << ((i / 4) % 4));
            cache.Insert(material);
        }
        MaterialGridView* grid = new MaterialGridView(&cache);
        gui->GetRoot()->AddChild(grid, 0.0f, -1);
        grid->SetSize(1280, 800);
        // A name the loop above did make: i = 3 falls in set03.
        grid->SetActiveMaterial(String::StringFromCStr("materials/set03/surface_00003"));
        // One draw per round, because each draw records into the command buffer and only the
        // untimed step resets it.
        Report("material grid draw, 5,000 materials", MedianMs([&] {
            cb->Reset(false);
            cb->BeginFrame(false);
        }, [&] { grid->Draw(cb.Get()); }, 1));

        ConsolePanel* console = new ConsolePanel();
        gui->GetRoot()->AddChild(console, 0.0f, -1);
        console->SetSize(800, 600);
        // All 10,000 lines go in as one message, each ended by a newline, before any timing
        // starts.
        std::string burst;
        for (int32_t i = 0; i < 10000; i++)
            burst += "warning: a log line of ordinary length, number " + std::to_string(i) + "\n";
        console->OnLogMessage(0, String::StringFromCStr(burst.c_str()));
        // Formatted ahead of time, so that the figure covers the logging and the update but not
        // Printf.
        std::vector<String> hundred;
        for (int32_t i = 0; i < 100; i++)
            hundred.push_back(String::Printf("texture %d loaded: 512 x 512, 7 levels", i));
        // Nothing is removed between steps, so 9 rounds of 5 steps log another 4,500 lines in all.
        Report("console frame, 10,000 lines + 100 new", MedianMs([] {}, [&] {
            for (const String& line : hundred)
                console->OnLogMessage(0, line);
            console->OnUpdate(1.0f / 60.0f);
        }, 5));
        // Released before the cache is cleared, because the material grid was built with a pointer
        // to that cache.
        gui = nullptr;
        cache.Clear();
    }
    // Stays at zeros when /proc/loadavg cannot be opened or does not hold three numbers.
    double load[3] = {0, 0, 0};
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3)
            load[0] = load[1] = load[2] = 0;
        std::fclose(file);
    }
    std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    ImageShutdown();
    Core::Shutdown();
    return 0;
}
