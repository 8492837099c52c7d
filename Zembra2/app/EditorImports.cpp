// The editor's import commands after their file dialogs: the option dialog
// of each kind, and the conversion its Ok runs.
#include "Zembra2/app/EditorApp.h"

#include "Gui/GuiContext.h"
#include "Zembra2/app/AssetImport.h"
#include "Zembra2/app/ImportDialogs.h"
#include "editor/map/EdMap.h"
#include "engine/resources/MaterialCache.h"

// Half the GUI's size, a quarter of it from the top-left corner, modal.
static void ShowImportDialog(EditorApp& app, ImportOptionsDialog* dialog)
{
    Widget* root = app.gui->GetRoot();
    root->AddChild(dialog, 0.0f, -1);
    // Integer division in logical GUI units: a 1280 x 720 GUI gives a 640 x 360 dialog at (320,
    // 180), which leaves the same margin on all four sides.
    dialog->SetSize(app.guiWidth / 2, app.guiHeight / 2);
    dialog->SetPosition(app.guiWidth / 4, app.guiHeight / 4);
    dialog->SetVisible(true);
    app.gui->AddModal(dialog);
}

ImportOptionsDialog* EditorApp::ShowTextureImport(const String& path)
{
    lastTexturePath = path;
    ImportTextureDialog* dialog = new ImportTextureDialog(path.GetFileName());
    // The lambda copies the path but keeps only a pointer to the dialog, so the import uses the
    // settings as they stand when Ok runs, not as they were when the dialog opened.
    dialog->OnOk = Delegate<void()>::FromLambda([dialog, path]() { ImportTextureFile(path, dialog->settings); });
    ShowImportDialog(*this, dialog);
    return dialog;
}

ImportOptionsDialog* EditorApp::ShowAudioImport(const String& path)
{
    lastAudioPath = path;
    ImportAudioDialog* dialog = new ImportAudioDialog(path.GetFileName());
    dialog->OnOk = Delegate<void()>::FromLambda([dialog, path]() { ImportAudioFile(path, dialog->settings); });
    ShowImportDialog(*this, dialog);
    return dialog;
}

ImportOptionsDialog* EditorApp::ShowFontImport(const String& path)
{
    lastFontPath = path;
    ImportFontDialog* dialog = new ImportFontDialog(path.GetFileName());
    dialog->OnOk = Delegate<void()>::FromLambda([dialog, path]() { ImportFontFile(path, dialog->settings); });
    ShowImportDialog(*this, dialog);
    return dialog;
}

ImportOptionsDialog* EditorApp::ShowObjImport(const String& path)
{
    lastObjPath = path;
    ImportScaleDialog* dialog = new ImportScaleDialog();
    // Captures the application instead of the path: ImportObjFrom reads lastObjPath when Ok runs,
    // so the assignment above is what tells it which file to convert.
    dialog->OnOk = Delegate<void()>::FromLambda([this, dialog]() { ImportObjFrom(dialog->settings); });
    ShowImportDialog(*this, dialog);
    return dialog;
}

void EditorApp::ImportObjFrom(const ObjImportSettings& settings)
{
    // The map is checked here because Ok comes later than the opening of the dialog. With no map,
    // or when the import returns false, materials and views stay untouched.
    if (!currentMap || !ImportObjFile(*currentMap, lastObjPath, settings))
        return;
    Engine::MaterialLinkContext link;
    link.device = device;
    // Comes after the import and before the refresh, so the views redraw with the materials
    // already resolved against the device.
    currentMap->ResolveMaterials(&link);
    RefreshViews();
}
