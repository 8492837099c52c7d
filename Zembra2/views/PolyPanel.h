// PolyPanel: the floating "Polygon flags" window where the surface of the
// selected polygons is set: material, item name, texture mapping (scale, pan,
// rotation, axis reset, fit, flip, swap), the named bits and bit fields of
// the 64-bit polygon flag word, and three presets. A second page holds the
// UV view (PolyUvView); Tab switches between the pages.
//
// The panel shows one reference polygon (the last one the owner handed to
// SetPoly) and keeps its copy in step with its own edits; every change goes
// to all selected polygons of the current map through the map's undoable
// surface operations, then OnChanged asks the owner to redraw. The map is
// reached through the owner's slot, so the panel always works on the current
// map; without one the panel changes only its copy. Main thread only.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Text/String.h"
#include "Gui/Dialog.h"
#include "editor/edpoly/EdPoly.h"

#include <cstdint>

class Button;
class CheckBox;
class ComboBox;
class EdMap;
class Edit;
class ListBox;
class PolyUvView;
class RenderProgram;
class RenderTexture;
class VertLayout;

namespace Engine {
class MaterialCache;
}

// A named bit of the flag word and the column of its check box (1 to 4).
struct PolyFlagRow {
    const char* label;
    uint64_t bit;
    int32_t column;
};

// A bit field of the flag word edited by a combo box. The stored value is
// (index - defaultIndex) mod 2^bits, so a stored 0 is always the default
// item; reading back adds the default again.
struct PolyFieldRow {
    const char* label;
    int32_t shift;
    int32_t bits;
    int32_t defaultIndex;
    const char* const* items;
    int32_t itemCount;

    uint64_t Mask() const { return ((uint64_t(1) << bits) - 1) << shift; }
    uint64_t Encode(int32_t index) const;
    int32_t Decode(uint64_t flags) const;
};

// A preset button: the bits it sets within its mask.
struct PolyPresetRow {
    const char* label;
    uint64_t bits;
    uint64_t mask;
};

class PolyPanel : public Dialog {
public:
    // Tall enough for the flag columns' eight rows of 22 pixels (and their
    // gaps) below the nine rows of 24 and the closing spacer.
    static constexpr int32_t kWidth = 874, kHeight = 502;
    static constexpr float kPanStep = 0.25f;
    static constexpr float kRotationStep = 15.0f;  // [Units: degrees]
    // The bit-field combos in construction order.
    enum Field : int32_t {
        kLightmapQuality, kPatchSubdiv, kOversample, kMaxSmoothingAngle, kZoneportalDamping, kLightmapSplitGroup,
        kSmoothingGroup, kFieldCount
    };
    enum Preset : int32_t { kZonePortal, kBspHint, kLightHint, kPresetCount };
    // The "25%" item that "Light hint" selects in the lightmap quality combo.
    static constexpr int32_t kLightHintQuality = 4;

    static const PolyFlagRow kFlags[];
    static const int32_t kFlagCount;
    static const PolyFieldRow kFields[kFieldCount];
    static const PolyPresetRow kPresets[kPresetCount];

    // mapSlot: where the owner keeps its current map; the program draws the
    // UV view's texture (the GUI's textured program stands in for null).
    // The panel starts hidden, 874 x 490.
    PolyPanel(const RefPtr<EdMap>* mapSlot, Engine::MaterialCache* cache, RenderProgram* uvProgram);
    ~PolyPanel() override;
    void SetSize(int32_t w, int32_t h) override;

    // Makes a copy of p the reference polygon; keepFlags keeps the copy's
    // flag word and leaves the flag controls as they are.
    void SetPoly(const EdPoly& p, bool keepFlags);
    // A material chosen in the owner's browser becomes the reference's.
    void SetMaterial(const String& name);
    // Hands the reference polygon and its material's texture to the UV view.
    void UpdatePreview(bool keepView);
    void UpdateUFields();
    void UpdateVFields();
    // Check boxes whose bit lies in the mask show the reference's bits.
    void RefreshFlagBoxes(uint64_t mask);
    // Shows or hides the UV page.
    void ToggleUvPage();

    // The controls' operations, public so the owner's shortcuts and the
    // tests reach them as the buttons do.
    void ScaleAxis(int32_t axis, float factor);          // "x2", "x1/2", "Flip u", "Flip v"
    void PanAxis(int32_t axis, float sign);              // pan "+" / "-"
    void Rotate(float sign);                             // rotation "+" / "-"
    void SwapAxes(bool keepLengths);                     // "Swap u<=>v" (Shift: keepLengths)
    void ResetAxes(bool keepAspect);                     // "Reset" (Shift: keepAspect)
    void Fit(bool natural);                              // "Fit" / "Fit natural"
    void SetAxisMode(int32_t mode);                      // "Auto", "X", "Y", "Z"
    void ApplyPreset(int32_t preset);
    void OnFlagBoxChanged(CheckBox* box, bool checked);
    void OnFieldSelected(int32_t field, int32_t index);
    // The UV view reports its edited copy q of the reference.
    void ApplyUvEdit(const EdPoly& q);

    Delegate<void()> OnChanged;
    Delegate<void()> OnSelectActiveMaterial;
    Delegate<void(const String&)> OnEditMaterial;
    VertLayout* fieldsPage;
    VertLayout* uvPage;
    PolyUvView* uvView;
    Edit* materialEdit;
    Edit* itemEdit;
    Edit* scaleEdits[2];   // U, V
    Edit* panEdits[2];     // U, V
    Edit* rotationEdit;
    Button* axisButtons[4];  // Auto, X, Y, Z
    Edit* fitEdits[2];     // U, V repeat
    ComboBox* fieldCombos[kFieldCount];
    Button* presetButtons[kPresetCount];
    EdPoly poly;
    const RefPtr<EdMap>* map;
    float uPanStep, vPanStep;
    float rotationStep;
    Array<CheckBox*> flagBoxes;
    int32_t axisMode;
    Engine::MaterialCache* materialCache;  // not owned

private:
    EdMap* Map() const;
    void BuildFieldsPage();
    void AddMappingRows(VertLayout* page);
    void AddFlagColumns(VertLayout* page);
    void AddFieldCombo(Widget* row, int32_t field, float comboWeight);
    void AddFieldRow(VertLayout* column, int32_t field);
    Button* AddButton(Widget* row, const char* text, float weight, const char* tooltip);
    Edit* AddEdit(Widget* row, float weight, void (PolyPanel::*onEnter)(Edit*));
    void SelectFieldQuietly(int32_t field, int32_t index);
    // Changes the copy as the map will change each selected polygon, then
    // the common ending: preview, the map operation, redraw, OnChanged.
    void ApplyTexOp(int32_t op, float a, float b);
    void ApplyMapTexOp(int32_t op, float a);
    void OnMaterialEnter(Edit* edit);
    void OnItemEnter(Edit* edit);
    void OnScaleUEnter(Edit* edit);
    void OnScaleVEnter(Edit* edit);
    void OnPanUEnter(Edit* edit);
    void OnPanVEnter(Edit* edit);
    void OnRotationEnter(Edit* edit);
    void SelectActiveMaterial();
    void EditMaterial();
    void Changed();
};

// The number in an edit's text; false (value untouched) when it does not parse.
bool ReadEditNumber(const String& text, float* value);
