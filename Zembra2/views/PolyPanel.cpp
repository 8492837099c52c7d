// PolyPanel: the window's rows, the flag tables, and the operations that
// turn the controls into map changes.
#include "Zembra2/views/PolyPanel.h"

#include "Core/IO/MemoryStream.h"
#include "Core/Lex/NumberLexer.h"
#include "Gui/Action.h"
#include "Gui/BoxLayout.h"
#include "Gui/Button.h"
#include "Gui/CheckBox.h"
#include "Gui/ComboBox.h"
#include "Gui/Edit.h"
#include "Gui/Label.h"
#include "Gui/ListBox.h"
#include "editor/map/EdMap.h"
#include "Zembra2/views/BrowserDialog.h"
#include "Zembra2/views/PolyUvView.h"
#include "engine/resources/Material.h"
#include "engine/resources/MaterialCache.h"

#include <cmath>

// Tables ---------------------------------------------------------------------------------------

const PolyFlagRow PolyPanel::kFlags[] = {
    {"UV matrix", EdPoly::UvMatrix, 1},
    {"Structural", EdPoly::Structural, 1},
    {"Sky portal", EdPoly::SkyPortal, 1},
    {"Both sided", EdPoly::BothSided, 1},
    {"No collision", EdPoly::NoCollision, 1},
    {"Invisible", EdPoly::Invisible, 1},
    {"No shadow", EdPoly::NoShadow, 1},
    {"Portal", EdPoly::Portal, 1},
    {"Hint", EdPoly::Hint, 2},
    {"Don't fix T-Junctions", EdPoly::NoTJunctionFix, 2},
    {"Patch not curved", EdPoly::PatchNotCurved, 2},
    {"Group is render batch", EdPoly::GroupIsRenderBatch, 2},
    {"Usable", EdPoly::Usable, 2},
    {"No raycast", EdPoly::NoRaycast, 2},
    {"Ladder", EdPoly::Ladder, 2},
    {"Navmesh skip", EdPoly::NavmeshSkip, 3},
    {"Navmesh non-walkable", EdPoly::NavmeshNonWalkable, 3},
    {"Navmesh force walkable", EdPoly::NavmeshForceWalkable, 3},
    {"No decals", EdPoly::NoDecals, 3},
    {"No vis raycast", EdPoly::NoVisRaycast, 3},
    {"No lightmap", EdPoly::NoLightmap, 4},
    {"No render", EdPoly::NoRender, 4},
    {"Don't optimize patch", EdPoly::NoPatchOptimize, 4},
    {"Planar (mirrors, ...)", EdPoly::Planar, 4},
    {"Allow light raycast", EdPoly::AllowLightRaycast, 4},
    {"No light raycast", EdPoly::NoLightRaycast, 4},
    {"Autovis seed", EdPoly::AutovisSeed, 4},
    {"No camera trace", EdPoly::NoCameraTrace, 4},
};
// Computed from the table, so a new flag needs just a new row; AddFlagColumns makes a check box
// for each row up to this count.
const int32_t PolyPanel::kFlagCount = int32_t(sizeof kFlags / sizeof kFlags[0]);

namespace {

// The position of an item is the value PolyFieldRow encodes, so inserting or reordering items
// would change what flags already stored in maps mean. A list must not be longer than its field
// can hold: these 16 items fill 4 bits.
const char* const kQualityItems[] = {"6.25% (very low)", "9.375%", "12.5%", "18.75%", "25%", "37.5%",
                                     "50%", "75%", "100%", "150%", "200%", "300%",
                                     "400%", "600%", "800%", "1200% (very high)"};
const char* const kSubdivItems[] = {"0x (very low)", "1x (low)", "2x (default)", "3x (high)"};
const char* const kOversampleItems[] = {"1x (default)", "2x", "4x", "8x (high)"};
const char* const kAngleItems[] = {"0 deg (none)", "12 deg", "23 deg", "35 deg", "47 deg (default)",
                                   "60 deg", "75 deg", "90 deg (max)"};
const char* const kDampingItems[] = {"0% (none, default)", "7%", "13%", "20%", "27%", "33%", "40%", "47%",
                                     "53%", "60%", "67%", "73%", "80%", "87%", "93%", "100% (full)"};
const char* const kDigitItems[] = {"0", "1", "2", "3", "4", "5", "6", "7"};

// Takes the array by reference so that its length is deduced at compile time; a plain pointer
// would not compile.
template<int N>
constexpr int32_t CountOf(const char* const (&)[N])
{
    return N;
}

// The bit of GetModifierKeys that the Reset and Swap buttons test for a shift-click.
constexpr uint32_t kModifierShift = 1;

} // namespace

