// Lintrel's documents and their tabs: creating, selecting, relabelling and
// closing them, the file kind of a path, and the error and question boxes.
// Main thread only.
#include "Lintrel/LintrelApp.h"

#include "Core/Threads/JobSystem.h"
#include "Gui/BoxLayout.h"
#include "Gui/Button.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/CodeEdit/CodeLanguages.h"
#include "Gui/ComboBox.h"
#include "Gui/GuiContext.h"
#include "Gui/MessageBox.h"
#include "Lintrel/TabRules.h"

static const int32_t kBoxWidth = 400;
static const int32_t kBoxHeight = 200;
static const int32_t kBoxPosition = 256;

// The kind box shows the document's kind when it lists it; quietly, as the
// document already has its highlighter.
static void ShowDocumentKind(LintrelApp* app, CodeEdit* document)
{
    if (!app->highlightBox)
        return;
    const char* name = CodeLanguageName(int32_t(document->userValue));
    // A language without a name, or one the box does not list, gives -1 and leaves the box on its
    // earlier entry.
    int32_t item = name ? app->highlightBox->FindItem(String::StringFromCStr(name)) : -1;
    if (item >= 0)
        app->highlightBox->SelectItem(item, true);
}

// The settings every document shares, as the toolbar holds them now.
static void ApplyDocumentSettings(LintrelApp* app, CodeEdit* document)
{
    document->SetTheme(app->theme);
    document->SetTabSize(app->tabSize);
    document->SetIndentMode(app->indentMode);
    document->SetShowWhitespace(cv_show_whitespace.value != 0);
}

// Compares addresses and never dereferences the document, so CloseAll and CloseAllButCurrent can
// ask about a pointer whose tab may already be gone.
static int32_t IndexOfDocument(const Array<CodeEdit*>& documents, const CodeEdit* document)
{
    for (int32_t i = 0; i < documents.Count(); i++)
        if (documents[i] == document)
            return i;
    return -1;
}

static Button* MakeTabButton(LintrelApp* app, CodeEdit* document, const String& path)
{
    Button* button = new Button();
    button->SetText(path.GetFileName());
    button->SetJoinedEdges(kWidgetJoinBottom);
    button->SetTooltip(path);
    button->OnClick = Delegate<void(Button*)>::FromLambda([app, document](Button*) { app->SelectTab(document); });
    // Button and document point at each other: GetTabButton follows the document's side, and
    // RemoveTab clears it when the tab goes.
    button->userPointer = document;
    document->userPointer = button;
    return button;
}

// Builds the editor, then its tab button, and ends by selecting the new tab. Returns null, with
// nothing created, while the window parts are missing, so callers must check the result.
CodeEdit* LintrelApp::CreateTab(const String& path)
{
    if (!gui || !documentArea || !tabBar)
        return nullptr;
    if (currentDocument)
        currentDocument->SetVisible(false);
    CodeEdit* document = new CodeEdit(GetJobSystem());
    documentArea->AddChild(document, 1.0f, -1);
    // Set before DetectFileKind, which updates the kind box only for the current document.
    currentDocument = document;
    document->SetPath(path);
    if (viewer) {
        document->SetFlags(kWidgetReadOnly);
        document->SetRightMargin(0);
    }
    document->OnStatus.BindMethod(this, &LintrelApp::ShowStatus);
    DetectFileKind(document, path);
    ApplyDocumentSettings(this, document);
    document->OnModifiedChanged.BindMethod(this, &LintrelApp::UpdateTabCaption);
    document->OnCloseRequest.BindMethod(this, &LintrelApp::CloseTab);
    document->OnGotoDefinition.BindMethod(this, &LintrelApp::GotoDefinition);
    document->OnHover.BindMethod(this, &LintrelApp::ShowHoverValue);
    document->OnFileChanged = Delegate<void(CodeEdit*, bool, int32_t)>::FromLambda(
        [this](CodeEdit* changed, bool deleted, int32_t) { CheckModifiedFiles(changed, deleted); });
    // The document must be listed before the click below, because SelectTab unchecks and hides
    // tabs by walking this list.
    documents.Add(document);
    documentArea->Layout();

    Button* button = MakeTabButton(this, document, path);
    tabBar->AddChild(button, 0.0f, -1);
    gui->GetRoot()->Layout();
    // Runs the click handler directly, so a new tab goes through the same SelectTab path as a
    // user's click: checked button, kind box, activeFile, status labels and focus.
    button->OnClick(button);
    return document;
}

