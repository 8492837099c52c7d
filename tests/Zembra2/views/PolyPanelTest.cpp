// The polygon surface panel and its UV view without OpenGL, on a map with
// four selected polys: two with planar mappings ("UV matrix", one with a U
// axis of length 2), one with per-vertex coordinates and a patch. A small
// model of the scale and pan operations on each poly's origin, axes and
// coordinates is the oracle for what the map holds after a control; the
// map's undo labels say how many steps each control made.
#include "Gui/BoxLayout.h"
#include "Gui/Button.h"
#include "Gui/CheckBox.h"
#include "Gui/ComboBox.h"
#include "Gui/Edit.h"
#include "Gui/GuiContext.h"
#include "Gui/ListBox.h"
#include "Platform/GameApplication.h"
#include "Render/CommandBuffer.h"
#include "Render/TextureFormat.h"
#include "Zembra2/views/PolyPanel.h"
#include "Zembra2/views/PolyUvView.h"
#include "engine/resources/Material.h"
#include "engine/resources/MaterialCache.h"
#include "tests/Gui/GuiHarness.h"
#include "tests/editor/map/EdMapFixture.h"
#include "tests/Zembra2/views/PolySurfaceFixtures.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int32_t kKeyControl = 2, kKeyTab = 9, kKeyEnter = 13, kKeyEscape = 27, kKeyG = 71;

// What the model keeps of a poly: origin, axes, and every vertex and
// tessellation vertex with its coordinate.
struct ModelPoly {
    Geom::Vec3 o, u, v;
    bool planar;
    std::vector<Geom::Vec3> pos;
    std::vector<Geom::Vec2> uv;
};

ModelPoly Snapshot(const EdPoly& poly)
{
    ModelPoly m{poly.texOrigin, poly.texU, poly.texV, (poly.flags & EdPoly::UvMatrix) != 0, {}, {}};
    for (const EdPolyVertex& v : poly.verts) {
        m.pos.push_back(v.pos);
        m.uv.push_back(v.uv);
    }
    for (const EdPolyVertex& v : poly.tessVerts) {
        m.pos.push_back(v.pos);
        m.uv.push_back(v.uv);
    }
    return m;
}