// The rows are picked by constants such as kLightmapQuality, which also index fieldCombos, so
// their order must match those constants. The numbers after the shift are the width in bits and
// the default item.
const PolyFieldRow PolyPanel::kFields[kFieldCount] = {
    {"LMap quality:", EdPoly::LightmapQualityShift, 4, 8, kQualityItems, CountOf(kQualityItems)},
    {"Patch subdiv:", EdPoly::PatchSubdivShift, 2, 2, kSubdivItems, CountOf(kSubdivItems)},
    {"Oversample:", EdPoly::OversampleShift, 2, 0, kOversampleItems, CountOf(kOversampleItems)},
    {"Max smoothing angle", EdPoly::MaxSmoothingAngleShift, 3, 4, kAngleItems, CountOf(kAngleItems)},
    {"Zoneportal damping", EdPoly::ZoneportalDampingShift, 4, 0, kDampingItems, CountOf(kDampingItems)},
    {"Lightmap split group", EdPoly::LightmapSplitGroupShift, 3, 0, kDigitItems, CountOf(kDigitItems)},
    {"Smoothing group", EdPoly::SmoothingGroupShift, 3, 0, kDigitItems, CountOf(kDigitItems)},
};

// The first number holds the bits to set, the second the mask handed to ApplyFlags with them. In
// the first two rows the mask has 0x2 and the bits do not, so that flag is switched off.
const PolyPresetRow PolyPanel::kPresets[kPresetCount] = {
    {"Zone portal", 0x4003038ull, 0x400303Aull},
    {"BSP hint", 0x4082038ull, 0x408203Aull},
    {"Light hint", 0x910004002310ull, 0x910004002012ull},
};

// Stores the distance from the default item, wrapped to the field's width, so that the default is
// 0 and a polygon with none of the field's bits set reads as default. For the lightmap quality,
// item 8 gives 0 and item 6 gives -2, which wraps to 14 in 4 bits.
uint64_t PolyFieldRow::Encode(int32_t index) const
{
    const uint64_t valueMask = (uint64_t(1) << bits) - 1;
    return (uint64_t(int64_t(index) - defaultIndex) & valueMask) << shift;
}

// Reverses Encode: a stored 14 with default 8 is 22, and the mask leaves 6. Bits of higher fields
// come down with the shift too, but a carry only moves upwards, so masking after the addition
// removes them.
int32_t PolyFieldRow::Decode(uint64_t flags) const
{
    const uint64_t valueMask = (uint64_t(1) << bits) - 1;
    return int32_t(((flags >> shift) + uint64_t(defaultIndex)) & valueMask);
}

// On failure *value stays as it was. The pan and rotation handlers rely on this to keep their old
// step when the text is no finite number.
bool ReadEditNumber(const String& text, float* value)
{
    MemoryStream stream(text.CStr());
    const char* error = nullptr;
    const float read = ReadFloat(&stream, &error);
    if (error || !std::isfinite(read))
        return false;
    *value = read;
    return true;
}

// Construction ---------------------------------------------------------------------------------

PolyPanel::PolyPanel(const RefPtr<EdMap>* mapSlot, Engine::MaterialCache* cache, RenderProgram* uvProgram)
    : fieldsPage(nullptr), uvPage(nullptr), uvView(nullptr), materialEdit(nullptr), itemEdit(nullptr),
      scaleEdits{nullptr, nullptr}, panEdits{nullptr, nullptr}, rotationEdit(nullptr), axisButtons{},
      fitEdits{nullptr, nullptr}, fieldCombos{}, presetButtons{}, map(mapSlot), uPanStep(kPanStep),
      vPanStep(kPanStep), rotationStep(kRotationStep), axisMode(0), materialCache(cache)
{
    SetTitle(String::StringFromCStr("Polygon flags: (tab to switch mode)"));
    // The body takes the keyboard focus when clicked, so Tab reaches its action.
    body->flags |= kWidgetFocusable;
    // Both pages lie in the same body and one is visible at a time. The fields page starts
    // visible, and ToggleUvPage and the view's OnClose switch between them.
    fieldsPage = new VertLayout(4, 4);
    body->AddChild(fieldsPage, 0.0f, -1);
    uvPage = new VertLayout(4, 4);
    body->AddChild(uvPage, 0.0f, -1);
    uvView = new PolyUvView(uvProgram);
    uvPage->AddChild(uvView, 1.0f, -1);
    uvPage->SetVisible(false);
    uvView->OnEdited = Delegate<void(const EdPoly&)>::FromLambda([this](const EdPoly& q) { ApplyUvEdit(q); });
    uvView->OnClose = Delegate<void()>::FromLambda([this] {
        uvPage->SetVisible(false);
        fieldsPage->SetVisible(true);
        uvView->ClearFocus();
        Invalidate();
    });
    // Creates the edits, combos and check boxes that SetPoly writes to, so it must be done before
    // a polygon is shown.
    BuildFieldsPage();

    Action tab;
    tab.name = String::StringFromCStr("PolyPanel.SwitchPage");
    tab.shortcut = String::StringFromCStr("Tab");
    tab.OnTrigger = Delegate<void()>::FromLambda([this] { ToggleUvPage(); });
    body->AddAction(tab);
    // Comes after both pages exist, because the SetSize override lays them out.
    SetSize(kWidth, kHeight);
    SetVisible(false);
}