void LintrelApp::NewTab()
{
    if (viewer)
        return;
    // The counter advances even if CreateTab fails, so a number is not handed out twice.
    CodeEdit* document = CreateTab(NewDocumentPath(nextNewDocument++));
    if (document)
        DetectFileKind(document, document->GetPath());
}

// Hides every document and then shows the chosen one, so it does not depend on which tab was
// current before. The document must not be null.
void LintrelApp::SelectTab(CodeEdit* document)
{
    for (int32_t i = 0; i < documents.Count(); i++) {
        if (Button* button = GetTabButton(documents[i]))
            button->SetChecked(false);
        documents[i]->SetVisible(false);
    }
    if (Button* button = GetTabButton(document)) {
        button->SetChecked(true);
        // A tab button that had been hidden becomes visible again when its document is selected.
        button->SetVisible(true);
    }
    document->SetVisible(true);
    if (documentArea)
        documentArea->Layout();
    currentDocument = document;
    ShowDocumentKind(this, document);
    activeFile = document->GetPath();
    UpdateStatusLabels();
    document->SetFocus();
}

void LintrelApp::DetectFileKind(CodeEdit* document, const String& path)
{
    CodeLanguage language = CodeLanguageOfPath(path);
    document->SetHighlighter(CreateCodeHighlighter(language));
    // ShowDocumentKind reads the language back from userValue, so it must be stored before the
    // call below.
    document->userValue = language;
    if (document == currentDocument)
        ShowDocumentKind(this, document);
}

void LintrelApp::UpdateTabCaption(CodeEdit* document)
{
    Button* button = GetTabButton(document);
    if (button) {
        String caption = TabCaption(document->GetPath(), document->IsModified());
        // The bar is laid out again only when the caption really changes; the status labels are
        // refreshed either way.
        if (!(caption == button->text)) {
            button->SetText(caption);
            tabBar->Layout();
        }
    }
    UpdateStatusLabels();
}

Button* LintrelApp::GetTabButton(CodeEdit* document) const
{
    return document ? static_cast<Button*>(document->userPointer) : nullptr;
}

// Delayed answers, such as dialogs and load completions, keep the id instead of a pointer and look
// the document up here; null means that its tab has been closed.
CodeEdit* LintrelApp::FindDocument(int64_t widgetId) const
{
    for (int32_t i = 0; i < documents.Count(); i++)
        if (documents[i]->id == widgetId)
            return documents[i];
    return nullptr;
}

// Closing ------------------------------------------------------------------------------------

// Yes removes the tab only once its text is safely on disk: a failed save
// keeps the tab with its changes, and a document without a file stays until
// its "Save as" dialog has written it. The answer finds the document again by
// id, so a tab closed meanwhile is left alone.
static void AnswerClosePrompt(LintrelApp* app, int64_t documentId, int32_t answer)
{
    CodeEdit* document = app->FindDocument(documentId);
    if (!document || answer == kMessageBoxCancel)
        return;
    if (answer == kMessageBoxNo) {
        app->RemoveTab(document);
        return;
    }
    if (answer != kMessageBoxYes)
        return;
    // A path starting with '*' has no file yet. SaveAs only opens a dialog, so the tab is removed
    // later by its Ok handler, which is what the true asks for.
    if (document->GetPath().StartsWithChar('*'))
        app->SaveAs(document, true);
    else if (app->SaveDocument(document))
        app->RemoveTab(document);
}

// An unmodified document is removed before this returns. A modified one is still open on return,
// and its fate depends on the answer to the box, so callers cannot assume that the tab is gone.
void LintrelApp::CloseTab(CodeEdit* document)
{
    if (!document)
        return;
    if (!document->IsModified()) {
        RemoveTab(document);
        return;
    }
    String text;
    text.Format("File %s was modified. Save now?", document->GetPath().GetFileName().CStr());
    int64_t documentId = document->id;
    ShowMessageBox("Note:", text, kMessageBoxYes | kMessageBoxNo | kMessageBoxCancel,
                   Delegate<void(int32_t)>::FromLambda(
                       [this, documentId](int32_t answer) { AnswerClosePrompt(this, documentId, answer); }));
}

