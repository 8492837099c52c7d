/*
 * Checks how particle quads are turned into command vertices, and how the particle browser dialog
 * reacts to its list and buttons. The quad test needs no GUI: it feeds numbered vertices to the
 * converter and compares the output field by field. The dialog tests load three effects from text
 * in memory, then select, click or draw and look at the preview and at the callbacks that fired,
 * in order.
 */
#include "Zembra2/views/ParticleBrowser.h"

#include "Core/IO/MemoryStream.h"
#include "Gui/Button.h"
#include "Gui/ListBox.h"
#include "Render/CommandBuffer.h"
#include "engine/resources/MaterialCache.h"
#include "engine/resources/ParticleCache.h"
#include "engine/actors/ParticleEffect.h"
#include "tests/Zembra2/views/BrowserHarness.h"

#include <string>
#include <vector>

namespace {

using Engine::ParticleQuadVertex;

// Gives vertex i values of its own in each field, so a vertex copied from the wrong place is
// noticed. The random values stay within 16 bits for the 13 vertices used here: at i = 12 they are
// 12007 and 54735.
ParticleQuadVertex QuadVertex(int i)
{
    ParticleQuadVertex v = {};
    v.position = Geom::Vec3{float(i), float(i) * 2.0f, -float(i)};
    v.color = 0x01020304u * uint32_t(i + 1);
    v.u = 0.125f * float(i);
    v.v = 1.0f - 0.125f * float(i);
    v.random[0] = uint16_t(1000 * i + 7);
    v.random[1] = uint16_t(65535 - 900 * i);
    return v;
}

TEST(ParticleQuads, WholeQuadsBecomeFansWithTheFirstCornersRandomBits)
{
    struct Case {
        int vertices, quads;
    };
    // Vertices that do not fill a quad are dropped: 7 make one quad and leave 3 over, 13 make
    // three and leave 1.
    for (const Case& c : {Case{0, 0}, {3, 0}, {4, 1}, {7, 1}, {8, 2}, {13, 3}}) {
        std::vector<ParticleQuadVertex> in;
        for (int i = 0; i < c.vertices; i++)
            in.push_back(QuadVertex(i));
        // Four spare entries keep the buffer non-empty even for the case of no vertices.
        std::vector<CommandVertex> out(size_t(c.vertices) + 4);
        ASSERT_EQ(WriteParticleQuads(in.data(), c.vertices, out.data()), c.quads) << c.vertices;
        for (int q = 0; q < c.quads; q++)
            for (int k = 0; k < 4; k++) {
                const ParticleQuadVertex& from = in[size_t(4 * q + k)];
                const CommandVertex& v = out[size_t(4 * q + k)];
                EXPECT_EQ(v.x, from.position.x);
                EXPECT_EQ(v.y, from.position.y);
                EXPECT_EQ(v.z, from.position.z);
                EXPECT_EQ(v.color, from.color);
                EXPECT_EQ(v.u, from.u);
                EXPECT_EQ(v.v, from.v);
                // All four corners take the value of corner 4 * q. For the second quad that is
                // vertex 4, so 4007 / 65535, about 0.061, although its neighbours hold other
                // values.
                EXPECT_FLOAT_EQ(v.u2, float(in[size_t(4 * q)].random[0]) / 65535.0f) << q << " " << k;
                EXPECT_FLOAT_EQ(v.v2, float(in[size_t(4 * q)].random[1]) / 65535.0f) << q << " " << k;
            }
    }
}

class ParticleBrowserTest : public BrowserHarness {
protected:
    void SetUp() override
    {
        BrowserHarness::SetUp();
        // One effect per line, out of order and in mixed case; the sort order and the source line
        // expected below depend on this text.
        const char defs[] = "effect sparks { emitter { } }\neffect Smoke { emitter { } }\neffect ash { emitter { } }\n";
        RefPtr<MemoryStream> stream(new MemoryStream(defs));
        ASSERT_TRUE(particles.LoadFile(String::StringFromCStr("particles/test.pdef"), stream.Get()));
        browser = AddDialog(new ParticleBrowser(&materials, &particles, nullptr), 700, 400);
    }
    void TearDown() override
    {
        // The dialog points at the materials, so it goes before they are cleared.
        BrowserHarness::TearDown();
        materials.Clear();
    }
    int32_t Index(const char* name) { return browser->list->FindItem(String::StringFromCStr(name)); }

    Engine::MaterialCache materials;
    ParticleCache particles;
    ParticleBrowser* browser = nullptr;
    // Outlives the widgets, which hold its textures until the tear-down.
    PreviewTestDevice previewDevice;
};

TEST_F(ParticleBrowserTest, SelectingShowsTheEffectAndReloadEmptiesThePreview)
{
    // Capitals sort before small letters, which puts "Smoke" ahead of "ash".
    EXPECT_EQ(ShownItems(browser->list), std::vector<std::string>({"Smoke", "ash", "sparks"}));
    // Selected before the callbacks are set, so this choice does not appear among the events.
    browser->list->SetSelected(Index("sparks"), false);
    EXPECT_EQ(std::string(browser->preview->effectName.CStr()), "sparks");

    std::vector<std::string> events;
    browser->OnReload = Delegate<void(BrowserDialog*, Widget*)>::FromLambda(
        [&events](BrowserDialog*, Widget*) { events.push_back("reload"); });
    browser->OnPick = Delegate<void(BrowserDialog*, const BrowserItem&)>::FromLambda(
        [&events](BrowserDialog*, const BrowserItem& item) { events.push_back("pick " + std::string(item.text.CStr())); });
    browser->OnOpenSource = Delegate<void(BrowserDialog*, const BrowserItem&)>::FromLambda(
        [&events](BrowserDialog*, const BrowserItem& item) {
            events.push_back("source " + std::string(item.file.CStr()) + ":" + std::to_string(item.line));
        });
    browser->list->SetSelected(Index("ash"), false);
    // Choosing the row that is already selected reports nothing, hence a single "pick ash" in the
    // list below.
    browser->list->SetSelected(Index("ash"), false);
    browser->list->OnRightClick(browser->list, Index("Smoke"));
    browser->reloadButton->OnClick(browser->reloadButton);
    EXPECT_TRUE(browser->preview->effectName.IsEmpty());
    EXPECT_FALSE(browser->preview->effect);
    EXPECT_EQ(events, std::vector<std::string>({"pick ash", "source particles/test.pdef:2", "reload"}));
    EXPECT_EQ(std::string(browser->reloadButton->text.CStr()), "Reload particles");
}

TEST_F(ParticleBrowserTest, AnUnknownEffectDrawsNothingButTheBackground)
{
    cb->SetDevice(&previewDevice, false);
    ParticlePreview* preview = browser->preview;
    // The dialog was made before this device was set, so the frame buffer is built again to get
    // its texture from it.
    preview->RebuildFramebuffer();
    ASSERT_TRUE(preview->frameBuffer && preview->colorTexture);
    preview->SetEffect(String::StringFromCStr("no_such_effect"));
    // Starts capturing after the set-up, so what it holds comes from the draw: an unknown effect
    // is passed over without a message.
    LoggedLines log;
    Restart();
    const int32_t before = cb->usedVertices;
    preview->Draw(cb.Get());
    EXPECT_FALSE(preview->effect);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(cb->usedVertices - before, 4);  // only the blit of the grey image
    // The command buffer belongs to the harness, so it gets the harness's device back before the
    // tear-down.
    cb->SetDevice(&device, false);
}

} // namespace
