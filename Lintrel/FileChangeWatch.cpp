// The reload prompts of documents whose file changed or vanished on disk.
// The prompt does not block: the answer arrives later through the message
// box's delegate, which holds a counted reference to the document, because
// the game's file list may close every tab while a prompt is open; an
// answer for a tab that has gone changes nothing.
// Before the application: the X11 headers behind it define None.
#include "Lintrel/FileChangeWatch.h"

#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/GuiContext.h"
#include "Gui/MessageBox.h"
#include "Lintrel/DocumentFile.h"
#include "Lintrel/LintrelApp.h"

String FileChangePrompt(const String& path, bool deleted)
{
    const char* format = deleted ? "File %s was deleted. Keep in editor?" : "File %s was changed. Reload?";
    return String::Printf(format, path.GetNormalizedPath().GetFileName().CStr());
}

bool ReloadDocumentFile(CodeEdit* document)
{
    Array<uint8_t> bytes;
    if (ReadDocumentFile(document->GetPath(), &bytes) != kDocumentLoaded)
        return false;
    document->DecodeText(static_cast<Array<uint8_t>&&>(bytes));
    return true;
}

void LintrelApp::FocusCurrentDocument()
{
    if (currentDocument)
        currentDocument->SetFocus();
}

// Yes keeps the text, marked modified and unwatched, so that the next save
// writes the file again; No drops the tab without asking to save.
void LintrelApp::AnswerFileDeleted(CodeEdit* document, int32_t answer)
{
    if (answer == kMessageBoxNo && FindDocument(document->id) == document) {
        document->SetModified(false);
        UpdateTabCaption(document);
        RemoveTab(document);
    }
    FocusCurrentDocument();
}

// A failed reload says nothing: the document keeps its text, stays marked
// modified and is no longer watched.
void LintrelApp::AnswerFileChanged(CodeEdit* document, int32_t answer)
{
    FocusCurrentDocument();
    if (answer != kMessageBoxYes || FindDocument(document->id) != document)
        return;
    if (!ReloadDocumentFile(document))
        return;
    document->SetModified(false);
    UpdateTabCaption(document);
    document->StartFileWatch(kFileWatchSeconds);
}

void LintrelApp::CheckModifiedFiles(CodeEdit* document, bool deleted)
{
    document->SetModified(true);
    UpdateTabCaption(document);
    // Off until answered, so that one change asks once.
    document->StartFileWatch(0.0f);
    if (!gui)
        return;
    gui->ReleaseCapture(nullptr);
    RefPtr<CodeEdit> held = document;
    LintrelApp* app = this;
    ShowMessageBox("Note:", FileChangePrompt(document->GetPath(), deleted), kMessageBoxYes | kMessageBoxNo,
                   Delegate<void(int32_t)>::FromLambda([app, held, deleted](int32_t answer) {
                       if (deleted)
                           app->AnswerFileDeleted(held.Get(), answer);
                       else
                           app->AnswerFileChanged(held.Get(), answer);
                   }));
}
