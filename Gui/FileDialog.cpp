// FileDialog: the widget tree, the handlers, acceptance and the places scan.
#include "Gui/FileDialog.h"

#include "Core/Threads/JobSystem.h"
#include "Core/Threads/MainThreadHooks.h"
#include "Gui/BoxLayout.h"
#include "Gui/Button.h"
#include "Gui/ComboBox.h"
#include "Gui/Edit.h"
#include "Gui/FileList.h"
#include "Gui/GuiContext.h"
#include "Gui/ListBox.h"
#include "Gui/MessageBox.h"
#include "Gui/Splitter.h"

// Runs a modal dialog for choosing a file: it builds the widgets, follows the folder and name the
// user picks, checks the choice against the mode bits and reports it once. A click in the list or
// a name typed by hand ends up as a full path in selection, which Accept reads through
// GetFileName. Close then fires the matching delegate and ends the modal state. The list of drives
// and user folders is filled separately, by a background job when there is a job system, and a
// shared token decides whether its result may still touch the dialog.
static String S(const char* text) { return String::StringFromCStr(text); }

// The dialog and each scan hold this token by RefPtr, so its mutex outlives the dialog while a
// scan still needs it. The generation starts at 0 and the first refresh takes 1.
PlacesScanToken::PlacesScanToken() : generation(0), cancelled(false), pending(0)
{
    // ScanPlaces posts its task while it holds this mutex and the task locks it again, which a
    // recursive mutex allows even if both happen on one thread.
    mutex.InitRecursive(true);
}

PlacesScanToken::~PlacesScanToken()
{
    mutex.Destroy();
}

static Widget* AddSpacer(Widget* layout, float weight)
{
    return layout->AddChild(MessageBox::MakeSpacer(), weight, -1);
}

static Button* AddButton(Widget* layout, const char* text, float weight, uint32_t joined)
{
    Button* button = new Button();
    button->SetText(text);
    button->SetJoinedEdges(joined);
    layout->AddChild(button, weight, -1);
    return button;
}

// The order of the calls matters: BindDelegates and SetFilters use widgets that BuildTree creates,
// and without a job system RefreshPlaces fills the places list before it returns.
FileDialog::FileDialog(JobSystem* jobs)
    : jobSystem(jobs), mainColumn(nullptr), pathEdit(nullptr), sortButtons{}, newFolderButton(nullptr),
      placesList(nullptr), fileList(nullptr), nameEdit(nullptr), filterBox(nullptr), okButton(nullptr),
      cancelButton(nullptr), sortColumn(0), mode(0), patternCase(0), closed(false), acceptingPath(false)
{
    flags |= kWidgetDeleteOnModalClose;
    SetStyle(kDialogResizable | kDialogMovable);
    SetTitle(S("FileDialog"));
    BuildTree();
    BindDelegates();
    SetFilters(S("All files|*"), 0);
    RefreshPlaces();
}

// A scan still running or queued finds the token cancelled and drops its
// result.
FileDialog::~FileDialog()
{
    if (scanToken) {
        // Under the lock a scan has either not posted its task yet, and will see the flag itself,
        // or has posted it, and the task checks the flag again before using the dialog.
        MutexLock lock(&scanToken->mutex);
        scanToken->cancelled = true;
    }
}