PolyPanel::~PolyPanel() {}

// The hidden page is laid out as well, so switching pages needs no new layout.
void PolyPanel::SetSize(int32_t w, int32_t h)
{
    Dialog::SetSize(w, h);
    LayoutDialogBody(this, fieldsPage);
    LayoutDialogBody(this, uvPage);
}

// Returns the button so that the caller can attach its OnClick; a null tooltip means none.
Button* PolyPanel::AddButton(Widget* row, const char* text, float weight, const char* tooltip)
{
    Button* button = new Button();
    button->SetText(text);
    if (tooltip)
        button->SetTooltipText(tooltip);
    row->AddChild(button, weight, -1);
    return button;
}

Edit* PolyPanel::AddEdit(Widget* row, float weight, void (PolyPanel::*onEnter)(Edit*))
{
    Edit* edit = new Edit();
    // Values apply on Enter only, not when the field loses the focus.
    edit->SetCommitOnFocusLoss(false);
    edit->OnAccept.BindMethod(this, onEnter);
    row->AddChild(edit, weight, -1);
    return edit;
}

static HorzLayout* AddRow(VertLayout* page)
{
    HorzLayout* row = new HorzLayout(4, 4);
    page->AddChild(row, -24.0f, -1);
    return row;
}

static Widget* AddSpacer(Widget* row, float weight)
{
    return row->AddChild(MakeBrowserSpacer(), weight, -1);
}

void PolyPanel::BuildFieldsPage()
{
    HorzLayout* row = AddRow(fieldsPage);
    row->AddChild(MakeBrowserLabel("Material:"), 1.0f, -1);
    materialEdit = AddEdit(row, 4.0f, &PolyPanel::OnMaterialEnter);
    AddButton(row, "sel", -30.0f, "select as active material")->OnClick =
        Delegate<void(Button*)>::FromLambda([this](Button*) { SelectActiveMaterial(); });
    AddButton(row, "edit", -32.0f, "edit material")->OnClick =
        Delegate<void(Button*)>::FromLambda([this](Button*) { EditMaterial(); });
    AddSpacer(row, 0.25f);
    Label* itemLabel = MakeBrowserLabel("Item:");
    itemLabel->SetTooltipText("custom item name for matching item (shift-I) selection");
    row->AddChild(itemLabel, 0.25f, -1);
    itemEdit = AddEdit(row, 1.0f, &PolyPanel::OnItemEnter);

    AddMappingRows(fieldsPage);

    row = AddRow(fieldsPage);
    AddFieldCombo(row, kLightmapQuality, 1.3f);
    AddFieldCombo(row, kPatchSubdiv, 1.3f);
    AddFieldCombo(row, kOversample, 1.3f);
    // The index is captured by value, so that every button keeps its own preset after the loop has
    // moved on.
    for (int32_t p = 0; p < kPresetCount; p++) {
        presetButtons[p] = AddButton(row, kPresets[p].label, 0.9f, nullptr);
        presetButtons[p]->OnClick = Delegate<void(Button*)>::FromLambda([this, p](Button*) { ApplyPreset(p); });
    }
    AddSpacer(row, 0.25f);

    AddFlagColumns(fieldsPage);
    AddSpacer(fieldsPage, -24.0f);
    // These need the edits made by AddMappingRows, and fill them from the still unset polygon and
    // the default steps.
    UpdateUFields();
    UpdateVFields();
    rotationEdit->SetText(String::Printf("%f", double(rotationStep)));
}

