/*
 * Holds one Qt application and one QScintilla widget in file-level pointers and edits the document
 * mostly through direct Scintilla messages, without running an event loop. Init has to come first,
 * since the text, replace and undo functions all work through the shared editor pointer. Shutdown
 * frees both objects and clears the pointers.
 */
#include "bench/CodeReplacePeer.h"

#include <Qsci/qsciscintilla.h>
#include <QApplication>

#include <cstdlib>

static QApplication* application;
static QsciScintilla* editor;

bool CodeReplacePeerInit()
{
    // Must precede the QApplication, which picks its platform plugin while being constructed.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Static because QApplication keeps references to argc and argv for its whole life.
    static int argc = 1;
    static char name[] = "CodeReplaceBench";
    static char* argv[] = {name, nullptr};
    application = new QApplication(argc, argv);
    editor = new QsciScintilla();
    // No modification notifications: the peer at its fastest for bulk edits.
    editor->SendScintilla(QsciScintillaBase::SCI_SETMODEVENTMASK, 0UL);
    return editor != nullptr;
}

void CodeReplacePeerSetText(const std::string& text)
{
    editor->SendScintilla(QsciScintillaBase::SCI_SETTEXT, 0UL, text.c_str());
    // Setting the text is itself undoable; dropping that record leaves a later undo only the
    // replacement to revert.
    editor->SendScintilla(QsciScintillaBase::SCI_EMPTYUNDOBUFFER);
}

int64_t CodeReplacePeerReplaceAll(const std::string& find, const std::string& replacement)
{
    int64_t count = 0;
    editor->SendScintilla(QsciScintillaBase::SCI_SETSEARCHFLAGS, QsciScintillaBase::SCFIND_MATCHCASE);
    editor->SendScintilla(QsciScintillaBase::SCI_BEGINUNDOACTION);
    long start = 0;
    for (;;) {
        long length = editor->SendScintilla(QsciScintillaBase::SCI_GETLENGTH);
        editor->SendScintilla(QsciScintillaBase::SCI_SETTARGETSTART, start);
        editor->SendScintilla(QsciScintillaBase::SCI_SETTARGETEND, length);
        long found = editor->SendScintilla(QsciScintillaBase::SCI_SEARCHINTARGET, find.size(), find.c_str());
        if (found < 0)
            break;
        long replaced = editor->SendScintilla(QsciScintillaBase::SCI_REPLACETARGET, replacement.size(),
                                              replacement.c_str());
        // Resumes after the inserted text, so replacing "a" with "aa" at 0 continues at 2 and
        // never matches its own output.
        start = found + replaced;
        count++;
    }
    editor->SendScintilla(QsciScintillaBase::SCI_ENDUNDOACTION);
    return count;
}

std::string CodeReplacePeerText()
{
    QByteArray bytes = editor->text().toUtf8();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

void CodeReplacePeerUndo()
{
    editor->SendScintilla(QsciScintillaBase::SCI_UNDO);
}

void CodeReplacePeerShutdown()
{
    // Widgets must be destroyed before the QApplication.
    delete editor;
    editor = nullptr;
    delete application;
    application = nullptr;
}