// Stacks four rows in the main column: path and sort buttons, places beside files, name beside
// filter, and the closing buttons. The member pointers set here are used without null checks by
// the rest of the class.
void FileDialog::BuildTree()
{
    mainColumn = new VertLayout(4, 4);
    body->AddChild(mainColumn, 0.0f, -1);

    HorzLayout* pathRow = new HorzLayout(0, 4);
    mainColumn->AddChild(pathRow, -20.0f, -1);
    pathEdit = new Edit();
    pathRow->AddChild(pathEdit, 5.0f, -1);
    AddSpacer(pathRow, -4.0f);
    // The position in this array is also the sort mode that OnSortClicked hands to the file list,
    // so reordering the names changes what each button sorts by.
    const char* sortNames[3] = {"name", "date", "size"};
    const uint32_t sortJoins[3] = {kWidgetJoinRight, kWidgetJoinLeft | kWidgetJoinRight, kWidgetJoinLeft};
    for (int32_t i = 0; i < 3; i++)
        sortButtons[i] = AddButton(pathRow, sortNames[i], 1.0f, sortJoins[i]);
    sortButtons[0]->SetChecked(true);
    AddSpacer(pathRow, -4.0f);
    newFolderButton = AddButton(pathRow, "+", 1.0f, 0);
    newFolderButton->SetTooltipText("new folder");

    HorzLayout* listRow = new HorzLayout(0, 4);
    mainColumn->AddChild(listRow, 1.0f, -1);
    VertLayout* placesColumn = new VertLayout(0, 0);
    listRow->AddChild(placesColumn, 2.0f, -1);
    placesList = new ListBox();
    placesColumn->AddChild(placesList, 1.0f, -1);
    listRow->AddChild(new Splitter(), -4.0f, -1);
    fileList = new FileList();
    listRow->AddChild(fileList, 5.0f, -1);

    HorzLayout* nameRow = new HorzLayout(0, 4);
    mainColumn->AddChild(nameRow, -20.0f, -1);
    nameEdit = new Edit();
    nameRow->AddChild(nameEdit, 3.0f, -1);
    nameRow->AddChild(new Splitter(), -4.0f, -1);
    filterBox = new ComboBox();
    nameRow->AddChild(filterBox, 1.5f, -1);

    HorzLayout* buttonRow = new HorzLayout(-1, 4);
    mainColumn->AddChild(buttonRow, -20.0f, -1);
    AddSpacer(buttonRow, 0.0f);
    AddSpacer(buttonRow, 3.0f);
    okButton = AddButton(buttonRow, "Ok", 1.0f, kWidgetJoinRight);
    cancelButton = AddButton(buttonRow, "Cancel", 1.0f, kWidgetJoinLeft);
    AddSpacer(buttonRow, -12.0f);
}

void FileDialog::BindDelegates()
{
    pathEdit->OnAccept.BindMethod(this, &FileDialog::OnPathAccepted);
    for (Button* button : sortButtons)
        button->OnClick.BindMethod(this, &FileDialog::OnSortClicked);
    newFolderButton->OnClick = Delegate<void(Button*)>::FromLambda([this](Button*) { CreateFolder(); });
    fileList->OnSelect.BindMethod(this, &FileDialog::OnFileSelected);
    fileList->OnDoubleClick = Delegate<void(ListBox*, int32_t)>::FromLambda([this](ListBox*, int32_t) { Accept(); });
    // Copies the delegate bound just above, so this must come after it; activating a row then
    // accepts the dialog just as a double click does.
    fileList->OnActivate = fileList->OnDoubleClick;
    fileList->OnFolderChanged.BindMethod(this, &FileDialog::OnFolderShown);
    // The name field reports Enter and leaving it with a changed text alike;
    // Enter has already made the text the committed one, a focus loss makes
    // it so only afterwards. Enter on a name accepts the dialog as Ok does.
    nameEdit->OnAccept = Delegate<void(Edit*)>::FromLambda([this](Edit* edit) {
        OnNameAccepted(edit);
        if (edit->text.Equals(edit->committedText) && !GetFileName().IsEmpty())
            Accept();
    });
    filterBox->OnSelect.BindMethod(this, &FileDialog::OnFilterSelected);
    okButton->OnClick = Delegate<void(Button*)>::FromLambda([this](Button*) { Accept(); });
    cancelButton->OnClick = Delegate<void(Button*)>::FromLambda([this](Button*) { Close(OnCancel); });
}

// Virtual operations ----------------------------------------------------------------------

void FileDialog::OnShowModal()
{
    fileList->SetFocus();
}

void FileDialog::SetSize(int32_t w, int32_t h)
{
    MessageBox::SizeWithColumn(this, mainColumn, w, h);
}

void FileDialog::SetVisible(bool visible)
{
    Widget::SetVisible(visible);
    if (visible)
        fileList->SetFocus();
}

// User folder labels are translated when the places are applied, so reading the places again also
// renews their wording.
void FileDialog::UpdateText()
{
    RefreshPlaces();
}

// Filters, folder and selection -----------------------------------------------------------