// Axis 0 is U and axis 1 is V throughout: in the edit arrays, the handler tables and the arguments
// of ScaleAxis and PanAxis. The tables of member pointers let one loop build both rows.
void PolyPanel::AddMappingRows(VertLayout* page)
{
    void (PolyPanel::*const scaleEnter[2])(Edit*) = {&PolyPanel::OnScaleUEnter, &PolyPanel::OnScaleVEnter};
    void (PolyPanel::*const panEnter[2])(Edit*) = {&PolyPanel::OnPanUEnter, &PolyPanel::OnPanVEnter};
    const char* const scaleLabels[2] = {"U scale:", "V scale:"};
    const char* const panLabels[2] = {"U pan:", "V pan:"};
    for (int32_t axis = 0; axis < 2; axis++) {
        HorzLayout* row = AddRow(page);
        row->AddChild(MakeBrowserLabel(scaleLabels[axis]), 1.0f, -1);
        scaleEdits[axis] = AddEdit(row, 2.0f, scaleEnter[axis]);
        AddButton(row, "x2", 1.0f, nullptr)->OnClick =
            Delegate<void(Button*)>::FromLambda([this, axis](Button*) { ScaleAxis(axis, 2.0f); });
        AddButton(row, "x1/2", 1.0f, nullptr)->OnClick =
            Delegate<void(Button*)>::FromLambda([this, axis](Button*) { ScaleAxis(axis, 0.5f); });
    }
    for (int32_t axis = 0; axis < 2; axis++) {
        HorzLayout* row = AddRow(page);
        row->AddChild(MakeBrowserLabel(panLabels[axis]), 1.0f, -1);
        panEdits[axis] = AddEdit(row, 2.0f, panEnter[axis]);
        AddButton(row, "+", 1.0f, nullptr)->OnClick =
            Delegate<void(Button*)>::FromLambda([this, axis](Button*) { PanAxis(axis, 1.0f); });
        AddButton(row, "-", 1.0f, nullptr)->OnClick =
            Delegate<void(Button*)>::FromLambda([this, axis](Button*) { PanAxis(axis, -1.0f); });
    }
    HorzLayout* row = AddRow(page);
    row->AddChild(MakeBrowserLabel("UV rot:"), 1.0f, -1);
    rotationEdit = AddEdit(row, 2.0f, &PolyPanel::OnRotationEnter);
    AddButton(row, "+", 1.0f, nullptr)->OnClick = Delegate<void(Button*)>::FromLambda([this](Button*) { Rotate(1.0f); });
    AddButton(row, "-", 1.0f, nullptr)->OnClick = Delegate<void(Button*)>::FromLambda([this](Button*) { Rotate(-1.0f); });

    row = AddRow(page);
    const char* const axisLabels[4] = {"Auto", "X", "Y", "Z"};
    // The button's number is the axis mode itself, from 0 for Auto to 3 for Z, and ResetAxes
    // passes it on as the operation's argument. The labels must therefore stay in this order.
    for (int32_t mode = 0; mode < 4; mode++) {
        axisButtons[mode] = AddButton(row, axisLabels[mode], mode == 0 ? 0.3f : 0.25f, nullptr);
        axisButtons[mode]->OnClick =
            Delegate<void(Button*)>::FromLambda([this, mode](Button*) { SetAxisMode(mode); });
    }
    axisButtons[0]->SetChecked(true);
    AddButton(row, "Reset", 0.5f, "reset UV axes\nshift-click to reset preserving aspect ratio\nof the texture")
        ->OnClick = Delegate<void(Button*)>::FromLambda(
        [this](Button* b) { ResetAxes((b->GetModifierKeys() & kModifierShift) != 0); });
    AddButton(row, "Fit", 0.5f, nullptr)->OnClick = Delegate<void(Button*)>::FromLambda([this](Button*) { Fit(false); });
    AddButton(row, "Fit natural", 0.5f, nullptr)->OnClick =
        Delegate<void(Button*)>::FromLambda([this](Button*) { Fit(true); });
    // A flip is a scale by -1, which turns the axis round and keeps its length.
    AddButton(row, "Flip u", 0.5f, nullptr)->OnClick =
        Delegate<void(Button*)>::FromLambda([this](Button*) { ScaleAxis(0, -1.0f); });
    AddButton(row, "Flip v", 0.5f, nullptr)->OnClick =
        Delegate<void(Button*)>::FromLambda([this](Button*) { ScaleAxis(1, -1.0f); });
    AddButton(row, "Swap u<=>v", 0.5f, "swap UV axes\nshift-click to swap preserving original scale\nof the axes")
        ->OnClick = Delegate<void(Button*)>::FromLambda(
        [this](Button* b) { SwapAxes((b->GetModifierKeys() & kModifierShift) != 0); });

    row = AddRow(page);
    row->AddChild(MakeBrowserLabel("Fit U repeat:"), 1.0f, -1);
    // These edits have no accept handler; Fit reads their text when one of its buttons is clicked.
    fitEdits[0] = new Edit();
    row->AddChild(fitEdits[0], 1.0f, -1);
    row->AddChild(MakeBrowserLabel("Fit V repeat:"), 1.0f, -1);
    fitEdits[1] = new Edit();
    row->AddChild(fitEdits[1], 1.0f, -1);
    for (Edit* edit : fitEdits)
        edit->SetText(String::StringFromCStr("1"));
    AddSpacer(row, 1.0f);
}

