// The side panel's "Paint" page: vertex painting and planting settings of
// the current map.
#include "Zembra2/app/EditorApp.h"

#include "Core/IO/MemoryStream.h"
#include "Core/Lex/NumberLexer.h"
#include "Gui/BoxLayout.h"
#include "Gui/CheckBox.h"
#include "Gui/ComboBox.h"
#include "Gui/Edit.h"
#include "Gui/Label.h"
#include "Gui/ListBox.h"
#include "Gui/MessageBox.h"
#include "editor/map/EdMap.h"
#include "Zembra2/views/BrowserDialog.h"
#include "Zembra2/views/ModelBrowser.h"

// A negative layout weight is a fixed size in pixels; positive weights share the room that is
// left.
static constexpr float kRowHeight = -24.0f;

// The position in this list is the number stored in paintMode, so a new entry anywhere but at the
// end renumbers the modes after it.
static const char* const kPaintModes[] = {
    "Paint height", "Pull planar", "Pull normal", "Flatten height", "Smooth pos", "Paint alpha",
    "Paint alpha from slope", "Paint holes", "Paint patch zigzag tess", "Paint patch flip tess", "Paint vegetation",
    "Paint pins",
};
// The position is the number stored in paintChannel. The masks with 3 below rely on there being
// exactly four entries.
static const char* const kChannels[] = { "Red", "Green", "Blue", "Alpha" };

// The edit's text as a float; error tells whether it was one.
static float ReadEditFloat(const Edit* edit, bool& error)
{
    // The lexer reports failure only by setting the message, so callers must look at error before
    // they use the value.
    MemoryStream text(edit->text.CStr(), edit->text.Length());
    const char* message = nullptr;
    float value = ReadFloat(&text, &message);
    error = message != nullptr;
    return value;
}

static Label* AddRowLabel(HorzLayout* row, const char* text)
{
    Label* label = new Label();
    label->SetTextCStr(text);
    label->SetTextAlign(kWidgetAlignCentreY);
    // The label and the control the caller adds next both have weight 1, which splits the row in
    // halves.
    row->AddChild(label, 1.0f, -1);
    return label;
}

// A row of a label and an edit showing the value with "%g".
static Edit* AddFloatRow(VertLayout* panel, const char* label, float value, Label** labelOut = nullptr)
{
    HorzLayout* row = new HorzLayout(0, 0);
    panel->AddChild(row, kRowHeight, -1);
    Label* made = AddRowLabel(row, label);
    if (labelOut)
        *labelOut = made;
    Edit* edit = new Edit();
    // "%g" keeps six significant digits: 0.1234567 shows as 0.123457. The setting keeps its full
    // value until the edit is accepted.
    edit->SetText(String::Printf("%g", double(value)));
    row->AddChild(edit, 1.0f, -1);
    return edit;
}

// The member pointer lets one function serve every bool setting. The handler looks up currentMap
// when it runs, so a click changes the map that is current then, not the one the panel was built
// for.
CheckBox* EditorApp::AddPaintCheck(VertLayout* panel, const char* label, bool EdMapSettings::*setting, bool refresh)
{
    CheckBox* box = new CheckBox();
    box->SetText(label);
    if (currentMap)
        box->SetChecked(currentMap->settings.*setting);
    // Attached after SetChecked, so giving the box its first state cannot write the setting or
    // redraw the views.
    box->OnChange = Delegate<void(CheckBox*, bool)>::FromLambda([this, setting, refresh](CheckBox*, bool on) {
        if (currentMap)
            currentMap->settings.*setting = on;
        if (refresh)
            RefreshViews();
    });
    panel->AddChild(box, kRowHeight, -1);
    return box;
}

// "a;b,,c" gives a, b and c.
void SplitPlantModels(const String& text, Array<String>& names)
{
    names.Clear();
    int32_t start = 0;
    // Runs one step past the text, so that its end closes the last name like a separator. In
    // "a;b,,c" the names close at 1, 3 and 6.
    for (int32_t i = 0; i <= text.Length(); i++) {
        if (i < text.Length() && text.At(i) != ';' && text.At(i) != ',')
            continue;
        // Two separators in a row, or one at either end, leave nothing between them and add no
        // name. Blanks are not trimmed: "a; b" gives "a" and " b".
        if (i > start)
            names.Add(text.Mid(start, i - start));
        start = i + 1;
    }
}