float Dot3(const Geom::Vec3& a, const Geom::Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Scale U or V (0, 1) by a, or pan U or V (5, 6) by a: a planar mapping
// changes its axis or origin and its coordinates follow from them; stored
// coordinates are scaled or shifted directly.
void ModelOp(ModelPoly& m, int op, float a)
{
    const int axis = op == 0 || op == 5 ? 0 : 1;
    Geom::Vec3& direction = axis == 0 ? m.u : m.v;
    if (op == 0 || op == 1)
        direction = direction * a;
    else
        m.o = m.o + direction * a;
    for (size_t i = 0; i < m.uv.size(); i++) {
        float& c = axis == 0 ? m.uv[i].x : m.uv[i].y;
        if (m.planar)
            c = Dot3(m.pos[i] - m.o, direction);
        else
            c = op <= 1 ? c * a : c + a;
    }
}

::testing::AssertionResult Matches(const ModelPoly& m, const EdPoly& poly)
{
    const ModelPoly got = Snapshot(poly);
    auto near3 = [](const Geom::Vec3& a, const Geom::Vec3& b) {
        return std::fabs(a.x - b.x) < 1e-5f && std::fabs(a.y - b.y) < 1e-5f && std::fabs(a.z - b.z) < 1e-5f;
    };
    if (!near3(m.o, got.o) || !near3(m.u, got.u) || !near3(m.v, got.v))
        return ::testing::AssertionFailure() << "mapping differs: origin " << got.o.x << "," << got.o.y << " want "
                                             << m.o.x << "," << m.o.y << "; u " << got.u.x << "," << got.u.y
                                             << " want " << m.u.x << "," << m.u.y;
    for (size_t i = 0; i < m.uv.size(); i++)
        if (std::fabs(m.uv[i].x - got.uv[i].x) > 1e-4f || std::fabs(m.uv[i].y - got.uv[i].y) > 1e-4f)
            return ::testing::AssertionFailure() << "coordinate " << i << " is " << got.uv[i].x << "," << got.uv[i].y
                                                 << " want " << m.uv[i].x << "," << m.uv[i].y;
    return ::testing::AssertionSuccess();
}

EdPoly Patch()
{
    EdPoly poly = MakePatch(3, 3, [](int32_t r, int32_t c) { return Geom::Vec3{30.0f + 2.0f * c, 2.0f * r, c == 1 ? 1.5f : 0.0f}; });
    for (int32_t i = 0; i < poly.verts.Count(); i++)
        poly.verts[i].uv = {float(i % 3) * 0.5f, float(i / 3) * 0.5f};
    for (int32_t i = 0; i < poly.tessVerts.Count(); i++)
        poly.tessVerts[i].uv = {float(i % poly.tessWidth) * 0.25f, float(i / poly.tessWidth) * 0.25f};
    return poly;
}

// Keeps the key presses that reach the application's event handler.
class KeyRecordingApplication : public GameApplication {
public:
    bool HandleEvent(InputEvent* event) override
    {
        if (event->type == kInputKeyboard && event->keyKind == kKeyPress && event->keyDown)
            keys.push_back(event->key);
        return GameApplication::HandleEvent(event);
    }
    std::vector<int32_t> keys;
};

class PolyPanelTest : public EdMapTest {
protected:
    void SetUp() override
    {
        EdMapTest::SetUp();
        recordingApp = new KeyRecordingApplication();
        app = recordingApp;
        cb = new CommandBuffer();
        cb->SetDevice(&device, false);
        gui = new GuiContext(false);
        gui->Init(cb.Get(), nullptr, &audio);
        gui->softwareCursor = false;
        gui->SetSize(1000, 600);
        panel = new PolyPanel(&map, &cache, nullptr);
        gui->GetRoot()->AddChild(panel, 0.0f, -1);
        panel->SetVisible(true);
        panel->OnChanged = Delegate<void()>::FromLambda([this] { changes++; });
        map->editBegins = Delegate<void(String)>::FromLambda([this](String label) { labels.push_back(label.CStr()); });

        AddAndSelect({PanelPlanarSquare(0, {2, 0, 0}, {0, -1, 0}, {0.5f, 0, 0}),
                      PanelPlanarSquare(10, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}),
                      PanelPerVertexSquare(20), Patch()});
        labels.clear();
        panel->SetPoly(map->Poly(0, 0), false);
    }
    void TearDown() override
    {
        gui = nullptr;
        app->DrainMainThreadQueue();
        cb = nullptr;
        app = nullptr;
        EdMapTest::TearDown();
    }

    std::vector<ModelPoly> Models() const
    {
        std::vector<ModelPoly> out;
        for (int32_t p = 0; p < map->Brush(0).polys.Count(); p++)
            out.push_back(Snapshot(map->Poly(0, p)));
        return out;
    }
    void ExpectModels(const std::vector<ModelPoly>& models)
    {
        for (int32_t p = 0; p < int32_t(models.size()); p++)
            EXPECT_TRUE(Matches(models[p], map->Poly(0, p))) << "poly " << p;
    }
    void Send(const InputEvent& event) { gui->HandleInput(event); }
    void Key(int32_t key)
    {
        app->OnKey(key, true);
        Send(KeyEvent(key, true));
        app->OnKey(key, false);
        Send(KeyEvent(key, false));
    }
    void Enter(Edit* edit, const char* text)
    {
        edit->SetText(String::StringFromCStr(text));
        edit->SetFocus();
        Send(CharEvent(kKeyEnter));
    }
    // The UV page shown and the mouse over the point's marker.
    void ShowUvPage()
    {
        if (!panel->uvPage->IsVisible())
            panel->ToggleUvPage();
        panel->uvView->UpdateTransform();
    }
    void MouseToPoint(int32_t index, int32_t dx = 0, int32_t dy = 0)
    {
        const Geom::Vec2 p = panel->uvView->UvToScreen(panel->uvView->Point(index).uv);
        Send(MousePosition(RoundGui(p.x) + dx, RoundGui(p.y) + dy));
    }
    int32_t Position() const { return map->GetState()->position; }
    // The release made exactly one undo step, and undoing it gives back the
    // polys as they were.
    void ExpectOneUndoStep(int32_t position, const std::vector<ModelPoly>& before)
    {
        EXPECT_EQ(Position(), position + 1);
        EXPECT_STREQ(map->GetUndoName().CStr(), "Apply tex op");
        ASSERT_TRUE(map->Undo());
        ExpectModels(before);
        ASSERT_TRUE(map->Redo());
    }
    std::string ComboText(int32_t field) { return panel->fieldCombos[field]->edit->text.CStr(); }

    RefPtr<GameApplication> app;
    KeyRecordingApplication* recordingApp = nullptr;  // held by app
    GuiTestDevice device;
    RefPtr<CommandBuffer> cb;
    RecordingAudio audio;
    RefPtr<GuiContext> gui;
    Engine::MaterialCache cache;
    PolyPanel* panel = nullptr;  // held by the root
    std::vector<std::string> labels;
    int changes = 0;
};

} // namespace

TEST_F(PolyPanelTest, WindowShape)
{
    RefPtr<PolyPanel> fresh(new PolyPanel(&map, &cache, nullptr));
    EXPECT_FALSE(fresh->IsVisible());
    EXPECT_EQ(fresh->rect.width, 874);
    EXPECT_EQ(fresh->rect.height, 502);
    EXPECT_STREQ(panel->titleBar->title.CStr(), "Polygon flags: (tab to switch mode)");
    EXPECT_EQ(panel->rect.width, 874);
    EXPECT_EQ(panel->rect.height, 502);
    EXPECT_FALSE(panel->uvPage->IsVisible());
    ASSERT_EQ(panel->flagBoxes.Count(), 28);
    for (CheckBox* box : panel->flagBoxes)
        EXPECT_EQ((box->flags & kWidgetDisabled) != 0, uint64_t(box->userValue) == EdPoly::Structural)
            << box->text.CStr();
    EXPECT_STREQ(panel->panEdits[0]->text.CStr(), "0.250000");
    EXPECT_STREQ(panel->rotationEdit->text.CStr(), "15.000000");
    EXPECT_STREQ(panel->scaleEdits[0]->text.CStr(), "2.000000");
    EXPECT_TRUE(panel->axisButtons[0]->IsChecked());
}