// The label takes its text's width (weight 0): a share of the row left
// "Oversample:" wider than its place, drawn under the combo beside it.
void PolyPanel::AddFieldCombo(Widget* row, int32_t field, float comboWeight)
{
    const PolyFieldRow& info = kFields[field];
    row->AddChild(MakeBrowserLabel(info.label), 0.0f, -1);
    ComboBox* combo = new ComboBox();
    for (int32_t i = 0; i < info.itemCount; i++)
        combo->AddItem(info.items[i], "", "", i);
    // The default is selected before OnSelect is attached, so that building the panel can't write
    // a field to the map.
    combo->SelectItem(info.defaultIndex, true);
    combo->OnSelect = Delegate<void(ListBox*, int32_t)>::FromLambda(
        [this, field](ListBox*, int32_t index) { OnFieldSelected(field, index); });
    row->AddChild(combo, comboWeight, -1);
    fieldCombos[field] = combo;
}

// A label-and-combo row of a flag column.
void PolyPanel::AddFieldRow(VertLayout* column, int32_t field)
{
    HorzLayout* row = new HorzLayout(2, 0);
    column->AddChild(row, -22.0f, -1);
    AddFieldCombo(row, field, 1.0f);
}

void PolyPanel::AddFlagColumns(VertLayout* page)
{
    HorzLayout* columns = new HorzLayout(4, 16);
    page->AddChild(columns, 1.0f, -1);
    const float weights[4] = {0.5f, 1.0f, 1.0f, 0.5f};
    VertLayout* column[4];
    for (int32_t c = 0; c < 4; c++) {
        column[c] = new VertLayout(2, 0);
        columns->AddChild(column[c], weights[c], -1);
    }
    for (int32_t i = 0; i < kFlagCount; i++) {
        CheckBox* box = new CheckBox();
        box->SetText(kFlags[i].label);
        // The flag's bit travels with the box, so OnFlagBoxChanged and RefreshFlagBoxes get it
        // back without searching the table.
        box->SetUserValue(int64_t(kFlags[i].bit));
        // Structural is shown but can't be toggled by hand.
        if (kFlags[i].bit == EdPoly::Structural)
            box->SetFlags(kWidgetDisabled);
        box->OnChange.BindMethod(this, &PolyPanel::OnFlagBoxChanged);
        // The table counts columns from 1, the array from 0, so a column value outside 1 to 4
        // would index past it.
        column[kFlags[i].column - 1]->AddChild(box, -22.0f, -1);
        flagBoxes.Add(box);
    }
    // With the three combos of BuildFieldsPage these four give every field its combo. SetPoly goes
    // through all fields and would meet a null pointer if one were left out.
    AddFieldRow(column[1], kMaxSmoothingAngle);
    AddFieldRow(column[2], kZoneportalDamping);
    AddFieldRow(column[2], kLightmapSplitGroup);
    AddFieldRow(column[2], kSmoothingGroup);
}

// Showing the reference polygon ---------------------------------------------------------------

EdMap* PolyPanel::Map() const
{
    return map ? map->Get() : nullptr;
}

// Takes a copy of the polygon as the reference whose values the controls show. Later operations
// change this copy and the map's polygons separately, so both have to be given the same operation.
void PolyPanel::SetPoly(const EdPoly& p, bool keepFlags)
{
    // Saved before Assign overwrites them, so that keepFlags can put them back.
    const uint64_t keptFlags = poly.flags;
    poly.Assign(p);
    if (keepFlags)
        poly.flags = keptFlags;
    String name;
    EdMap* current = Map();
    if (current && poly.materialIndex >= 0 && poly.materialIndex < current->materials.Count())
        name = current->materials.ValueAt(poly.materialIndex).name;
    UpdatePreview(false);
    materialEdit->SetText(name);
    itemEdit->SetText(poly.item.IsNull() ? String() : poly.item.ToString());
    UpdateUFields();
    UpdateVFields();
    // The kept flags are the ones the boxes and combos already show, so they need no update.
    if (keepFlags)
        return;
    for (int32_t field = 0; field < kFieldCount; field++)
        SelectFieldQuietly(field, kFields[field].Decode(poly.flags));
    RefreshFlagBoxes(~uint64_t(0));
}

// Loading a combo must not write its value back to the map: its handler is
// detached while the item is selected.
void PolyPanel::SelectFieldQuietly(int32_t field, int32_t index)
{
    ComboBox* combo = fieldCombos[field];
    Delegate<void(ListBox*, int32_t)> handler = combo->OnSelect;
    combo->OnSelect.Reset();
    combo->SelectItem(index, false);
    combo->OnSelect = handler;
}

// Changes the reference polygon and the controls but, unlike OnMaterialEnter, does not apply the
// material to the map's polygons.
void PolyPanel::SetMaterial(const String& name)
{
    if (EdMap* current = Map())
        poly.materialIndex = current->FindOrAddMaterial(name);
    materialEdit->SetText(name);
    UpdatePreview(true);
}

