// FileListView: the game's project files as a folder tree in the right-hand
// column of Lintrel's main window. The game sends the flat list of paths
// after every connect; FillFileListView turns it into folders and files,
// each folder's subfolders before its own files, and a click on a file asks
// the owner to open it (OnFileClick with the item index; GetPath gives the
// file's full path). A text filter above the tree narrows it down.
// Main thread only, as every widget.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/HashMap.h"
#include "Core/Text/String.h"
#include "Gui/TreeView.h"

#include <cstdint>

// Paths with more folder levels than this are left out of the tree: each
// level is a nested row and a recursion step of the tree's bookkeeping.
constexpr int32_t kFileListMaxDepth = 256;

class FileListView : public TreeView {
public:
    FileListView();
    ~FileListView() override;

    // Releases the tree's items with their rows and empties the path map.
    void Clear() override;
    // A file item opens its file; a folder item folds as in any tree.
    void OnItemClick(TreeViewItem* item) override;

    void SetPath(int32_t item, const String& path);
    // Empty when the item is no file.
    String GetPath(int32_t item) const;

    Delegate<void(int32_t item)> OnFileClick;

private:
    HashMap<int32_t, String> paths;  // file item index -> full path
};

// One entry of the tree's building order: the normalised path and its sort
// key, which has the byte 127 (DEL) in front of the last '/' so that a
// folder's own files, whose key continues with DEL there, sort after its
// subfolders, whose key continues with '/'.
struct FileListEntry {
    String key;
    String path;
    String shown; // the path as the tree shows it
};

// The entries of a list of paths in the order the tree adds them: ascending
// byte order of the keys. A path inside the project folder (when one is
// given) is shown relative to it, so the tree starts at the project's own
// folders rather than at the file system's root.
Array<FileListEntry> SortFileListPaths(const Array<String>& paths, const String& projectFolder = String());

// Rebuilds the tree from a list of paths: folders by their prefix, one item
// per distinct path, file items with the "filelist_file" icon and their path
// as the game gave it; then applies the filter text and lays the tree out.
void FillFileListView(FileListView* view, const Array<String>& paths, const String& filter,
                      const String& projectFolder = String());
