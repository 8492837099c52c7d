// The code editor's frame beside itself at growing document sizes: CPU
// microseconds to record one frame (Render into the command buffer; the
// per-frame update runs before the clock starts) of a C++ document of 1,000, 100,000 and 1,000,000 lines scrolled
// to its middle, and of one 100,000-character line, on the GUI tests'
// render device without OpenGL. The frame draws only visible lines, so the
// printed ratios to the 1,000-line document should stay near 1.
#include "Core/Core.h"
#include "Core/Vfs/Vfs.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/CodeEdit/CodeLanguages.h"
#include "Gui/GuiContext.h"
#include "Image/ImageModule.h"
#include "Render/CommandBuffer.h"
#include "bench/LoadAverage.h"
#include "tests/Gui/GuiTestDevice.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

// Times how long the editor takes to record a frame, as the document grows. For each case main
// makes the text and a fresh EditorScreen, whose Build loads the skin and text and puts the cursor
// in the middle; TimeRound then gives one average per round, and the median of the rounds is kept.
// The data folder is mounted before Build asks for the skin, and the first case must stay first
// because the closing ratios divide by it.
static constexpr int32_t kWidth = 1280, kHeight = 800;
static constexpr int32_t kTimedFrames = 100, kRounds = 7;

// std::clock counts processor time of the whole process, so time spent waiting is left out.
static double CpuSeconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

static String S(const char* text) { return String::StringFromCStr(text); }

// Lines shaped like ordinary C++: indentation, keywords, strings, comments, brackets.
static std::string MakeDocument(int32_t lineCount)
{
    // The index i % 8 needs exactly eight shapes. Each uses at most two %d, and snprintf ignores
    // the arguments a shape has no place for.
    static const char* const kShapes[] = {
        "namespace tools {",
        "    // Computes the %d-th value of the table.",
        "    static int value_%d(int x) { return table[x & 255] + %d; }",
        "\tconst char* name = \"entry %d\"; /* block */",
        "    for (int i = 0; i < %d; i++) {",
        "        sum += weights[i] * (x >> (i %% 3));",
        "    }",
        "}",
    };
    std::string text;
    char line[160];
    for (int32_t i = 0; i < lineCount; i++) {
        // For i = 10, 10 % 8 picks shape 2 and gives "static int value_10(int x) { return table[x
        // & 255] + 10; }", indented.
        std::snprintf(line, sizeof line, kShapes[i % 8], i, i);
        // The break goes before each line but the first, so the text has no trailing newline that
        // could count as an extra line.
        if (i)
            text += '\n';
        text += line;
    }
    return text;
}

// Members are destroyed in reverse order, so gui and cb release their references before the device
// that cb was given by plain pointer goes away.
struct EditorScreen {
    GuiTestDevice device;
    RefPtr<CommandBuffer> cb;
    RefPtr<GuiContext> gui;
    CodeEdit* edit = nullptr;
    int32_t vertices = 0;

    // On false, edit is still null, so TimeRound must not be called.
    bool Build(const std::string& text, int32_t middleLine)
    {
        cb = new CommandBuffer();
        cb->SetDevice(&device, false);
        cb->SetMaxVertices(65535);
        gui = new GuiContext(false);
        gui->Init(cb.Get(), nullptr, nullptr);
        gui->softwareCursor = false;
        if (!gui->LoadSkin(S("gui/Skin.default/Skin.txt")))
            return false;
        gui->SetSize(kWidth, kHeight);
        gui->SetProjection(Geom::Mat4::Ortho(0, 0, float(kWidth), float(kHeight), -1, 1));
        edit = new CodeEdit();
        edit->rect = Image::Rect{0, 0, kWidth, kHeight};
        gui->GetRoot()->AddChild(edit, 0.0f, -1);
        edit->SetFont(S("label"));
        edit->SetHighlighter(CreateCodeHighlighter(kLanguageCpp));
        edit->SetText(String::StringFromChars(text.data(), int32_t(text.size())));
        edit->SetFocus();
        // Drawn once before the cursor moves and once after, so first-frame work stays out of the
        // timed rounds.
        Frame();
        edit->cursor.line = middleLine;
        // Half the line's characters: column 50,000 in the long line, which puts the cursor
        // mid-line there too.
        edit->cursor.column = edit->Line(middleLine).text.CharCount() / 2;
        edit->ClampCursor(true);
        Frame();
        return true;
    }
    void Frame()
    {
        cb->BeginFrame(false);
        gui->Update(1.0f / 60.0f);
        gui->Render();
        cb->EndFrame(false);
        device.Take();
    }
    // CPU microseconds per frame; submitting the batch is not timed.
    double TimeRound()
    {
        // Sums only the spans around BeginFrame and Render; 0.005 s over 100 frames returns 50.
        double total = 0.0;
        for (int32_t i = 0; i < kTimedFrames; i++) {
            edit->Invalidate();
            gui->Update(1.0f / 60.0f);
            double start = CpuSeconds();
            cb->BeginFrame(false);
            gui->Render();
            total += CpuSeconds() - start;
            // Read before EndFrame closes the batch; each frame overwrites it, so the last one is
            // reported.
            vertices = cb->usedVertices;
            cb->EndFrame(false);
            device.Take();
        }
        return total / kTimedFrames * 1e6;
    }
};

// Takes a copy, so the caller's order survives; the list must not be empty. Seven rounds give
// index 3, the fourth smallest.
static double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int main()
{
    PrintLoadAverage();
    Core::Init(nullptr);
    ImageInit();
    String data = String::StringFromCStr(SOURCE_DIR "/data").GetNormalizedPath();
    if (!GetVfs()->Mount(data, String(), String(), nullptr, false)) {
        std::printf("cannot mount %s\n", data.CStr());
        return 1;
    }
    struct Case { const char* name; int32_t lines; bool longLine; };
    const Case cases[] = {{"1k lines", 1000, false}, {"100k lines", 100000, false}, {"1M lines", 1000000, false},
                          {"one 100k-char line", 1, true}};
    std::vector<double> results;
    int result = 0;
    for (const Case& c : cases) {
        std::string text = c.longLine ? std::string() : MakeDocument(c.lines);
        if (c.longLine)
            for (int32_t i = 0; text.size() < 100000; i++)
                text += "value_" + std::to_string(i) + " += (x[" + std::to_string(i) + "] * 3); ";
        // The loop above stops only after a whole statement, so the text is cut back to exactly
        // 100,000 characters.
        if (c.longLine)
            text.resize(100000);
        EditorScreen screen;
        if (!screen.Build(text, c.lines / 2)) {
            std::printf("the default skin did not load\n");
            result = 1;
            // Leaving the loop rather than returning destroys the screen first and still runs the
            // unmount and shutdown below.
            break;
        }
        std::vector<double> times;
        for (int32_t round = 0; round < kRounds; round++)
            times.push_back(screen.TimeRound());
        results.push_back(Median(times));
        std::printf("%-20s %10.1f us/frame, %6d vertices (median of %d rounds of %d frames)\n", c.name,
                    results.back(), screen.vertices, kRounds, kTimedFrames);
    }
    // A failed case leaves fewer than four results, and the fixed indexes below need all four.
    if (results.size() == 4) {
        std::printf("ratio to 1k lines: 100k %.2f, 1M %.2f, one 100k-char line %.2f\n", results[1] / results[0],
                    results[2] / results[0], results[3] / results[0]);
    }
    GetVfs()->Unmount(data);
    ImageShutdown();
    Core::Shutdown();
    PrintLoadAverage();
    return result;
}