// Goes from the material index to the material, its editor texture and the device texture. A gap
// anywhere in that chain gives a null texture, and the view still gets the polygon.
void PolyPanel::UpdatePreview(bool keepView)
{
    RenderTexture* texture = nullptr;
    EdMap* current = Map();
    if (current && materialCache && poly.materialIndex >= 0 && poly.materialIndex < current->materials.Count()) {
        Engine::Material* material = materialCache->FindMaterial(current->materials.ValueAt(poly.materialIndex).name);
        Engine::MatTexture* matTexture =
            material && !material->editorTexture.IsEmpty() ? materialCache->textures.Find(material->editorTexture)
                                                            : nullptr;
        texture = matTexture ? matTexture->deviceTexture.Get() : nullptr;
    }
    uvView->SetPoly(&poly, texture, keepView);
}

// The scale field shows the length of the texture axis, whereas the pan field shows the step that
// + and - use, not the current offset.
void PolyPanel::UpdateUFields()
{
    scaleEdits[0]->SetText(String::Printf("%f", double(poly.texU.Length())));
    panEdits[0]->SetText(String::Printf("%f", double(uPanStep)));
}

void PolyPanel::UpdateVFields()
{
    scaleEdits[1]->SetText(String::Printf("%f", double(poly.texV.Length())));
    panEdits[1]->SetText(String::Printf("%f", double(vPanStep)));
}

// Only boxes whose bit is in the mask are updated; ApplyPreset passes its own mask, SetPoly passes
// all bits.
void PolyPanel::RefreshFlagBoxes(uint64_t mask)
{
    for (CheckBox* box : flagBoxes) {
        const uint64_t bit = uint64_t(box->userValue);
        if (bit & mask)
            box->SetChecked((poly.flags & bit) != 0);
    }
    Invalidate();
}

void PolyPanel::ToggleUvPage()
{
    // Focus is taken from the view first and given back only when its page is about to show, so a
    // hidden view does not keep the keyboard.
    uvView->ClearFocus();
    const bool show = !uvPage->IsVisible();
    uvPage->SetVisible(show);
    fieldsPage->SetVisible(!show);
    if (show)
        uvView->SetFocus();
    Invalidate();
}

// Mapping operations ----------------------------------------------------------------------------

void PolyPanel::Changed()
{
    Invalidate();
    OnChanged();
}

// Applies the operation to the map alone. ApplyUvEdit uses it because it already has the finished
// polygon and assigns that to the reference itself.
void PolyPanel::ApplyMapTexOp(int32_t op, float a)
{
    UpdatePreview(true);
    if (EdMap* current = Map())
        current->ApplyTexOp(op, a, 0.0f);
    Changed();
}

// Applies the operation to the reference polygon and to the map, then shows the new values. The
// arguments are the same for both except for a reset.
void PolyPanel::ApplyTexOp(int32_t op, float a, float b)
{
    float copyB = b;
    if (op == EdPoly::TexOpReset) {
        // The copy takes the aspect the map finds for each polygon's texture.
        copyB = 1.0f;
        EdMap* current = Map();
        // For a reset, b is just a yes or no for the map, while the reference polygon needs the
        // ratio: a 256 x 128 texture gives 2. Without a map or a known size it stays 1.
        if (b != 0.0f && current) {
            const Geom::Vec2 size = current->GetMaterialTextureSize(poly.materialIndex);
            if (size.x != 0.0f && size.y != 0.0f)
                copyB = size.x / size.y;
        }
    }
    poly.ApplyTexOp(op, a, copyB);
    UpdateUFields();
    UpdateVFields();
    UpdatePreview(true);
    if (EdMap* current = Map())
        current->ApplyTexOp(op, a, b);
    Changed();
}

void PolyPanel::ScaleAxis(int32_t axis, float factor)
{
    ApplyTexOp(axis == 0 ? EdPoly::TexOpScaleU : EdPoly::TexOpScaleV, factor, 0.0f);
}

void PolyPanel::PanAxis(int32_t axis, float sign)
{
    // The current axis is needed because the step is in texture coordinates, while the operation
    // takes a multiple of the axis vector.
    const Geom::Vec3& direction = axis == 0 ? poly.texU : poly.texV;
    const float step = axis == 0 ? uPanStep : vPanStep;
    // A planar mapping pans by a coordinate step: the origin moves by
    // step / |axis| along the axis. Per-vertex coordinates move by the step.
    // A zero axis gives no amount; sending an infinite one would wreck the
    // mapping of every selected poly.
    float amount = step;
    if ((poly.flags & EdPoly::UvMatrix) && !poly.IsPatch()) {
        if (direction.LengthSquared() == 0.0f)
            return;
        // With an axis of length 0.5 and a step of 1 the amount is 1 / 0.25 = 4, and 4 times the
        // axis moves the origin by 2 units, which is 1 / 0.5.
        amount = step / direction.LengthSquared();
    }
    ApplyTexOp(axis == 0 ? EdPoly::TexOpPanU : EdPoly::TexOpPanV, sign * amount, 0.0f);
}

