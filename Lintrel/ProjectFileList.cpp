// The project file tree: the view's path map, the building order of the
// game's list, the tree built from it, and the application's handlers (fill
// on the game's answer, open on click, filter on typing).
// Before the application: the X11 headers behind it define None.
#include "Lintrel/ProjectFileList.h"

#include "Core/Containers/Sort.h"
#include "Gui/BoxLayout.h"
#include "Gui/Edit.h"
#include "Gui/IconButton.h"
#include "Lintrel/LintrelApp.h"
#include "Lintrel/LintrelConfig.h"

static const char kSortMark = 127;

// FileListView --------------------------------------------------------------------------------

// Rows of 22 pixels, 32 pixels of indent per level, 20-pixel icons, on white.
// Files have no value to show: the names take the whole width, so that a
// few levels of indent still leave room for them.
FileListView::FileListView()
{
    className = Name::FromCStr("FileListView");
    rowHeight = 22.0f;
    indent = 32.0f;
    expanderWidth = 20.0f;
    backgroundColor = 0xffffffffu;
    HideValueColumn();
}

FileListView::~FileListView() {}

// The base leaves the rows in the columns; a list that is rebuilt on every
// connect drops them, or the old rows would stay above the new.
void FileListView::Clear()
{
    TreeView::Clear();
    nameColumn->DeleteChildren();
    valueColumn->DeleteChildren();
    paths.Clear();
}

void FileListView::OnItemClick(TreeViewItem* item)
{
    if (paths.Find(item->index) >= 0 && OnFileClick.IsBound()) {
        OnFileClick(item->index);
        return;
    }
    TreeView::OnItemClick(item);
}

void FileListView::SetPath(int32_t item, const String& path)
{
    paths.ValueAt(paths.FindOrAdd(item)) = path;
}

String FileListView::GetPath(int32_t item) const
{
    int32_t found = paths.Find(item);
    return found >= 0 ? paths.ValueAt(found) : String();
}

// Building order ------------------------------------------------------------------------------

// The path without the project folder and its '/' when it lies inside it.
static String ShownPath(const String& path, const String& folder)
{
    if (folder.IsEmpty() || path.Length() <= folder.Length() + 1 || !path.StartsWith(folder) ||
        path.At(folder.Length()) != '/')
        return path;
    return path.Mid(folder.Length() + 1, path.Length() - folder.Length() - 1);
}

Array<FileListEntry> SortFileListPaths(const Array<String>& paths, const String& projectFolder)
{
    String folder = projectFolder.GetNormalizedPath();
    while (folder.Length() > 1 && folder.At(folder.Length() - 1) == '/')
        folder.Erase(folder.Length() - 1, 1);
    Array<FileListEntry> entries;
    entries.Reserve(paths.Count());
    for (int32_t i = 0; i < paths.Count(); i++) {
        FileListEntry entry;
        entry.path = paths[i].GetNormalizedPath();
        entry.shown = ShownPath(entry.path, folder);
        entry.key = entry.shown;
        int32_t slash = entry.key.FindLastChar('/');
        if (slash >= 0)
            entry.key.Insert(&kSortMark, &kSortMark + 1, slash);
        entries.Add(entry);
    }
    if (entries.Count() > 1)
        Sort(entries.Data(), 0, entries.Count() - 1,
             [](const FileListEntry& a, const FileListEntry& b) { return a.key.Less(b.key); });
    return entries;
}

// The tree ------------------------------------------------------------------------------------

// The components come from the path itself, split at '/' only: the sort mark
// sits right before a '/', so it adds no split of its own, and a name that
// holds the byte 127 keeps it.
static void AddFileListPath(FileListView* view, HashMap<String, int32_t>& folders, const FileListEntry& entry)
{
    Array<String> components = entry.shown.SplitCStr("/", false);
    if (components.Count() == 0 || components.Count() > kFileListMaxDepth)
        return;
    int32_t parent = -1;
    String key;
    for (int32_t i = 0; i < components.Count(); i++) {
        key.Append(components[i]);
        key.AppendChar('/');
        int32_t found = folders.Find(key);
        if (found >= 0) {
            parent = folders.ValueAt(found);
            continue;
        }
        int32_t item = view->AddItem(components[i], nullptr, parent, String());
        if (item < 0)
            return;
        folders.ValueAt(folders.FindOrAdd(key)) = item;
        parent = item;
        if (i == components.Count() - 1) {
            view->GetItem(item)->expander->SetIcon(String::StringFromCStr("filelist_file"));
            view->SetPath(item, entry.path);
        }
    }
}

void FillFileListView(FileListView* view, const Array<String>& paths, const String& filter,
                      const String& projectFolder)
{
    view->Clear();
    view->expandedIcon = String::StringFromCStr("filelist_folder");
    view->collapsedIcon = String::StringFromCStr("filelist_special");
    Array<FileListEntry> entries = SortFileListPaths(paths, projectFolder);
    HashMap<String, int32_t> folders;
    for (int32_t i = 0; i < entries.Count(); i++)
        AddFileListPath(view, folders, entries[i]);
    // The filter applies only when it differs from the last one; the items
    // are new, so the last one is forgotten first.
    view->filter = String();
    view->SetFilter(filter);
    view->LayoutColumns();
}

// Application handlers ------------------------------------------------------------------------

void LintrelApp::FillFileList(const Array<String>& paths)
{
    if (!projectFiles)
        return;
    LintrelApp* app = this;
    projectFiles->OnFileClick = Delegate<void(int32_t)>::FromLambda([app](int32_t item) { app->OpenFileListEntry(item); });
    FillFileListView(projectFiles, paths, cv_file_filter.value, projectFolder);
}

void LintrelApp::OpenFileListEntry(int32_t item)
{
    if (projectFiles)
        OpenFile(projectFiles->GetPath(item), false);
}

void LintrelApp::OnFileFilterChanged()
{
    if (!fileFilterEdit)
        return;
    cv_file_filter.value = fileFilterEdit->text;
    cv_file_filter.onChange.Invoke();
    if (projectFiles)
        projectFiles->SetFilter(cv_file_filter.value);
}