bool FileDialog::SetFilters(const String& text, int32_t caseFlag)
{
    // The text alternates names and patterns: "Maps|*.xmap|All files|*" gives four parts and so
    // two filters. An empty or odd list is refused before anything is cleared, which keeps the
    // previous filters.
    const Array<String> parts = text.SplitCStr("|", false);
    if (parts.Count() == 0 || (parts.Count() & 1))
        return false;
    filterPatterns.Clear();
    filterBox->Clear();
    for (int32_t i = 0; i + 1 < parts.Count(); i += 2) {
        const String name = TranslateText(GetTranslationTable(), parts[i]);
        filterBox->AddItem(String::Printf("%s (%s)", name.CStr(), parts[i + 1].CStr()), String(), String(), 0);
        // Patterns are added in step with the box's items, so the selected index of the box can be
        // used directly as an index here.
        filterPatterns.Add(parts[i + 1]);
    }
    patternCase = caseFlag;
    filterBox->SelectItem(0, false);
    return true;
}

void FileDialog::OnFilterSelected(ListBox*, int32_t index)
{
    if (index >= 0 && index < filterPatterns.Count())
        fileList->SetFilter(filterPatterns[index], patternCase != 0);
}

bool FileDialog::SetFolder(const String& path)
{
    // A folder that can't be opened leaves the file list empty and the path field untouched; the
    // caller decides what to show instead.
    if (!fileList->SetFolder(path)) {
        fileList->Clear();
        return false;
    }
    // Shows the normalized path the list now reports, not the spelling that was passed in.
    pathEdit->SetText(GetFolder());
    return true;
}

String FileDialog::GetFolder() const
{
    return fileList->GetFolder().GetNormalizedPath();
}

void FileDialog::SetFileName(const String& name)
{
    nameEdit->SetText(name);
    // Calls the handler directly so that selection is filled at once and GetFileName answers
    // without the user having to confirm the name.
    OnNameAccepted(nameEdit);
}

String FileDialog::GetFileName() const
{
    return selection.Count() > 0 ? selection[0] : String();
}

int32_t FileDialog::GetFilterIndex() const
{
    return filterBox->list->GetSelected();
}

void FileDialog::OnFolderShown(const String& folder)
{
    pathEdit->SetText(folder);
}

// The edit commits when it loses the focus, which calls back here: the
// flag keeps that second call from clearing the focus again.
void FileDialog::OnPathAccepted(Edit*)
{
    if (acceptingPath)
        return;
    acceptingPath = true;
    // The second SetFolder runs only when the typed path failed. It reopens the folder the list
    // still reports, since the failed attempt has emptied the list, and if that fails too the list
    // stays empty.
    if (!SetFolder(pathEdit->text) && !fileList->SetFolder(fileList->GetFolder()))
        fileList->Clear();
    if (pathEdit->HasFocus())
        pathEdit->ClearFocus();
    acceptingPath = false;
}

void FileDialog::OnSortClicked(Button* from)
{
    int32_t found = -1;
    for (int32_t i = 0; i < 3; i++) {
        // Makes the three buttons act as one choice: the clicked one is checked and the other two
        // are unchecked.
        sortButtons[i]->SetChecked(sortButtons[i] == from);
        if (sortButtons[i] == from)
            found = i;
    }
    if (found < 0)
        return;
    sortColumn = found;
    fileList->SetSortMode(found);
    fileList->ClearTypeAhead();
    fileList->SetFocus();
    fileList->Refresh();
}

void FileDialog::OnFileSelected(ListBox*, int32_t index)
{
    selection.Clear();
    const String name = fileList->GetItemText(index);
    if (!name.IsEmpty()) {
        String path = GetFolder();
        // The path is built from the listed name as it stands; unlike a typed name, it does not
        // pass through the step that adds the filter's extension.
        path.AppendPath(name);
        selection.Add(path);
    }
    nameEdit->SetText(name);
}