void PolyPanel::Rotate(float sign)
{
    ApplyTexOp(EdPoly::TexOpRotate, sign * rotationStep, 0.0f);
}

void PolyPanel::SwapAxes(bool keepLengths)
{
    ApplyTexOp(EdPoly::TexOpSwapUV, keepLengths ? 1.0f : 0.0f, 0.0f);
}

void PolyPanel::ResetAxes(bool keepAspect)
{
    ApplyTexOp(EdPoly::TexOpReset, float(axisMode), keepAspect ? 1.0f : 0.0f);
}

void PolyPanel::Fit(bool natural)
{
    // Each repeat is read separately, so a text that is no number counts as 1 without affecting
    // the other axis.
    float repeat[2] = {1.0f, 1.0f};
    for (int32_t axis = 0; axis < 2; axis++)
        if (!ReadEditNumber(fitEdits[axis]->text, &repeat[axis]))
            repeat[axis] = 1.0f;
    ApplyTexOp(natural ? EdPoly::TexOpFitNatural : EdPoly::TexOpFit, repeat[0], repeat[1]);
}

void PolyPanel::SetAxisMode(int32_t mode)
{
    axisMode = mode;
    for (int32_t k = 0; k < 4; k++)
        axisButtons[k]->SetChecked(k == mode);
    Invalidate();
}

// Sets the axis to the typed scale rather than multiplying it. Zero is refused because an axis
// without length has no direction and no later factor could bring it back.
void PolyPanel::OnScaleUEnter(Edit* edit)
{
    float s = 0.0f;
    if (ReadEditNumber(edit->text, &s) && s != 0.0f)
        ApplyTexOp(EdPoly::TexOpSetScaleU, s, 0.0f);
}

void PolyPanel::OnScaleVEnter(Edit* edit)
{
    float s = 0.0f;
    if (ReadEditNumber(edit->text, &s) && s != 0.0f)
        ApplyTexOp(EdPoly::TexOpSetScaleV, s, 0.0f);
}

// Changes just the step; the mapping moves at the next click on + or -.
void PolyPanel::OnPanUEnter(Edit* edit)
{
    ReadEditNumber(edit->text, &uPanStep);
}

void PolyPanel::OnPanVEnter(Edit* edit)
{
    ReadEditNumber(edit->text, &vPanStep);
}

void PolyPanel::OnRotationEnter(Edit* edit)
{
    ReadEditNumber(edit->text, &rotationStep);
}

// Material, item and flags -----------------------------------------------------------------------

void PolyPanel::OnMaterialEnter(Edit* edit)
{
    if (EdMap* current = Map())
        poly.materialIndex = current->ApplyMaterial(edit->text);
    UpdatePreview(true);
    OnChanged();
}

void PolyPanel::SelectActiveMaterial()
{
    if (materialEdit->text.IsEmpty())
        return;
    // The map's current material is set before the notification, so a handler that asks the map
    // finds the new one.
    if (EdMap* current = Map())
        current->SetCurrentMaterial(materialEdit->text);
    OnSelectActiveMaterial();
    OnChanged();
}

void PolyPanel::EditMaterial()
{
    if (!materialEdit->text.IsEmpty())
        OnEditMaterial(materialEdit->text);
}

void PolyPanel::OnItemEnter(Edit* edit)
{
    Name item;
    item.SetString(edit->text);
    if (EdMap* current = Map())
        current->ApplyItem(item);
    OnChanged();
}

// The map takes a value and a mask: (bit, bit) sets the flag and (0, bit) clears it. The other
// flags, which may differ between the selected polygons, are left alone.
void PolyPanel::OnFlagBoxChanged(CheckBox* box, bool checked)
{
    const uint64_t bit = uint64_t(box->userValue);
    poly.flags = checked ? poly.flags | bit : poly.flags & ~bit;
    if (EdMap* current = Map())
        current->ApplyFlags(checked ? bit : 0, bit);
    Changed();
}

void PolyPanel::OnFieldSelected(int32_t field, int32_t index)
{
    // The mask is essential, since the default item encodes as 0: without it, choosing the default
    // could not clear the bits of the earlier choice.
    if (EdMap* current = Map())
        current->ApplyFlags(kFields[field].Encode(index), kFields[field].Mask());
    Changed();
}

// Updates the reference flags, sends the bits with their mask to the map, then refreshes the boxes
// the mask covers, which read the reference flags and so must come after the change.
void PolyPanel::ApplyPreset(int32_t preset)
{
    const PolyPresetRow& row = kPresets[preset];
    poly.flags = (poly.flags & ~EdPoly::Structural) | row.bits;
    if (EdMap* current = Map())
        current->ApplyFlags(row.bits, row.mask);
    Changed();
    RefreshFlagBoxes(row.mask);
    // The handler stays attached here, unlike in SelectFieldQuietly, so the selection also writes
    // the quality to the map through OnFieldSelected.
    if (preset == kLightHint)
        fieldCombos[kLightmapQuality]->SelectItem(kLightHintQuality, false);
}

