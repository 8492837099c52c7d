// The side panel's "Geometry" page: the revolve tool's settings and the
// brush-builder rows.
#include "Zembra2/app/EditorApp.h"

#include "Core/IO/MemoryStream.h"
#include "Core/Lex/NumberLexer.h"
#include "Gui/BoxLayout.h"
#include "Gui/Button.h"
#include "Gui/CheckBox.h"
#include "Gui/ComboBox.h"
#include "Gui/Edit.h"
#include "Gui/Label.h"
#include "Gui/ListBox.h"
#include "Gui/MessageBox.h"
#include "Zembra2/builders/BrushBuilderHost.h"
#include "editor/map/EdMap.h"

// Builds one page of widgets whose handlers write straight into the current map's settings, plus a
// picker that runs a chosen brush builder. Choosing a builder empties the options area and lets
// the host fill it again; the button passes the same row index to the host's Build.
// BuildGeometryPanel must run first, since it creates the box and the options area the other two
// methods use. The host and the map may both be absent, and each handler checks for what it needs
// when it runs.
static constexpr float kRowHeight = -24.0f;

static HorzLayout* AddLabelledRow(VertLayout* panel, const char* text)
{
    HorzLayout* row = new HorzLayout(0, 0);
    panel->AddChild(row, kRowHeight, -1);
    Label* label = new Label();
    label->SetTextCStr(text);
    label->SetTextAlign(kWidgetAlignCentreY);
    row->AddChild(label, 1.0f, -1);
    return row;
}

// The text as a number; what the reader gives, 0 when it is none.
static float EditNumber(const Edit* edit, bool whole)
{
    MemoryStream text(edit->text.CStr(), edit->text.Length());
    const char* error = nullptr;
    float value = whole ? float(ReadInt(&text, &error)) : ReadFloat(&text, &error);
    // The edit is const here, so text that fails to parse stays on show while the caller stores 0.
    return error ? 0.0f : value;
}

void EditorApp::BuildGeometryPanel(VertLayout* panel)
{
    geometryPanel = panel;
    // This also deletes the box and options area of an earlier build, so brushBuilderBox and
    // brushBuilderOptions must both be set again below before anything uses them.
    panel->DeleteChildren();
    struct RevolveRow {
        const char* label;
        const char* shown;
        int32_t field;  // 0 steps, 1 arc, 2 height increment
    };
    for (const RevolveRow& row : { RevolveRow{ "Revolve tool steps:", "8", 0 }, RevolveRow{ "Revolve arc degrees:", "90", 1 },
                                   RevolveRow{ "Revolve height increment:", "0", 2 } }) {
        Edit* edit = new Edit();
        // The text goes in before the handler, so building writes nothing.
        edit->SetText(String::StringFromCStr(row.shown));
        // Copied out because row refers to an element of the temporary list, which is gone after
        // the loop, while the handler lives as long as the edit.
        int32_t field = row.field;
        edit->OnAccept = Delegate<void(Edit*)>::FromLambda([this, field](Edit* e) {
            // The map is looked up when the text is accepted, not when the panel is built, so the
            // row follows whichever map is open then.
            if (!currentMap)
                return;
            EdMapSettings& s = currentMap->settings;
            // Steps and arc are read as whole numbers; only the height increment keeps a fraction.
            float value = EditNumber(e, field != 2);
            if (field == 0)
                s.revolveSteps = int32_t(value);
            else if (field == 1)
                s.revolveArc = int32_t(value);
            else
                s.revolveHeightIncrement = value;
        });
        AddLabelledRow(panel, row.label)->AddChild(edit, 1.0f, -1);
    }
    CheckBox* stairs = new CheckBox();
    stairs->SetText("Revolve stairs");
    stairs->OnChange = Delegate<void(CheckBox*, bool)>::FromLambda([this](CheckBox*, bool on) {
        if (currentMap)
            currentMap->settings.revolveStairs = on;
    });
    panel->AddChild(stairs, kRowHeight, -1);
    panel->AddChild(MessageBox::MakeSpacer(), -8.0f, -1);

    // The brush builders are script plug-ins: without any loaded the box
    // stays empty and "Build" has nothing to run.
    BrushBuilderHost* host = GetBrushBuilderHost();
    if (host) {
        host->selectFile = Delegate<void(Edit*, String)>::FromLambda(
            [this](Edit* target, String filter) { ShowSelectFileDialog(target, filter); });
        host->importProgress.BindMethod(this, &EditorApp::OnImportProgress);
    }
    brushBuilderBox = new ComboBox();
    if (host) {
        Array<Name> names = host->GetPluginNames();
        // Rows keep the order of GetPluginNames, because the row index is used as the builder's
        // index: the third name is row 2 and later runs as Build(map, 2, false). Sorting or
        // filtering the rows would run the wrong builder.
        for (int32_t i = 0; i < names.Count(); i++)
            brushBuilderBox->AddItem(names[i].ToString(), String(), String(), i);
    }
    brushBuilderBox->OnSelect.BindMethod(this, &EditorApp::SelectBrushBuilder);
    AddLabelledRow(panel, "Build:")->AddChild(brushBuilderBox, 2.0f, -1);
    panel->AddChild(MessageBox::MakeSpacer(), -16.0f, -1);
    Button* build = new Button();
    build->SetText("Build");
    build->OnClick = Delegate<void(Button*)>::FromLambda([this](Button*) { RunSelectedBrushBuilder(); });
    panel->AddChild(build, kRowHeight, -1);
    panel->AddChild(MessageBox::MakeSpacer(), -16.0f, -1);
    brushBuilderOptions = new VertLayout(0, 0);
    panel->AddChild(brushBuilderOptions, 1.0f, -1);
    // InitGui is given an index and no parent, so the host must know the new options area before
    // the first item is selected below.
    if (host)
        host->SetGuiParent(brushBuilderOptions);
    // The first builder's options show at once.
    if (brushBuilderBox->GetItemCount() > 0)
        brushBuilderBox->SelectItem(0, false);
    panel->Layout();
}

void EditorApp::SelectBrushBuilder(ListBox*, int32_t index)
{
    BrushBuilderHost* host = GetBrushBuilderHost();
    if (!host || !brushBuilderOptions)
        return;
    // The previous builder's widgets go before InitGui adds the next ones, otherwise both sets
    // would share the area.
    brushBuilderOptions->DeleteChildren();
    host->InitGui(index);
    if (geometryPanel) {
        geometryPanel->Layout();
        geometryPanel->Invalidate();
    }
}

void EditorApp::RunSelectedBrushBuilder()
{
    BrushBuilderHost* host = GetBrushBuilderHost();
    // No box counts as no selection: -1 fails the index test below, the same as a list with
    // nothing selected.
    int32_t index = brushBuilderBox ? brushBuilderBox->list->GetSelected() : -1;
    if (!host || !currentMap || index < 0)
        return;
    host->Build(currentMap.Get(), index, false);
    // A builder may have brought materials the views have not linked yet.
    if (device) {
        // Every material of the map is resolved again, not just the new ones; entries without a
        // material object are skipped. Without a device this step is left out and the views are
        // still refreshed.
        Engine::MaterialLinkContext link;
        link.device = device;
        for (int32_t i = 0; i < currentMap->materials.Count(); i++)
            if (Engine::Material* material = currentMap->materials.ValueAt(i).material)
                materials.ResolveMaterial(&link, material);
    }
    RefreshViews();
}
