// Opening documents: OpenFile with its load job and the completions that
// fill the tab, the Open dialog and the path rules the dialogs share.
//
// The load job touches no widget: it reads the file and posts one
// completion to the main-thread queue, which finds the tab again by its
// widget id (a tab closed in between is simply not found). OpenFile runs
// the job at once on the main thread and drains the queue, so a local file
// is in its tab when OpenFile returns.
#include "Lintrel/LintrelApp.h"

#include "Core/IO/FileSystem.h"
#include "Core/Threads/JobSystem.h"
#include "Gui/BoxLayout.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/FileDialog.h"
#include "Gui/GuiContext.h"
#include "Lintrel/DocumentFile.h"

static const char* const kDocumentFilters = "Script files|*.script|Shader files|*.vert;*.frag;*.glsl;*.shader|All files|*.*";
static const int32_t kDialogWidth = 640;
static const int32_t kDialogHeight = 480;
static const int32_t kDialogPosition = 128;
static const float kFileWatchSeconds = 2.0f;

// What one load carries from OpenFile to its completion.
struct LoadRequest {
    LintrelApp* app;
    String path;    // normalised, not resolved against the project folder
    int64_t tabId;  // the widget id of the tab being filled
    bool newFile;
};

// The tab's text goes and it becomes editable again (never in viewer mode).
static CodeEdit* ClearLoadingTab(const LoadRequest& request)
{
    CodeEdit* document = request.app->FindDocument(request.tabId);
    if (!document)
        return nullptr;
    document->SetText(String());
    if (!request.app->viewer)
        document->flags &= ~uint32_t(kWidgetReadOnly);
    return document;
}

// Refused, unopenable or unreadable: the error, and the tab goes (it holds
// no changes).
static void FailLoad(const LoadRequest& request, DocumentLoadOutcome outcome)
{
    LintrelApp* app = request.app;
    app->ShowError(DocumentLoadMessage(outcome, request.path));
    if (CodeEdit* document = app->FindDocument(request.tabId))
        app->CloseTab(document);
}

static void CompleteRead(const LoadRequest& request, RefPtr<CodeEdit> scratch)
{
    CodeEdit* document = ClearLoadingTab(request);
    if (document) {
        document->SwapDocument(scratch.Get());
        document->StartFileWatch(kFileWatchSeconds);
    }
    request.app->UpdateStatusLabels();
}

// Not on this disk: the tab stays empty and the game is asked for the file;
// its answer fills every tab of that path.
static void CompleteRemote(const LoadRequest& request)
{
    LintrelApp* app = request.app;
    CodeEdit* document = ClearLoadingTab(request);
    if (document && request.newFile) {
        document->SetModified(true);
        app->UpdateTabCaption(document);
    }
    app->UpdateStatusLabels();
    if (document)
        app->link.Send(String::Concat(String::StringFromCStr("query_file\n"), request.path));
}

static void PostCompletion(const LoadRequest& request, DocumentLoadOutcome outcome, RefPtr<CodeEdit> scratch)
{
    request.app->RunOnMainThread(Delegate<void()>::FromLambda([request, outcome, scratch]() {
        switch (outcome) {
        case kDocumentLoaded: CompleteRead(request, scratch); break;
        case kDocumentMissing: CompleteRemote(request); break;
        default: FailLoad(request, outcome); break;
        }
    }));
}

// The job body: may run on any thread.
static void LoadFileJob(const LoadRequest& request)
{
    String target = ResolveDocumentPath(request.app->projectFolder, request.path);
    Array<uint8_t> bytes;
    DocumentLoadOutcome outcome = ReadDocumentFile(target, &bytes);
    RefPtr<CodeEdit> scratch;
    if (outcome == kDocumentLoaded) {
        scratch = new CodeEdit(nullptr);
        scratch->DecodeText(std::move(bytes));
    }
    PostCompletion(request, outcome, scratch);
}

// The "*new%d" tab that is the only one and holds nothing makes way.
static void ReplacePristineTab(LintrelApp* app)
{
    CodeEdit* document = app->currentDocument;
    if (document && app->tabBar && app->tabBar->GetChildCount() == 1 && document->IsEmpty() && !document->IsModified())
        app->CloseTab(document);
}

void LintrelApp::OpenFile(const String& path, bool newFile)
{
    ReplacePristineTab(this);
    String normalised = path.GetNormalizedPath();
    for (int32_t i = 0; i < documents.Count(); i++) {
        if (documents[i]->GetPath() == normalised) {
            SelectTab(documents[i]);
            return;
        }
    }
    CodeEdit* document = CreateTab(normalised);
    if (!document)
        return;
    document->SetFlags(kWidgetReadOnly);
    document->SetText(String::StringFromCStr("loading... please wait"));
    activeFile = normalised;

    LoadRequest request{this, normalised, document->id, newFile};
    RefPtr<Job> job(Job::Allocate());
    job->work = Job::Work::FromLambda([request](Job*) { LoadFileJob(request); });
    job->work(job.Get());
    DrainMainThreadQueue();
}

void LintrelApp::ResolvePath(String& path) const
{
    path = ResolveDocumentPath(projectFolder, path);
}

FileDialog* LintrelApp::ShowFileDialog(const String& title, int32_t mode, const String& startPath)
{
    if (!gui)
        return nullptr;
    FileDialog* dialog = new FileDialog(GetJobSystem());
    gui->GetRoot()->AddChild(dialog, 0.0f, -1);
    dialog->SetSize(kDialogWidth, kDialogHeight);
    dialog->SetPosition(kDialogPosition, kDialogPosition);
    dialog->SetTitle(title);
    dialog->SetMode(mode);
    dialog->SetFilters(String::StringFromCStr(kDocumentFilters), 0);
    String folder;
    if (!startPath.IsEmpty()) {
        String target = startPath.GetNormalizedPath();
        ResolvePath(target);
        folder = String::Concat(target, String::StringFromCStr("/.."));
        folder.NormalizePath();
    }
    if (folder.IsEmpty() || !dialog->SetFolder(folder))
        dialog->SetFolder(GetCurrentFolder());
    gui->AddModal(dialog);
    return dialog;
}

void LintrelApp::OpenFileDialog()
{
    String start = currentDocument ? currentDocument->GetPath() : String();
    FileDialog* dialog = ShowFileDialog(String::StringFromCStr("Open file:"), FileDialog::kModeMustExist, start);
    if (dialog)
        dialog->OnOk = Delegate<void(FileDialog*)>::FromLambda(
            [this](FileDialog* from) { OpenFile(from->GetFileName(), false); });
}