// Opens a picker whose choice is meant for the given edit, which pickTarget holds meanwhile.
void EditorApp::OpenPickerFor(Edit* edit, BrowserDialog* picker)
{
    // Cleared before the test, so a missing picker does not leave the edit of an earlier pick as
    // the target.
    pickTarget = nullptr;
    if (!picker)
        return;
    pickTarget = edit;
    // Must come before the dialog is shown, because showing it and focusing its filter move the
    // focus.
    RememberFocusForPick();
    // The tag and class lists are filled afresh for each pick.
    if (picker == tagBrowser || picker == classBrowser)
        static_cast<ListBrowser*>(picker)->Refresh();
    picker->SetVisible(true);
    picker->ShowModal();
    if (picker->filterEdit)
        picker->filterEdit->SetFocus();
}

void EditorApp::BuildPaintPanel(VertLayout* page)
{
    VertLayout* panel = new VertLayout(2, 2);
    page->AddChild(panel, 1.0f, -1);
    // Fills the rows when no map is open. The reference to it or to the map's settings is read
    // only while the panel is built; the handlers go through currentMap instead.
    EdMapSettings defaults;
    const EdMapSettings& shown = currentMap ? currentMap->settings : defaults;

    AddPaintCheck(panel, "Enable vertex paint", &EdMapSettings::vertexPaintEnabled, true);
    AddPaintCheck(panel, "Limit vertex paint to selected vertices", &EdMapSettings::paintSelectedVerticesOnly, true);

    paintModeBox = new ComboBox();
    for (const char* mode : kPaintModes)
        paintModeBox->AddItem(mode, "", "", 0);
    paintModeBox->SelectItem(0, true);
    paintModeBox->OnSelect = Delegate<void(ListBox*, int32_t)>::FromLambda([this](ListBox*, int32_t index) {
        if (currentMap)
            currentMap->settings.paintMode = index;
        RefreshViews();
    });
    panel->AddChild(paintModeBox, kRowHeight, -1);

    // The brush shape: an entry that is no number leaves the setting alone.
    struct KeptRow {
        const char* label;
        float EdMapSettings::*setting;
    };
    // The member pointer in each entry both reads the shown value and tells the handler which
    // setting to write.
    for (const KeptRow& row : { KeptRow{ "Radius", &EdMapSettings::paintRadius },
                                KeptRow{ "Strength", &EdMapSettings::paintStrength },
                                KeptRow{ "Falloff", &EdMapSettings::paintFalloff } }) {
        Edit* edit = AddFloatRow(panel, row.label, shown.*row.setting);
        // Copied out of the row because the handler runs long after the loop's table is gone.
        float EdMapSettings::*setting = row.setting;
        edit->OnAccept = Delegate<void(Edit*)>::FromLambda([this, setting](Edit* e) {
            bool error = false;
            float value = ReadEditFloat(e, error);
            if (!error && currentMap)
                currentMap->settings.*setting = value;
        });
        // Of the three edits only the radius one is kept in a member, so that it can be reached
        // after the panel is built.
        if (row.setting == &EdMapSettings::paintRadius)
            paintRadiusEdit = edit;
    }

    HorzLayout* channelRow = new HorzLayout(0, 0);
    panel->AddChild(channelRow, kRowHeight, -1);
    AddRowLabel(channelRow, "Paint channel");
    ComboBox* channels = new ComboBox();
    for (const char* channel : kChannels)
        channels->AddItem(channel, "", "", 0);
    // The mask keeps the index inside the four entries: a stored 5 selects entry 1.
    channels->SelectItem(shown.paintChannel & 3, true);
    channels->OnSelect = Delegate<void(ListBox*, int32_t)>::FromLambda([this](ListBox*, int32_t index) {
        if (currentMap)
            currentMap->settings.paintChannel = index & 3;
    });
    channelRow->AddChild(channels, 1.0f, -1);

    HorzLayout* textureRow = new HorzLayout(0, 0);
    panel->AddChild(textureRow, kRowHeight, -1);
    AddRowLabel(textureRow, "Brush texture");
    Edit* texture = new Edit();
    texture->OnAccept = Delegate<void(Edit*)>::FromLambda([this](Edit* e) {
        if (!currentMap)
            return;
        // The old image goes first, so accepting an empty text removes the brush image and a new
        // path does not start from the old one.
        currentMap->settings.paintBrushImage = Image::Bitmap();
        if (!e->text.IsEmpty())
            currentMap->LoadPaintBrushImage(e->text);
    });
    textureRow->AddChild(texture, 1.0f, -1);

    AddPaintCheck(panel, "Normalize RGBA weights", &EdMapSettings::normalizeWeights, true);
    AddPaintCheck(panel, "Apply current material", &EdMapSettings::paintAppliesMaterial, true);
    BuildPlantingRows(panel, shown);
}