// Every combo item's stored bits: selecting it writes them to every selected
// poly in one "Apply flags" step, and loading a poly with those bits shows
// the item again without writing anything.
TEST_F(PolyPanelTest, ComboItemsStoreTheirEncodedBits)
{
    struct Case {
        int32_t field;
        int shift;
        std::vector<uint64_t> stored;  // by item index
    };
    const std::vector<Case> cases = {
        {PolyPanel::kLightmapQuality, 6, {8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7}},
        {PolyPanel::kPatchSubdiv, 14, {2, 3, 0, 1}},
        {PolyPanel::kOversample, 20, {0, 1, 2, 3}},
        {PolyPanel::kMaxSmoothingAngle, 22, {4, 5, 6, 7, 0, 1, 2, 3}},
        {PolyPanel::kZoneportalDamping, 32, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {PolyPanel::kLightmapSplitGroup, 36, {0, 1, 2, 3, 4, 5, 6, 7}},
        {PolyPanel::kSmoothingGroup, 61, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        ComboBox* combo = panel->fieldCombos[c.field];
        ASSERT_EQ(combo->GetItemCount(), int32_t(c.stored.size()));
        const uint64_t mask = PolyPanel::kFields[c.field].Mask();
        for (int32_t i = 0; i < combo->GetItemCount(); i++) {
            labels.clear();
            combo->SelectItem(i, false);
            EXPECT_EQ(labels, std::vector<std::string>({"Apply flags"}));
            for (int32_t p = 0; p < 4; p++)
                EXPECT_EQ(map->Poly(0, p).flags & mask, c.stored[i] << c.shift) << c.field << " item " << i;

            EdPoly loaded = map->Poly(0, 1);
            combo->SelectItem(int32_t(c.stored.size()) - 1 - i, true);
            labels.clear();
            panel->SetPoly(loaded, false);
            EXPECT_EQ(combo->list->GetSelected(), i);
            EXPECT_EQ(std::string(combo->edit->text.CStr()), combo->list->GetItemText(i).CStr());
            EXPECT_TRUE(labels.empty());
        }
    }
    EXPECT_EQ(ComboText(PolyPanel::kSmoothingGroup), "7");
}

TEST_F(PolyPanelTest, NamedQualitiesAndALoadedSmoothingGroup)
{
    ComboBox* quality = panel->fieldCombos[PolyPanel::kLightmapQuality];
    quality->SelectItem(quality->FindItem(String::StringFromCStr("100%")), false);
    EXPECT_EQ((map->Poly(0, 0).flags >> 6) & 15, 0u);
    quality->SelectItem(quality->FindItem(String::StringFromCStr("6.25% (very low)")), false);
    EXPECT_EQ((map->Poly(0, 0).flags >> 6) & 15, 8u);

    EdPoly grouped = map->Poly(0, 2);
    grouped.flags = (grouped.flags & ~EdPoly::SmoothingGroup) | (uint64_t(5) << 61);
    const int32_t position = map->GetState()->position;
    labels.clear();
    panel->SetPoly(grouped, false);
    EXPECT_EQ(ComboText(PolyPanel::kSmoothingGroup), "5");
    EXPECT_EQ(map->GetState()->position, position);
    EXPECT_TRUE(labels.empty());
    EXPECT_EQ(map->Poly(0, 2).flags & EdPoly::SmoothingGroup, 0u);
}

// U pan with a U axis of length 2: the reference's origin moves 0.125 along
// u and the map is asked for 0.0625; a reference without "UV matrix" sends
// the step itself. Every selected poly changes as the model says.
TEST_F(PolyPanelTest, PanSendsTheStepOverTheSquaredAxisLength)
{
    const Geom::Vec3 before = panel->poly.texOrigin;
    std::vector<ModelPoly> models = Models();
    panel->PanAxis(0, 1.0f);
    EXPECT_NEAR((panel->poly.texOrigin - before).Length(), 0.125f, 1e-6f);
    for (ModelPoly& m : models)
        ModelOp(m, 5, 0.0625f);
    ExpectModels(models);
    EXPECT_EQ(labels, std::vector<std::string>({"Apply tex op"}));

    panel->SetPoly(map->Poly(0, 2), false);
    labels.clear();
    models = Models();
    panel->PanAxis(1, -1.0f);
    for (ModelPoly& m : models)
        ModelOp(m, 6, -0.25f);
    ExpectModels(models);
    EXPECT_EQ(labels, std::vector<std::string>({"Apply tex op"}));
    EXPECT_EQ(changes, 2);
}

TEST_F(PolyPanelTest, ScaleControlsScaleEverySelectedPoly)
{
    struct Case {
        const char* what;
        std::function<void()> run;
        int op;
        float a;
    };
    const std::vector<Case> cases = {
        {"U x2", [this] { panel->ScaleAxis(0, 2.0f); }, 0, 2.0f},
        {"V x1/2", [this] { panel->ScaleAxis(1, 0.5f); }, 1, 0.5f},
        {"Flip u", [this] { panel->ScaleAxis(0, -1.0f); }, 0, -1.0f},
        {"Flip v", [this] { panel->ScaleAxis(1, -1.0f); }, 1, -1.0f},
    };
    for (const Case& c : cases) {
        std::vector<ModelPoly> models = Models();
        const Geom::Vec3 u = panel->poly.texU, v = panel->poly.texV;
        labels.clear();
        c.run();
        for (ModelPoly& m : models)
            ModelOp(m, c.op, c.a);
        ExpectModels(models);
        const Geom::Vec3 want = (c.op == 0 ? u : v) * c.a;
        const Geom::Vec3 got = c.op == 0 ? panel->poly.texU : panel->poly.texV;
        EXPECT_NEAR((got - want).Length(), 0.0f, 1e-6f) << c.what;
        EXPECT_EQ(labels, std::vector<std::string>({"Apply tex op"})) << c.what;
    }
    EXPECT_STREQ(panel->scaleEdits[0]->text.CStr(), "4.000000");
}

// The other mapping controls send their op numbers and arguments: the map's
// polys equal copies given EdPoly::ApplyTexOp with the expected arguments.
TEST_F(PolyPanelTest, MappingControlsSendTheirOps)
{
    struct Case {
        const char* what;
        std::function<void()> run;
        int op;
        float a, b;
    };
    const std::vector<Case> cases = {
        {"U scale Enter", [this] { Enter(panel->scaleEdits[0], "3"); }, 2, 3.0f, 0.0f},
        {"V scale Enter", [this] { Enter(panel->scaleEdits[1], "0.5"); }, 3, 0.5f, 0.0f},
        {"rotate +", [this] { panel->Rotate(1.0f); }, 8, 15.0f, 0.0f},
        {"rotate - by 30", [this] { Enter(panel->rotationEdit, "30"); panel->Rotate(-1.0f); }, 8, -30.0f, 0.0f},
        {"swap", [this] { panel->SwapAxes(false); }, 7, 0.0f, 0.0f},
        {"swap keeping lengths", [this] { panel->SwapAxes(true); }, 7, 1.0f, 0.0f},
        {"reset on Y", [this] { panel->SetAxisMode(2); panel->ResetAxes(false); }, 9, 2.0f, 0.0f},
        {"fit 2 x 3", [this] { Enter(panel->fitEdits[0], "2"); Enter(panel->fitEdits[1], "3"); panel->Fit(false); }, 10, 2.0f, 3.0f},
        {"fit natural, bad repeat", [this] { Enter(panel->fitEdits[0], "x"); panel->Fit(true); }, 11, 1.0f, 3.0f},
    };
    for (const Case& c : cases) {
        std::vector<EdPoly> want;
        for (int32_t p = 0; p < 4; p++) {
            want.push_back(map->Poly(0, p));
            want.back().ApplyTexOp(c.op, c.a, c.b);
        }
        labels.clear();
        c.run();
        for (int32_t p = 0; p < 4; p++)
            EXPECT_TRUE(SamePoly(map->Poly(0, p), want[p])) << c.what << " poly " << p;
        EXPECT_EQ(labels, std::vector<std::string>({"Apply tex op"})) << c.what;
    }
    EXPECT_TRUE(panel->axisButtons[2]->IsChecked());
    EXPECT_FALSE(panel->axisButtons[0]->IsChecked());
}

TEST_F(PolyPanelTest, UnparsableOrZeroValuesChangeNothing)
{
    const int32_t position = map->GetState()->position;
    for (const char* text : {"abc", "0", "", "-"}) {
        Enter(panel->scaleEdits[0], text);
        Enter(panel->panEdits[0], text);
        Enter(panel->rotationEdit, text);
    }
    EXPECT_EQ(map->GetState()->position, position);
    EXPECT_TRUE(labels.empty());
    EXPECT_EQ(panel->rotationStep, 0.0f) << "0 is a valid rotation step";
    EXPECT_EQ(panel->uPanStep, 0.0f);
    Enter(panel->panEdits[0], "0.5");
    EXPECT_EQ(panel->uPanStep, 0.5f);
}

TEST_F(PolyPanelTest, MaterialItemAndTheirButtons)
{
    int selects = 0;
    std::vector<std::string> edits;
    panel->OnSelectActiveMaterial = Delegate<void()>::FromLambda([&selects] { selects++; });
    panel->OnEditMaterial = Delegate<void(const String&)>::FromLambda([&edits](const String& n) { edits.push_back(n.CStr()); });

    Enter(panel->materialEdit, "rock/wall");
    const int32_t index = map->FindOrAddMaterial(String::StringFromCStr("rock/wall"));
    for (int32_t p = 0; p < 4; p++)
        EXPECT_EQ(map->Poly(0, p).materialIndex, index);
    EXPECT_EQ(panel->poly.materialIndex, index);
    Enter(panel->itemEdit, "crate");
    for (int32_t p = 0; p < 4; p++)
        EXPECT_STREQ(map->Poly(0, p).item.ToString().CStr(), "crate");
    EXPECT_EQ(labels, std::vector<std::string>({"Apply material", "Apply item"}));

    Button* sel = nullptr;
    Button* edit = nullptr;
    Widget* row = panel->materialEdit->GetParent();
    for (int32_t i = 0; i < row->GetChildCount(); i++) {
        Button* b = dynamic_cast<Button*>(row->GetChild(i));
        if (b && std::string(b->text.CStr()) == "sel")
            sel = b;
        if (b && std::string(b->text.CStr()) == "edit")
            edit = b;
    }
    ASSERT_TRUE(sel && edit);
    sel->OnClick(sel);
    edit->OnClick(edit);
    EXPECT_EQ(selects, 1);
    EXPECT_EQ(edits, std::vector<std::string>({"rock/wall"}));
    EXPECT_STREQ(map->currentMaterial.CStr(), "rock/wall");
    panel->materialEdit->SetText(String());
    sel->OnClick(sel);
    edit->OnClick(edit);
    EXPECT_EQ(selects, 1);
    EXPECT_EQ(edits.size(), 1u);
}

TEST_F(PolyPanelTest, PresetsSetTheirBitsAndLightHintSetsTheQuality)
{
    struct Case {
        int32_t preset;
        uint64_t bits;
        std::vector<std::string> labels;
    };
    for (const Case& c : {Case{PolyPanel::kZonePortal, 0x4003038ull, {"Apply flags"}},
                          Case{PolyPanel::kBspHint, 0x4082038ull, {"Apply flags"}},
                          Case{PolyPanel::kLightHint, 0x910004002310ull, {"Apply flags", "Apply flags"}}}) {
        // Start from Structural set and everything else clear.
        panel->poly.flags = EdPoly::Structural;
        map->ApplyFlags(EdPoly::Structural, ~0ull);
        labels.clear();
        panel->ApplyPreset(c.preset);
        EXPECT_EQ(labels, c.labels);
        for (int32_t p = 0; p < 4; p++)
            EXPECT_EQ(map->Poly(0, p).flags, c.bits) << std::hex << map->Poly(0, p).flags;
        for (CheckBox* box : panel->flagBoxes)
            if (uint64_t(box->userValue) & PolyPanel::kPresets[c.preset].mask) {
                EXPECT_EQ(box->checked, (c.bits & uint64_t(box->userValue)) != 0) << box->text.CStr();
            }
    }
    EXPECT_EQ(ComboText(PolyPanel::kLightmapQuality), "25%");
}

TEST_F(PolyPanelTest, FlagBoxesApplyTheirBit)
{
    CheckBox* noShadow = nullptr;
    for (CheckBox* box : panel->flagBoxes)
        if (uint64_t(box->userValue) == EdPoly::NoShadow)
            noShadow = box;
    ASSERT_NE(noShadow, nullptr);
    noShadow->OnChange(noShadow, true);
    for (int32_t p = 0; p < 4; p++)
        EXPECT_TRUE(map->Poly(0, p).flags & EdPoly::NoShadow);
    EXPECT_TRUE(panel->poly.flags & EdPoly::NoShadow);
    noShadow->OnChange(noShadow, false);
    EXPECT_FALSE(map->Poly(0, 3).flags & EdPoly::NoShadow);
    EXPECT_EQ(labels, std::vector<std::string>({"Apply flags", "Apply flags"}));
}

TEST_F(PolyPanelTest, TabTwiceReturnsToTheFieldsPage)
{
    panel->body->SetFocus();
    Key(kKeyTab);
    EXPECT_TRUE(panel->uvPage->IsVisible());
    EXPECT_FALSE(panel->fieldsPage->IsVisible());
    EXPECT_TRUE(panel->uvView->HasFocus());
    Key(kKeyTab);
    EXPECT_FALSE(panel->uvPage->IsVisible());
    EXPECT_TRUE(panel->fieldsPage->IsVisible());
    EXPECT_FALSE(panel->uvView->HasFocus());
}

// The view's mapping: one unit along u spans zoom x aspect pixels, along v
// zoom pixels, the pan at the centre (integer half sizes); the wheel zooms
// by 1.2 per step.
TEST_F(PolyPanelTest, UvViewTransformAndWheel)
{
    PolyUvView* view = panel->uvView;
    RefPtr<RenderTexture> texture(device.CreateTexture(kTexture2D, 512, 256, kFormatRgba, 1));
    view->SetSize(301, 200);
    view->SetPoly(&panel->poly, texture.Get(), false);
    view->panU = 0.25f;
    view->panV = -1.0f;
    view->UpdateTransform();
    const Image::Rect screen = view->GetScreenRect();
    const Geom::Vec2 centre = view->UvToScreen({0.25f, -1.0f});
    EXPECT_FLOAT_EQ(centre.x, float(screen.x + 150));
    EXPECT_FLOAT_EQ(centre.y, float(screen.y + 100));
    const Geom::Vec2 unit = view->UvToScreen({1.25f, 0.0f});
    EXPECT_NEAR(unit.x - centre.x, 200.0f, 1e-3f);
    EXPECT_NEAR(unit.y - centre.y, 100.0f, 1e-3f);

    view->OnMouseWheel(1.0f);
    EXPECT_FLOAT_EQ(view->zoom, 120.0f);
    view->OnMouseWheel(-1.0f);
    EXPECT_FLOAT_EQ(view->zoom, 100.0f);
    view->SetPoly(&panel->poly, nullptr, true);
    const Geom::Vec2 plain = view->UvToScreen({1.25f, -1.0f});
    EXPECT_NEAR(plain.x - centre.x, 100.0f, 1e-3f);
}

TEST_F(PolyPanelTest, ControlClickTogglesTheSelectionWithoutADrag)
{
    ShowUvPage();
    PolyUvView* view = panel->uvView;
    ASSERT_EQ(view->selectedVertex, 0);
    app->OnKey(kKeyControl, true);
    MouseToPoint(0, 1, -1);
    Send(MouseButton(1, true));
    EXPECT_EQ(view->selectedVertex, -1);
    EXPECT_FALSE(view->HasCapture());
    EXPECT_EQ(view->dragMode, 0);
    Send(MouseButton(1, false));
    MouseToPoint(2);
    Send(MouseButton(1, true));
    Send(MouseButton(1, false));
    EXPECT_EQ(view->selectedVertex, 2);
    app->OnKey(kKeyControl, false);
    EXPECT_TRUE(labels.empty());
}

// Dragging the selected vertex moves all coordinates; the release reports
// the edit and the panel pans every selected poly by the same amount.
TEST_F(PolyPanelTest, DraggingTheSelectedVertexMovesAll)
{
    ShowUvPage();
    PolyUvView* view = panel->uvView;
    std::vector<ModelPoly> models = Models();
    const Geom::Vec2 start = view->Point(0).uv;
    MouseToPoint(0);
    Send(MouseButton(1, true));
    EXPECT_EQ(view->dragMode, PolyUvView::kDragCoordinates);
    MouseToPoint(0, 30, 20);
    const Geom::Vec2 moved = view->Point(0).uv;
    // 100 pixels per unit (no texture).
    EXPECT_NEAR(moved.x - start.x, 0.3f, 1e-5f);
    EXPECT_NEAR(moved.y - start.y, 0.2f, 1e-5f);
    EXPECT_TRUE(labels.empty()) << "nothing reaches the map before the release";
    const std::vector<ModelPoly> before = models;
    const int32_t position = Position();
    Send(MouseButton(1, false));
    // The origin moved by -(du u / |u|^2 + dv v / |v|^2): pans of -du, -dv
    // in the map's terms, i.e. coordinates +du, +dv on the reference.
    const float du = moved.x - start.x, dv = moved.y - start.y;
    // Pan amounts as the map applies them to each poly: the planar pan of
    // the reference in units of its own axes.
    const Geom::Vec3 shift = panel->poly.texOrigin - models[0].o;
    const float pu = Dot3(panel->poly.texU, shift) / Dot3(panel->poly.texU, panel->poly.texU);
    const float pv = Dot3(panel->poly.texV, shift) / Dot3(panel->poly.texV, panel->poly.texV);
    EXPECT_NEAR(pu, -du / 4.0f, 1e-5f);
    EXPECT_NEAR(pv, -dv, 1e-5f);
    for (ModelPoly& m : models) {
        ModelOp(m, 5, pu);
        ModelOp(m, 6, pv);
    }
    ExpectModels(models);
    EXPECT_TRUE(Matches(Snapshot(panel->poly), map->Poly(0, 0)));
    ExpectOneUndoStep(position, before);
}

// The pivot (vertex 0) and the dragged vertex (1) share u: u keeps its scale
// (factor 1) and only v is scaled, about the pivot.
TEST_F(PolyPanelTest, ScalingWithEqualUScalesVOnly)
{
    panel->SetPoly(map->Poly(0, 2), false);
    ShowUvPage();
    PolyUvView* view = panel->uvView;
    ASSERT_EQ(view->Point(0).uv.x, view->Point(1).uv.x);
    std::vector<ModelPoly> models = Models();
    const Geom::Vec2 pivot = view->Point(0).uv, dragged = view->Point(1).uv;
    MouseToPoint(1);
    Send(MouseButton(1, true));
    MouseToPoint(1, 40, 35);
    const float sv = (dragged.y - pivot.y + 0.35f) / (dragged.y - pivot.y);
    for (int32_t i = 0; i < 4; i++) {
        const Geom::Vec2 was = map->Poly(0, 2).verts[i].uv;
        EXPECT_NEAR(view->Point(i).uv.x, was.x, 1e-6f);
        EXPECT_NEAR(view->Point(i).uv.y, (was.y - pivot.y) * sv + pivot.y, 1e-4f);
    }
    const std::vector<ModelPoly> before = models;
    const int32_t position = Position();
    Send(MouseButton(1, false));
    // Per-vertex: the bounds give su = 1 (not sent), sv, and the pan that
    // keeps the pivot's row in place.
    for (ModelPoly& m : models) {
        ModelOp(m, 1, sv);
        ModelOp(m, 6, pivot.y - pivot.y * sv);
    }
    ExpectModels(models);
    ExpectOneUndoStep(position, before);
}

TEST_F(PolyPanelTest, EscapeRestoresTheCoordinatesAndReportsNothing)
{
    ShowUvPage();
    PolyUvView* view = panel->uvView;
    int edits = 0;
    view->OnEdited = Delegate<void(const EdPoly&)>::FromLambda([&edits](const EdPoly&) { edits++; });
    const EdPoly before = view->ownPoly;
    MouseToPoint(2);
    Key(kKeyG);
    MouseToPoint(2, 25, 0);
    EXPECT_NE(view->Point(2).uv.x, before.verts[2].uv.x);
    Key(kKeyEscape);
    EXPECT_TRUE(SamePoly(view->ownPoly, before));
    EXPECT_EQ(view->dragMode, 0);
    Send(MouseButton(1, false));
    EXPECT_EQ(edits, 0);
    // A second Escape has nothing to cancel: the view lets go of the focus
    // and the application gets the key for its own use.
    EXPECT_TRUE(recordingApp->keys.empty());
    view->SetFocus();
    Key(kKeyEscape);
    EXPECT_FALSE(view->HasFocus());
    EXPECT_EQ(recordingApp->keys, std::vector<int32_t>({kKeyEscape}));
    EXPECT_TRUE(labels.empty());
}

TEST_F(PolyPanelTest, RightButtonPansAndCancelsACoordinateDrag)
{
    ShowUvPage();
    PolyUvView* view = panel->uvView;
    const float panU = view->panU, panV = view->panV;
    const Image::Rect screen = view->GetScreenRect();
    Send(MousePosition(screen.x + 50, screen.y + 50));
    Send(MouseButton(2, true));
    Send(MousePosition(screen.x + 70, screen.y + 40));
    EXPECT_NEAR(view->panU, panU - 0.2f, 1e-5f);
    EXPECT_NEAR(view->panV, panV + 0.1f, 1e-5f);
    Send(MouseButton(2, false));

    const EdPoly before = view->ownPoly;
    MouseToPoint(1);
    Send(MouseButton(1, true));
    MouseToPoint(1, 10, 10);
    Send(MouseButton(2, true));
    EXPECT_TRUE(SamePoly(view->ownPoly, before));
    Send(MouseButton(2, false));
    Send(MouseButton(1, false));
    EXPECT_TRUE(labels.empty());
}

// The patch: the view works on its tessellated points and moves the
// control points with them.
TEST_F(PolyPanelTest, PatchDragMovesTessellationAndControlPoints)
{
    panel->SetPoly(map->Poly(0, 3), false);
    ShowUvPage();
    PolyUvView* view = panel->uvView;
    const EdPoly& shown = view->ownPoly;
    ASSERT_EQ(view->PointCount(), shown.tessVerts.Count());
    const EdPoly before = shown;
    MouseToPoint(0);
    Send(MouseButton(1, true));
    MouseToPoint(0, -20, 10);
    for (int32_t i = 0; i < shown.verts.Count(); i++) {
        EXPECT_NEAR(shown.verts[i].uv.x, before.verts[i].uv.x - 0.2f, 1e-5f);
        EXPECT_NEAR(shown.verts[i].uv.y, before.verts[i].uv.y + 0.1f, 1e-5f);
    }
    for (int32_t i = 0; i < shown.tessVerts.Count(); i++)
        EXPECT_NEAR(shown.tessVerts[i].uv.x, before.tessVerts[i].uv.x - 0.2f, 1e-5f);
    Send(MouseButton(1, false));
}

// A UV edit whose factors cannot be computed (all vertices share u, or a
// zero-length axis) leaves those factors out instead of writing infinities
// or NaNs into every selected poly.
TEST_F(PolyPanelTest, UvEditsSkipFactorsWithoutADenominator)
{
    EdPoly line = PanelPerVertexSquare(40);
    for (EdPolyVertex& v : line.verts)
        v.uv.x = 0.75f;
    panel->SetPoly(line, false);
    EdPoly q = line;
    for (EdPolyVertex& v : q.verts)
        v.uv = {v.uv.x + 0.5f, v.uv.y * 2.0f};
    std::vector<ModelPoly> models = Models();
    const std::vector<ModelPoly> before = models;
    int32_t position = Position();
    panel->ApplyUvEdit(q);
    for (ModelPoly& m : models) {
        ModelOp(m, 1, 2.0f);
        ModelOp(m, 5, 0.5f);
    }
    ExpectModels(models);
    ExpectOneUndoStep(position, before);

    EdPoly flat = map->Poly(0, 1);
    flat.texU = {0, 0, 0};
    panel->SetPoly(flat, false);
    // Panning along a zero axis has no amount to send.
    position = Position();
    panel->PanAxis(0, 1.0f);
    EXPECT_EQ(Position(), position);
    EdPoly moved = flat;
    moved.texV = moved.texV * 3.0f;
    position = Position();
    panel->ApplyUvEdit(moved);
    EXPECT_EQ(Position(), position + 1);
    for (int32_t p = 0; p < 4; p++) {
        const EdPoly& poly = map->Poly(0, p);
        EXPECT_TRUE(std::isfinite(poly.texU.x) && std::isfinite(poly.texOrigin.x) && std::isfinite(poly.verts[0].uv.x))
            << p;
    }
}

// The reference's material names the texture the view draws over, and its
// item shows as text; a material without a texture leaves the view plain.
TEST_F(PolyPanelTest, MaterialAndTextureReachTheView)
{
    RefPtr<RenderTexture> texture(device.CreateTexture(kTexture2D, 512, 256, kFormatRgba, 1));
    Engine::Material* stone = new Engine::Material();
    stone->name = String::StringFromCStr("stone");
    stone->editorTexture = String::StringFromCStr("stone.png");
    cache.textures.FindOrCreate(stone->editorTexture)->deviceTexture = texture;
    cache.Insert(stone);

    EdPoly poly = map->Poly(0, 0);
    poly.materialIndex = map->FindOrAddMaterial(String::StringFromCStr("stone"));
    poly.item = Name::FromCStr("lever");
    panel->SetPoly(poly, false);
    EXPECT_STREQ(panel->materialEdit->text.CStr(), "stone");
    EXPECT_STREQ(panel->itemEdit->text.CStr(), "lever");
    EXPECT_EQ(panel->uvView->texture, texture.Get());

    panel->SetMaterial(String::StringFromCStr("plaster"));
    EXPECT_STREQ(panel->materialEdit->text.CStr(), "plaster");
    EXPECT_EQ(panel->poly.materialIndex, map->FindOrAddMaterial(String::StringFromCStr("plaster")));
    EXPECT_EQ(panel->uvView->texture, nullptr);
    EXPECT_EQ(map->Poly(0, 0).materialIndex, -1) << "choosing in the browser changes only the reference";
    poly.materialIndex = -1;
    panel->SetPoly(poly, false);
    EXPECT_STREQ(panel->materialEdit->text.CStr(), "");
}

// What one draw stages: the texture quad over the whole view with the
// coordinates of its corners, the outline (every cell of a patch), a white
// marker on every point and a black one on the selected point.
TEST_F(PolyPanelTest, DrawStagesQuadOutlineAndMarkers)
{
    ShowUvPage();
    PolyUvView* view = panel->uvView;
    struct Counts {
        int quad = 0, outline = 0, white = 0, black = 0;
    };
    auto draw = [&] {
        cb->Reset(false);
        cb->BeginFrame(false);
        const int32_t first = cb->usedVertices;
        view->Draw(cb.Get());
        Counts counts;
        const Image::Rect screen = view->GetScreenRect();
        const Geom::Vec2 uv0 = view->UvFromLocal(0, 0);
        for (int32_t i = first; i < cb->usedVertices; i++) {
            const CommandVertex v = StagedVertex(*cb, i);
            if (v.color == PolyUvView::kTextureColor) {
                counts.quad++;
                if (v.x == float(screen.x) && v.y == float(screen.y)) {
                    EXPECT_FLOAT_EQ(v.u, uv0.x);
                    EXPECT_FLOAT_EQ(v.v, uv0.y);
                }
            }
            counts.outline += v.color == PolyUvView::kOutlineColor;
            counts.white += v.color == PolyUvView::kMarkerColor;
            counts.black += v.color == PolyUvView::kSelectedMarkerColor;
        }
        return counts;
    };
    // A closed strip stages its first corner again; a square is four corners.
    Counts plain = draw();
    EXPECT_GT(plain.quad, 0);
    EXPECT_EQ(plain.outline, 5);
    EXPECT_EQ(plain.white, 4 * 4);
    EXPECT_EQ(plain.black, 4);

    panel->SetPoly(map->Poly(0, 3), false);
    view->selectedVertex = -1;
    const EdPoly& patch = view->ownPoly;
    const int32_t cells = (patch.tessWidth - 1) * (patch.GetTessHeight() - 1);
    ASSERT_GT(cells, 1);
    Counts grid = draw();
    EXPECT_EQ(grid.outline, cells * 5);
    EXPECT_EQ(grid.white, patch.tessVerts.Count() * 4);
    EXPECT_EQ(grid.black, 0);

    view->SetPoly(nullptr, nullptr, false);
    Counts none = draw();
    EXPECT_EQ(none.quad, plain.quad);
    EXPECT_EQ(none.outline + none.white + none.black, 0);
}