// Edits from the UV view ----------------------------------------------------------------------------

// A factor is applied only when it can be computed (a non-zero denominator,
// a finite result) and differs from the value that changes nothing.
static bool Usable(float value, float neutral)
{
    return std::isfinite(value) && value != neutral;
}

// NAN stands for a ratio that does not exist; Usable rejects it, so the operation is left out.
static float Ratio(float numerator, float denominator)
{
    return denominator != 0.0f ? numerator / denominator : NAN;
}

// Compares the polygon edited in the view with the reference and expresses the difference as up to
// four operations, two scales and two pans. These are replayed on the map so that the selected
// polygons follow the drag, and then the reference takes over the edited polygon.
void PolyPanel::ApplyUvEdit(const EdPoly& q)
{
    const EdPoly& r = poly;
    float factors[4];  // su, sv, pu, pv
    if (q.flags & EdPoly::UvMatrix) {
        const Geom::Vec3 shift = q.texOrigin - r.texOrigin;
        factors[0] = Ratio(q.texU.Length(), r.texU.Length());
        factors[1] = Ratio(q.texV.Length(), r.texV.Length());
        // Gives the shift as a multiple of the axis, the unit PanAxis uses. For a shift of (4, 0,
        // 0) and a texU of (0.5, 0, 0) it is 2 / 0.25 = 8, and 8 times the axis is 4 again. The
        // edited axes are used because the scales are applied first.
        factors[2] = Ratio(Geom::Dot(q.texU, shift), q.texU.LengthSquared());
        factors[3] = Ratio(Geom::Dot(q.texV, shift), q.texV.LengthSquared());
    } else {
        // Without the same, non-zero number of vertices the two can't be compared, and the
        // reference also stays as it was.
        if (q.verts.Count() != r.verts.Count() || q.verts.Count() == 0)
            return;
        // a and b become the lowest and highest coordinates before the edit, a2 and b2 those after
        // it.
        Geom::Vec2 a = r.verts[0].uv, b = a, a2 = q.verts[0].uv, b2 = a2;
        for (int32_t i = 1; i < r.verts.Count(); i++) {
            const Geom::Vec2 p = r.verts[i].uv, p2 = q.verts[i].uv;
            a = {std::fmin(a.x, p.x), std::fmin(a.y, p.y)};
            b = {std::fmax(b.x, p.x), std::fmax(b.y, p.y)};
            a2 = {std::fmin(a2.x, p2.x), std::fmin(a2.y, p2.y)};
            b2 = {std::fmax(b2.x, p2.x), std::fmax(b2.y, p2.y)};
        }
        // If u ran from 1 to 3 and now runs from 2 to 6, the scale is 4 / 2 = 2 and the pan below
        // is 2 - 1 * 2 = 0.
        factors[0] = Ratio(b2.x - a2.x, b.x - a.x);
        factors[1] = Ratio(b2.y - a2.y, b.y - a.y);
        // A span that gives no scale leaves the coordinates at their size,
        // so the pan alone carries the move.
        factors[2] = a2.x - a.x * (std::isfinite(factors[0]) ? factors[0] : 1.0f);
        factors[3] = a2.y - a.y * (std::isfinite(factors[1]) ? factors[1] : 1.0f);
    }
    // Scales come before pans, because the pans were worked out for coordinates already scaled; in
    // the other order the scale would enlarge the pan as well.
    const int32_t ops[4] = {EdPoly::TexOpScaleU, EdPoly::TexOpScaleV, EdPoly::TexOpPanU, EdPoly::TexOpPanV};
    const float neutral[4] = {1.0f, 1.0f, 0.0f, 0.0f};
    bool usable[4];
    bool any = false;
    // Stores the answer for each operation and at the same time notes whether there is one at all.
    for (int32_t k = 0; k < 4; k++)
        any |= usable[k] = Usable(factors[k], neutral[k]);
    // One drag is one undo step, however many operations it takes.
    EdMap* current = Map();
    const String label = String::StringFromCStr("Apply tex op");
    // Opened only when something will be applied, so a drag without effect adds no empty group.
    // The closing call tests the same condition, which keeps the two paired.
    if (any && current)
        current->BeginNestedGroup(label);
    for (int32_t k = 0; k < 4; k++)
        if (usable[k])
            ApplyMapTexOp(ops[k], factors[k]);
    if (any && current)
        current->EndNestedGroup();
    // Must wait until the factors are computed: r refers to this same polygon, so an earlier
    // assignment would make every difference vanish.
    poly.Assign(q);
    UpdateUFields();
    UpdateVFields();
    UpdatePreview(true);
}