// Adds the planting part below the brush settings. The shown settings only supply the first texts
// of the edits; later changes go to the current map.
void EditorApp::BuildPlantingRows(VertLayout* panel, const EdMapSettings& shown)
{
    panel->AddChild(MessageBox::MakeSpacer(), -24.0f, -1);
    Label* title = new Label();
    title->SetTextCStr("Planting (Alt+RMB):");
    panel->AddChild(title, kRowHeight, -1);
    AddPaintCheck(panel, "Keep transform", &EdMapSettings::plantKeepTransform, false);

    struct TextRow {
        const char* label;
        bool models;
    };
    for (const TextRow& row : { TextRow{ "Plant class", false }, TextRow{ "Plant model", true } }) {
        HorzLayout* line = new HorzLayout(0, 0);
        panel->AddChild(line, kRowHeight, -1);
        Label* label = AddRowLabel(line, row.label);
        Edit* edit = new Edit();
        edit->SetText(row.models ? shown.plantModel : shown.plantClass);
        bool models = row.models;
        // Stored at each change of the text, while the number rows wait until the edit is
        // accepted.
        edit->OnChange = Delegate<void(Edit*)>::FromLambda([this, models](Edit* e) {
            if (!currentMap)
                return;
            if (models) {
                // The typed text and the list split from it are stored together and must stay in
                // step: the text fills this edit when the panel is built again, the list holds the
                // single names.
                currentMap->settings.plantModel = e->text;
                SplitPlantModels(e->text, currentMap->settings.plantModels);
            } else {
                currentMap->settings.plantClass = e->text;
            }
        });
        line->AddChild(edit, 1.0f, -1);
        if (models)
            label->SetTooltip(String::StringFromCStr("use ; to separate multiple models and pick one at random"));
        label->OnClick = Delegate<void(Label*)>::FromLambda([this, edit, models](Label*) {
            // Set before the picker opens, since the class browser is not used by this row alone
            // to tell what the pick is for; a model pick clears it again.
            classPickForPlanting = !models;
            // The two pickers have different types, and the cast gives both arms of the choice the
            // common base.
            OpenPickerFor(edit, models ? static_cast<BrowserDialog*>(modelPicker) : classBrowser);
        });
    }

    // Planting ranges: text that is no number stores 0.
    struct ZeroRow {
        const char* label;
        float EdMapSettings::*setting;
    };
    // The values are stored as typed: nothing here checks that the minimum scale lies below the
    // maximum or that a range is positive.
    for (const ZeroRow& row : { ZeroRow{ "Plant yaw range", &EdMapSettings::plantYawRange },
                                ZeroRow{ "Plant pitch range", &EdMapSettings::plantPitchRange },
                                ZeroRow{ "Plant roll range", &EdMapSettings::plantRollRange },
                                ZeroRow{ "Plant scale min", &EdMapSettings::plantScaleMin },
                                ZeroRow{ "Plant scale max", &EdMapSettings::plantScaleMax },
                                ZeroRow{ "Plant height offset", &EdMapSettings::plantHeightOffset } }) {
        Edit* edit = AddFloatRow(panel, row.label, shown.*row.setting);
        float EdMapSettings::*setting = row.setting;
        edit->OnAccept = Delegate<void(Edit*)>::FromLambda([this, setting](Edit* e) {
            bool error = false;
            float value = ReadEditFloat(e, error);
            // Unlike the brush rows, clearing the edit resets the setting. The edit's text is not
            // rewritten, so it still shows what was typed while the setting holds 0.
            if (currentMap)
                currentMap->settings.*setting = error ? 0.0f : value;
        });
    }
}
