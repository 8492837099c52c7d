// The code editor's text engine beside QScintilla (Qt's offscreen platform,
// QsciLexerCPP) on C++ text of 1k, 10k, 100k and 1M lines cut from the
// libstdc++ headers. For each size and side: milliseconds to take the file's
// bytes into the document (ours: DecodeText; QScintilla: setText from
// UTF-8), the resident memory this added, milliseconds to type a character
// and Enter in the middle line and highlight again to the end (ours: the two
// undo records and HighlightUpTo; QScintilla: two SCI_INSERTTEXT and
// SCI_COLOURISE(0, -1)), and the full state pass in MB/s (ours: from line 0
// after InvalidateFrom; QScintilla: SCI_COLOURISE(0, -1) after
// SCI_CLEARDOCUMENTSTYLE). Last, each side's cost per line at 100k lines over
// its cost per line at 1k (1.0 is linear).
#include "Core/Core.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/CodeEdit/CodeEditUndo.h"
#include "Gui/CodeEdit/CodeLanguages.h"
#include "Image/ImageModule.h"
#include "bench/LoadAverage.h"

// Qt after our headers: its keyword macros (signals, slots, emit) stay out of them.
#include <QApplication>
#include <Qsci/qscilexercpp.h>
#include <Qsci/qsciscintilla.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

static double NowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Resident set size in KiB from /proc/self/status.
static long ResidentKiB()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// Lines of the libstdc++ headers, repeated until there are enough.
static std::string HeaderText(int32_t lineCount)
{
    static std::vector<std::string> lines;
    if (lines.empty()) {
        const std::string folder = "/usr/include/c++/12/bits/";
        if (DIR* dir = opendir(folder.c_str())) {
            std::vector<std::string> names;
            while (dirent* entry = readdir(dir))
                if (entry->d_name[0] != '.')
                    names.push_back(entry->d_name);
            closedir(dir);
            std::sort(names.begin(), names.end());
            for (const std::string& name : names) {
                std::ifstream in(folder + name);
                std::string line;
                while (std::getline(in, line))
                    lines.push_back(line);
            }
        }
        if (lines.empty())
            lines.push_back("int x = 0; // no headers found");
    }
    std::string text;
    for (int32_t i = 0; i < lineCount; i++) {
        if (i)
            text += '\n';
        text += lines[size_t(i) % lines.size()];
    }
    return text;
}

struct Figures {
    double setMs, typeMs, passMBs;
    long kib;
};

// Every document stays alive to the end, so no side's memory is taken from
// what another freed, and each resident-size step is that document's own.
static std::vector<RefPtr<CodeEdit>> s_ourDocuments;
static std::vector<QsciScintilla*> s_peerDocuments;

static void RunRecord(CodeEdit* edit, CodeEditUndoRecord* record)
{
    edit->BeginUnnamedGroup();
    edit->Add(record);
    edit->EndGroup();
}

static Figures Ours(const std::string& text, int32_t lineCount)
{
    Figures f{};
    RefPtr<CodeEdit> edit = new CodeEdit();
    s_ourDocuments.push_back(edit);
    edit->SetHighlighter(CreateCodeHighlighter(kLanguageCpp));
    Array<uint8_t> bytes;
    bytes.Resize(int32_t(text.size()));
    std::copy(text.begin(), text.end(), bytes.Data());
    const long before = ResidentKiB();
    double start = NowMs();
    edit->DecodeText(std::move(bytes));
    f.setMs = NowMs() - start;
    f.kib = ResidentKiB() - before;
    edit->HighlightUpTo(lineCount);

    CodePosition middle;
    middle.line = lineCount / 2;
    middle.column = edit->Line(middle.line).text.CharCount() / 2;
    start = NowMs();
    RunRecord(edit.Get(), new InsertCharUndo(middle, 'x'));
    middle.column++;
    RunRecord(edit.Get(), new SplitLineUndo(middle));
    edit->HighlightUpTo(edit->GetLineCount());
    f.typeMs = NowMs() - start;

    edit->InvalidateFrom(0);
    start = NowMs();
    edit->HighlightUpTo(edit->GetLineCount());
    f.passMBs = double(text.size()) / 1e6 / ((NowMs() - start) / 1000.0);
    return f;
}

static Figures Peer(const std::string& text)
{
    Figures f{};
    QsciScintilla& editor = *new QsciScintilla();
    s_peerDocuments.push_back(&editor);
    editor.setLexer(new QsciLexerCPP(&editor));
    editor.setUtf8(true);
    const long before = ResidentKiB();
    double start = NowMs();
    editor.setText(QString::fromUtf8(text.data(), int(text.size())));
    f.setMs = NowMs() - start;
    f.kib = ResidentKiB() - before;
    editor.SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0L, -1L);

    const long lineCount = editor.SendScintilla(QsciScintillaBase::SCI_GETLINECOUNT);
    const long middleLine = lineCount / 2;
    const long lineStart = editor.SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, middleLine);
    const long lineEnd = editor.SendScintilla(QsciScintillaBase::SCI_GETLINEENDPOSITION, middleLine);
    const long at = lineStart + (lineEnd - lineStart) / 2;
    start = NowMs();
    editor.SendScintilla(QsciScintillaBase::SCI_INSERTTEXT, at, "x");
    editor.SendScintilla(QsciScintillaBase::SCI_INSERTTEXT, at + 1, "\n");
    editor.SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0L, -1L);
    f.typeMs = NowMs() - start;

    editor.SendScintilla(QsciScintillaBase::SCI_CLEARDOCUMENTSTYLE);
    start = NowMs();
    editor.SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0L, -1L);
    f.passMBs = double(text.size()) / 1e6 / ((NowMs() - start) / 1000.0);
    return f;
}

int main(int argc, char** argv)
{
    PrintLoadAverage();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    Core::Init(nullptr);
    ImageInit();
    const int32_t sizes[] = {1000, 10000, 100000, 1000000};
    std::vector<Figures> ours, peer;
    std::printf("%-9s %-11s %10s %10s %12s %10s\n", "lines", "side", "set ms", "+RSS KiB", "type+hl ms", "pass MB/s");
    for (int32_t lines : sizes) {
        const std::string text = HeaderText(lines);
        peer.push_back(Peer(text));
        ours.push_back(Ours(text, lines));
        for (int32_t side = 0; side < 2; side++) {
            const Figures& f = side ? peer.back() : ours.back();
            std::printf("%-9d %-11s %10.2f %10ld %12.3f %10.1f\n", lines, side ? "QScintilla" : "ours", f.setMs, f.kib,
                        f.typeMs, f.passMBs);
        }
    }
    for (size_t i = 0; i < ours.size(); i++)
        std::printf("%d lines, ours / QScintilla: set %.2f, type+hl %.2f, pass speed %.2f\n", sizes[i],
                    ours[i].setMs / peer[i].setMs, ours[i].typeMs / peer[i].typeMs, ours[i].passMBs / peer[i].passMBs);
    auto growth = [](const std::vector<Figures>& f) { return (f[2].setMs / 100000.0) / (f[0].setMs / 1000.0); };
    std::printf("set cost per line, 100k over 1k: ours %.2f, QScintilla %.2f\n", growth(ours), growth(peer));
    for (QsciScintilla* editor : s_peerDocuments)
        delete editor;
    s_ourDocuments.clear();
    ImageShutdown();
    Core::Shutdown();
    PrintLoadAverage();
    return 0;
}