// Out of the tree now; freed from the main-thread queue, after the handler
// that may have asked for the close (a document's Ctrl+W) has returned.
static void DropWidget(GuiContext* gui, Widget* widget)
{
    if (!widget)
        return;
    if (gui)
        gui->ClearFocus(widget);
    // The deletion is only queued, so the widget can still be asked for its parent and taken out
    // of the tree below.
    Widget::PostDeletion(widget);
    if (Widget* parent = widget->GetParent())
        parent->RemoveChild(widget);
}

static CodeEdit* PickSuccessor(LintrelApp* app, int32_t index)
{
    Array<bool> visible;
    for (int32_t i = 0; i < app->documents.Count(); i++) {
        Button* button = app->GetTabButton(app->documents[i]);
        // The button's visibility is what counts here, as documents other than the selected one
        // are hidden anyway.
        visible.Add(button && button->IsVisible());
    }
    int32_t successor = PickSuccessorTab(visible, index);
    if (successor < 0)
        return nullptr;
    // PickSuccessorTab's result counts the tabs without the closing one, so positions from index
    // upward shift by one. When tab 1 of A, B, C closes, result 0 is A, and result 1 becomes 2,
    // which is C.
    return app->documents[successor < index ? successor : successor + 1];
}

void LintrelApp::RemoveTab(CodeEdit* document)
{
    // A document that is no longer listed is ignored, so a second removal of the same tab does
    // nothing.
    int32_t index = IndexOfDocument(documents, document);
    if (index < 0)
        return;
    // Must run before RemoveAt, because PickSuccessor works on the list that still holds the
    // closing tab.
    CodeEdit* successor = PickSuccessor(this, index);
    documents.RemoveAt(index);
    if (document == currentDocument) {
        // Becomes null when no successor is found, so code that uses currentDocument has to test
        // it. Closing a tab that is not current leaves the selection alone.
        currentDocument = successor;
        if (successor)
            SelectTab(successor);
    }
    // The button goes first, because it is reached through the document's userPointer, which is
    // cleared next so that GetTabButton returns null for the closing document.
    DropWidget(gui, GetTabButton(document));
    document->userPointer = nullptr;
    DropWidget(gui, document);
    if (tabBar)
        tabBar->Layout();
    if (documentArea)
        documentArea->Layout();
    if (mainLayout)
        mainLayout->Layout();
    UpdateStatusLabels();
}

void LintrelApp::CloseCurrentTab()
{
    CloseTab(currentDocument);
}

void LintrelApp::CloseAllButCurrent()
{
    // Works on a copy, since CloseTab can remove entries from documents during the loop. Each
    // modified document raises its own question box.
    Array<CodeEdit*> open = documents;
    CodeEdit* keep = currentDocument;
    for (int32_t i = 0; i < open.Count(); i++)
        if (open[i] != keep && IndexOfDocument(documents, open[i]) >= 0)
            CloseTab(open[i]);
}

void LintrelApp::CloseAll()
{
    Array<CodeEdit*> open = documents;
    for (int32_t i = 0; i < open.Count(); i++)
        if (IndexOfDocument(documents, open[i]) >= 0)
            CloseTab(open[i]);
}

// Boxes --------------------------------------------------------------------------------------

void LintrelApp::ShowMessageBox(const char* title, const String& text, int32_t buttons,
                                const Delegate<void(int32_t)>& onResult)
{
    // Without a GUI the text is dropped and onResult is never called, so a modified document whose
    // close was requested stays open.
    if (!gui)
        return;
    MessageBox* box = new MessageBox(buttons);
    box->SetTitle(String::StringFromCStr(title));
    box->SetText(text);
    box->OnResult = onResult;
    gui->GetRoot()->AddChild(box, 0.0f, -1);
    box->SetSize(kBoxWidth, kBoxHeight);
    box->SetPosition(kBoxPosition, kBoxPosition);
    gui->AddModal(box);
}

void LintrelApp::ShowError(const String& text)
{
    ShowMessageBox("Error!", text, kMessageBoxOk, Delegate<void(int32_t)>::FromLambda([this](int32_t) {
        // Reads currentDocument when the box is answered, not when it is shown: FailLoad, for one,
        // closes the failed tab right after raising the error.
        if (currentDocument)
            currentDocument->SetFocus();
    }));
}
