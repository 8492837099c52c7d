// FileDialog: the toolkit's own modal dialog for choosing a file to open or
// a name to save under. A path field with the sort buttons, the places
// (drives and user folders), the FileList of one folder, a file-name field,
// a filter box and "Ok"/"Cancel". Closing fires exactly one of OnOk and
// OnCancel, takes the dialog off the modal stack and so deletes it (flag
// 0x200). Owners read GetFileName and GetFolder in OnOk.
//
// Threads: the places are scanned on the job system given to the
// constructor (or at once without one) and applied on the main thread
// through the main-thread queue; a PlacesScanToken, whose mutex guards its
// generation and cancel flag, tells a result whether its dialog still wants
// it. Nothing ever waits for a scan. Everything else runs on the main thread.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/RefCounted.h"
#include "Core/IO/FileSystem.h"
#include "Core/Locks/Mutex.h"
#include "Core/Text/String.h"
#include "Gui/Dialog.h"

#include <atomic>
#include <cstdint>

class Button;
class ComboBox;
class Edit;
class FileList;
class JobSystem;
class ListBox;
class VertLayout;

// Shared by the dialog and its scans. mutex guards generation and
// cancelled; pending counts scans whose result has not been applied or
// dropped.
struct PlacesScanToken : public RefCounted {
    PlacesScanToken();
    ~PlacesScanToken() override;

    Mutex mutex;
    int32_t generation;   // of the newest refresh
    bool cancelled;       // the dialog is gone
    std::atomic<int32_t> pending;
};

class FileDialog : public Dialog {
public:
    // Bits of SetMode.
    enum Mode : int32_t {
        kModeMustExist = 2,        // opening
        kModeConfirmOverwrite = 4, // saving
        kModeRefuseExisting = 8,
    };

    // jobs: where the places are scanned; null scans them at once.
    explicit FileDialog(JobSystem* jobs);

    ~FileDialog() override;
    void OnShowModal() override;
    void SetSize(int32_t w, int32_t h) override;
    void SetVisible(bool visible) override;
    // Rescans the places (drives, user folders) for the new language.
    void UpdateText() override;

    void SetMode(int32_t flags) { mode = flags; }
    // "name|pattern|name|pattern..."; false, changing nothing, for an empty
    // or odd count of parts. The first filter is applied.
    bool SetFilters(const String& text, int32_t caseFlag);
    // False, emptying the list, when the folder cannot be listed.
    bool SetFolder(const String& path);
    // Puts a name in the file-name field and chooses it, as typing it and
    // pressing Enter would: Ok then takes it in the shown folder.
    void SetFileName(const String& name);
    String GetFileName() const;
    String GetFolder() const;
    int32_t GetFilterIndex() const;
    void RefreshPlaces();

    // Steps the widgets' delegates run; public for the owner's shortcuts.
    void Accept();
    void Close(const Delegate<void(FileDialog*)>& notify);
    void CreateFolder();
    void ShowError(const char* text);

    Delegate<void(FileDialog*)> OnOk;
    Delegate<void(FileDialog*)> OnCancel;

    JobSystem* jobSystem;
    VertLayout* mainColumn;
    Edit* pathEdit;
    Button* sortButtons[3];  // "name", "date", "size"
    Button* newFolderButton;
    ListBox* placesList;
    FileList* fileList;
    Edit* nameEdit;
    ComboBox* filterBox;
    Button* okButton;
    Button* cancelButton;
    int32_t sortColumn;
    Array<String> selection;    // full paths; the chosen file first
    Array<String> placePaths;
    Array<String> filterPatterns;
    int32_t mode;
    int32_t patternCase;        // passed to the file list as its keep-case flag
    RefPtr<PlacesScanToken> scanToken;
    bool closed;                // OnOk or OnCancel has fired
    bool acceptingPath;

private:
    void BuildTree();
    void BindDelegates();
    void OnPathAccepted(Edit* from);
    void OnSortClicked(Button* from);
    void OnFileSelected(ListBox* from, int32_t index);
    void OnNameAccepted(Edit* from);
    void OnFilterSelected(ListBox* from, int32_t index);
    void OnFolderShown(const String& folder);
    // A message box sized (2w / 3, h / 2) of the dialog, centred over it,
    // added to the root and pushed modal.
    Widget* ShowBox(Widget* box);
    static void ScanPlaces(FileDialog* dialog, RefPtr<PlacesScanToken> token, int32_t generation);
    void ApplyPlaces(const Array<FolderEntry>& drives, const Array<FolderEntry>& userFolders);
};