// A typed name without an extension takes the selected filter's when that
// filter names exactly one ("*.xmap"); an empty name chooses nothing.
void FileDialog::OnNameAccepted(Edit*)
{
    // Cleared first, so an empty name leaves no earlier choice behind and Accept reports it as an
    // empty filename.
    selection.Clear();
    String name = nameEdit->text;
    if (name.IsEmpty())
        return;
    const int32_t filter = GetFilterIndex();
    if (name.FindExtension() < 0 && filter >= 0 && filter < filterPatterns.Count()) {
        String pattern = filterPatterns[filter];
        if (pattern.StartsWithCStr("*."))
            pattern.Erase(0, 2);
        // With "*.xmap" the pattern is now "xmap", so "level" becomes "level.xmap". "*.png;*.jpg"
        // still holds a semicolon and "*" a star, so neither adds anything.
        if (pattern.FindChar(';') < 0 && pattern.FindChar('*') < 0) {
            if (!pattern.StartsWithChar('.'))
                name.AppendChar('.');
            name.Append(pattern);
        }
    }
    String path = GetFolder();
    path.AppendPath(name);
    selection.Add(path);
}

// Acceptance ------------------------------------------------------------------------------

void FileDialog::Accept()
{
    if (closed)
        return;
    const String file = GetFileName();
    if (file.IsEmpty()) {
        ShowError("Filename is empty!");
        return;
    }
    // This mode is settled first and always returns, so the two checks for existing files below
    // have no effect when it is set.
    if (mode & kModeMustExist) {
        if (PathExists(file))
            Close(OnOk);
        else
            ShowError("File must exist!");
        return;
    }
    if ((mode & (kModeConfirmOverwrite | kModeRefuseExisting)) && PathExists(file)) {
        // Refusing wins over confirming when both bits are set.
        if (mode & kModeRefuseExisting) {
            ShowError("File already exists");
            return;
        }
        MessageBox* box = new MessageBox(kMessageBoxOk);
        box->SetButtons(kMessageBoxYes | kMessageBoxNo);
        box->SetTitle(S("Confirm:"));
        box->SetText(S("File already exists. Overwrite?"));
        // The answer arrives after Accept has returned, so the box's delegate holds a reference
        // that keeps the dialog alive until then.
        RefPtr<FileDialog> self = this;
        box->OnResult = Delegate<void(int32_t)>::FromLambda([self](int32_t answer) {
            if (answer == kMessageBoxYes)
                self->Close(self->OnOk);
        });
        ShowBox(box);
        return;
    }
    Close(OnOk);
}

void FileDialog::Close(const Delegate<void(FileDialog*)>& notify)
{
    if (closed)
        return;
    // Set before the handler runs, so a handler that calls Accept or Close again finds the dialog
    // closed and the result is reported only once.
    closed = true;
    fileList->Stop();
    // notify refers to the dialog's own OnOk or OnCancel; the copy keeps the running delegate
    // intact even if the handler rebinds that member.
    const Delegate<void(FileDialog*)> fire = notify;
    fire(this);
    // Comes last, so the handler can still read the file name and filter from the dialog, and no
    // member is used afterwards.
    CloseModal();
}

Widget* FileDialog::ShowBox(Widget* box)
{
    GuiContext* context = GetGuiContext();
    if (!context) {
        // Takes over the box and releases it on return, because no parent will own it. Callers get
        // null and must not touch the box or its children.
        RefPtr<Widget> drop = box;
        return nullptr;
    }
    context->GetRoot()->AddChild(box, 0.0f, -1);
    box->SetSize(2 * rect.width / 3, rect.height / 2);
    const Image::Rect screen = GetScreenRect();
    // The box's size has to be set before this, as the centring reads it. For a dialog 600 wide at
    // screen x 100, a box of 400 lands at 100 + (600 - 400) / 2 = 200.
    box->SetPosition(screen.x + (screen.width - box->rect.width) / 2, screen.y + (screen.height - box->rect.height) / 2);
    context->AddModal(box);
    return box;
}

void FileDialog::ShowError(const char* text)
{
    MessageBox* box = new MessageBox(kMessageBoxOk);
    box->SetTitle(S("Error:"));
    box->SetText(S(text));
    ShowBox(box);
}

