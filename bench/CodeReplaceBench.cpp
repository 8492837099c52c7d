// The code editor's replace-all beside QScintilla: 10^6 occurrences of "a"
// in a 100,000-line document become "xy", as one undo step on both sides.
// Ours runs CodeEdit::Find with a replace-all request (every replacement an
// undo record in one group, the owner notified per replacement as the
// widget does); QScintilla loops SCI_SEARCHINTARGET and SCI_REPLACETARGET
// inside SCI_BEGINUNDOACTION / SCI_ENDUNDOACTION, with its modification
// notifications off (with them on, QsciScintilla's handling of each one
// makes the loop grow with the square of the count). Loading the text is not
// timed. Both results are compared, and one undo must restore the text.
//
// Printed: CPU seconds of the median round on each side and their ratio.
#include "Core/Core.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "bench/CodeReplacePeer.h"
#include "bench/LoadAverage.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

static int32_t kLines = 100000;
static constexpr int32_t kPerLine = 10, kRounds = 5;

static double CpuSeconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

static std::string Document()
{
    std::string text;
    for (int32_t line = 0; line < kLines; line++) {
        if (line)
            text += '\n';
        for (int32_t i = 0; i < kPerLine; i++)
            text += "a b; ";
    }
    return text;
}

static std::string Joined(CodeEdit* edit)
{
    String text = edit->JoinLines();
    return std::string(text.CStr(), size_t(text.Length()));
}

struct Round {
    double seconds = 0;
    int64_t count = 0;
    bool sameText = false;
    bool undone = false;
};

static Round OurRound(CodeEdit* edit, const std::string& text, const std::string& expected)
{
    Round round;
    edit->SetText(String::StringFromChars(text.data(), int32_t(text.size())));
    FindRequest request;
    request.findText = String::StringFromCStr("a");
    request.replaceText = String::StringFromCStr("xy");
    request.matchCase = 1;
    request.replaceMode = 1;
    request.replaceAll = 1;
    String status;
    edit->OnStatus = Delegate<void(const String&)>::FromLambda([&status](const String& s) { status = s; });
    double start = CpuSeconds();
    edit->Find(&request);
    round.seconds = CpuSeconds() - start;
    round.count = std::atoll(status.CStr());
    round.sameText = Joined(edit) == expected;
    edit->Undo();
    round.undone = Joined(edit) == text;
    return round;
}

static Round PeerRound(const std::string& text, const std::string& expected)
{
    Round round;
    CodeReplacePeerSetText(text);
    double start = CpuSeconds();
    round.count = CodeReplacePeerReplaceAll("a", "xy");
    round.seconds = CpuSeconds() - start;
    round.sameText = CodeReplacePeerText() == expected;
    CodeReplacePeerUndo();
    round.undone = CodeReplacePeerText() == text;
    return round;
}

static double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// An optional argument sets the line count (default 100,000).
int main(int argc, char** argv)
{
    PrintLoadAverage();
    if (argc > 1 && std::atoi(argv[1]) > 0)
        kLines = std::atoi(argv[1]);
    Core::Init(nullptr);
    if (!CodeReplacePeerInit()) {
        std::printf("Qt did not start on its offscreen platform\n");
        return 1;
    }
    std::string text = Document();
    std::string expected = text;
    for (size_t at = expected.find('a'); at != std::string::npos; at = expected.find('a', at + 2))
        expected.replace(at, 1, "xy");
    int result = 0;
    {
        RefPtr<CodeEdit> edit = new CodeEdit();
        std::vector<double> ours, peer;
        for (int32_t i = 0; i < kRounds; i++) {
            // Alternate which side goes first, so both see the same load.
            Round a, b;
            if (i % 2) {
                b = PeerRound(text, expected);
                a = OurRound(edit.Get(), text, expected);
            } else {
                a = OurRound(edit.Get(), text, expected);
                b = PeerRound(text, expected);
            }
            if (!a.sameText || !b.sameText || !a.undone || !b.undone || a.count != b.count) {
                std::printf("round %d differs: ours %lld (text %d, undo %d), QScintilla %lld (text %d, undo %d)\n", i,
                            (long long)a.count, a.sameText, a.undone, (long long)b.count, b.sameText, b.undone);
                result = 1;
            }
            ours.push_back(a.seconds);
            peer.push_back(b.seconds);
        }
        double o = Median(ours), p = Median(peer);
        std::printf("replace-all of %d occurrences in %d lines, one undo step\n", kLines * kPerLine, kLines);
        std::printf("  CodeEdit    %8.3f s\n  QScintilla  %8.3f s\n  ratio ours/QScintilla %.2f\n", o, p,
                    p > 0 ? o / p : 0.0);
    }
    CodeReplacePeerShutdown();
    Core::Shutdown();
    PrintLoadAverage();
    return result;
}
