// Saving documents: Save, Save as, Save copy as and Save all. Every write
// goes through the safe save of DocumentFile, so a failed save leaves the
// previous file as it was and the document modified. Main thread only.
#include "Lintrel/LintrelApp.h"

#include "Gui/BoxLayout.h"
#include "Gui/Button.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/FileDialog.h"
#include "Lintrel/DocumentFile.h"

static const float kFileWatchSeconds = 2.0f;

bool LintrelApp::SaveDocument(CodeEdit* document)
{
    if (!document)
        return false;
    String path = document->GetPath();
    if (path.StartsWithChar('*')) {
        SaveAs(document);
        return false;
    }
    if (!document->IsModified())
        return true;
    Array<uint8_t> bytes = document->EncodeText();
    if (document == currentDocument) {
        activeFile = path;
        UpdateStatusLabels();
    }
    String normalised = path.GetNormalizedPath();
    String target = normalised;
    ResolvePath(target);
    if (!WriteDocumentFile(target, bytes)) {
        ShowError(DocumentSaveMessage(normalised));
        return false;
    }
    document->SetModified(false);
    document->StartFileWatch(kFileWatchSeconds);
    document->MarkSaved();
    link.SendSavedFile(path);
    return true;
}

// The document takes the chosen file: its stored path (relative to the
// project folder when that is known), kind and tab follow.
static void TakeChosenPath(LintrelApp* app, CodeEdit* document, const String& chosen)
{
    String stored = chosen.GetNormalizedPath();
    if (!app->projectFolder.IsEmpty())
        stored.MakeRelativePath(app->projectFolder);
    document->SetPath(stored);
    app->DetectFileKind(document, chosen);
    if (Button* button = app->GetTabButton(document)) {
        button->SetText(chosen.GetNormalizedPath().GetFileName());
        button->SetTooltip(stored);
    }
    if (app->tabBar)
        app->tabBar->Layout();
}

static String DialogTitle(const char* format, CodeEdit* document)
{
    String title;
    title.Format(format, document->GetPath().CStr());
    return title;
}

// The answer finds the document again by id: a tab closed while the dialog
// was open is left alone.
// A document with a file of its own offers its file name, so that Ok
// saves it in place or a small edit gives the new name.
static void OfferFileName(FileDialog* dialog, CodeEdit* document)
{
    const String& path = document->GetPath();
    if (path.IsEmpty() || path.StartsWithChar('*'))
        return;
    dialog->SetFileName(path.GetNormalizedPath().GetFileName());
}

void LintrelApp::SaveAs(CodeEdit* document, bool closeWhenSaved)
{
    if (!document)
        return;
    int64_t documentId = document->id;
    FileDialog* dialog = ShowFileDialog(DialogTitle("Save %s as:", document), FileDialog::kModeConfirmOverwrite,
                                        document->GetPath());
    if (!dialog)
        return;
    OfferFileName(dialog, document);
    dialog->OnOk = Delegate<void(FileDialog*)>::FromLambda([this, documentId, closeWhenSaved](FileDialog* from) {
        CodeEdit* chosenFor = FindDocument(documentId);
        if (!chosenFor)
            return;
        TakeChosenPath(this, chosenFor, from->GetFileName());
        chosenFor->SetModified(true);
        // The caption keeps its "*" should the write fail.
        UpdateTabCaption(chosenFor);
        if (SaveDocument(chosenFor) && closeWhenSaved)
            RemoveTab(chosenFor);
    });
}

void LintrelApp::SaveCopyAs(CodeEdit* document)
{
    if (!document)
        return;
    int64_t documentId = document->id;
    FileDialog* dialog = ShowFileDialog(DialogTitle("Save copy of %s as:", document),
                                        FileDialog::kModeConfirmOverwrite, document->GetPath());
    if (!dialog)
        return;
    OfferFileName(dialog, document);
    dialog->OnOk = Delegate<void(FileDialog*)>::FromLambda([this, documentId](FileDialog* from) {
        if (CodeEdit* copied = FindDocument(documentId))
            WriteCopy(copied, from->GetFileName());
    });
}

bool LintrelApp::WriteCopy(CodeEdit* document, const String& path)
{
    Array<uint8_t> bytes = document->EncodeText();
    if (WriteDocumentFile(path, bytes))
        return true;
    ShowError(DocumentSaveMessage(path.GetNormalizedPath()));
    return false;
}

void LintrelApp::SaveAll()
{
    Array<CodeEdit*> open = documents;
    for (int32_t i = 0; i < open.Count(); i++)
        if (open[i]->IsModified())
            SaveDocument(open[i]);
}