void FileDialog::CreateFolder()
{
    MessageBox* box = new MessageBox(kMessageBoxOk | kMessageBoxCancel | kMessageBoxInputLine);
    box->SetTitle(S("Create folder"));
    box->SetText(S("Create new folder:"));
    RefPtr<FileDialog> self = this;
    Edit* input = box->inputLine;
    box->OnResult = Delegate<void(int32_t)>::FromLambda([self, input](int32_t answer) {
        if (answer != kMessageBoxOk)
            return;
        String path = self->GetFolder();
        path.AppendPath(input->text);
        // The leading :: picks the free function; inside this class the plain name would find the
        // member, which takes no path. The dialog moves into the folder only if it was newly
        // created.
        if (!PathExists(path) && ::CreateFolder(path))
            self->SetFolder(path);
    });
    // ShowBox is tested first because on null the box is already released and input would point
    // into it.
    if (ShowBox(box) && input)
        input->SetFocus();
}

// Places ----------------------------------------------------------------------------------

// Each refresh takes a new generation; only the newest result is applied.
// Nothing waits for an older scan: its result is dropped when it arrives.
// Without a job system the places are read and applied here, before the
// call returns; the main-thread queue is left alone, since this runs inside
// layout passes where other queued tasks (deletions) must not run.
void FileDialog::RefreshPlaces()
{
    if (!scanToken)
        scanToken = new PlacesScanToken();
    int32_t generation;
    {
        MutexLock lock(&scanToken->mutex);
        // If a second refresh takes generation 2 while scan 1 is running, scan 1 later finds 2
        // instead of its own 1 and drops its result.
        generation = ++scanToken->generation;
    }
    if (!jobSystem) {
        ApplyPlaces(ListDrives(), ListUserFolders());
        return;
    }
    // Counted before the job is queued; each scan takes its count back exactly once, either when
    // it is dropped early or at the end of its main-thread task.
    scanToken->pending.fetch_add(1);
    RefPtr<Job> job = Job::Allocate();
    RefPtr<PlacesScanToken> token = scanToken;
    FileDialog* dialog = this;
    job->work = Job::Work::FromLambda([dialog, token, generation](Job*) { ScanPlaces(dialog, token, generation); });
    jobSystem->Add(job.Get(), JobBackground);
}

// Any thread. The dialog pointer is only carried to the main thread, where
// the token says whether it is still alive.
void FileDialog::ScanPlaces(FileDialog* dialog, RefPtr<PlacesScanToken> token, int32_t generation)
{
    // The folders are read before the lock is taken, so slow drives don't hold up a refresh or the
    // destructor, which need the same mutex.
    Array<FolderEntry> drives = ListDrives();
    Array<FolderEntry> userFolders = ListUserFolders();
    MutexLock lock(&token->mutex);
    if (token->cancelled || token->generation != generation) {
        token->pending.fetch_sub(1);
        return;
    }
    MainThreadHooks::Post(MainThreadHooks::Task::FromLambda([dialog, token, generation, drives, userFolders]() {
        bool live;
        {
            MutexLock check(&token->mutex);
            // Checked again because the dialog may have been destroyed or refreshed between
            // posting and running. The dialog pointer is used only when this holds.
            live = !token->cancelled && token->generation == generation;
        }
        if (live)
            dialog->ApplyPlaces(drives, userFolders);
        token->pending.fetch_sub(1);
    }));
}

// Rebuilds the places list with drives first and user folders after them. Paths and rows are added
// in pairs, so with two drives row 2 is the first user folder and placePaths[2] is its path.
void FileDialog::ApplyPlaces(const Array<FolderEntry>& drives, const Array<FolderEntry>& userFolders)
{
    placePaths.Clear();
    placesList->Clear();
    for (int32_t i = 0; i < drives.Count(); i++) {
        placePaths.Add(drives[i].path);
        placesList->AddItem(drives[i].label, S("filelist_drive"), String(), 0);
    }
    for (int32_t i = 0; i < userFolders.Count(); i++) {
        placePaths.Add(userFolders[i].path);
        placesList->AddItem(TranslateText(GetTranslationTable(), userFolders[i].label), S("filelist_special"),
                            String(), 0);
    }
    placesList->OnSelect = Delegate<void(ListBox*, int32_t)>::FromLambda([this](ListBox*, int32_t index) {
        // The range check covers an index without a matching row, for which the current folder is
        // kept.
        if (index >= 0 && index < placePaths.Count())
            SetFolder(placePaths[index]);
    });
    placesList->Invalidate();
}
