/*
 * Checks the arithmetic that ties window pixels to GUI size at a percentage scale: the rounded
 * extent, the choice of plain or sharpened blit, and the quad's texture coordinates.
 */
#include "Gui/GuiUpscale.h"

#include <gtest/gtest.h>

TEST(GuiUpscale, GuiSizeRoundsHalvesAwayFromZero)
{
    struct Case { int32_t pixels, percent, gui; };
    // 1001 pixels at 250 percent are 400.4 and give 400; 3 at 200 are 1.5 and give 2.
    const Case cases[] = {
        {1920, 100, 1920}, {1920, 150, 1280}, {1080, 150, 720}, {1001, 250, 400},
        {1920, 200, 960}, {3, 200, 2}, {1, 300, 0}, {0, 150, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GuiExtent(c.pixels, c.percent), c.gui) << c.pixels << " at " << c.percent;
}

TEST(GuiUpscale, ProgramAndSharpenFollowTheScale)
{
    struct Case { int32_t percent; bool plain; };
    for (const Case& c : {Case{100, true}, {200, true}, {300, true}, {150, false}, {125, false}, {250, false}})
        EXPECT_EQ(UsesPlainBlit(c.percent), c.plain) << c.percent;
    EXPECT_EQ(BlitSharpenStrength(1), 0.4375f);
    EXPECT_EQ(BlitSharpenStrength(0), 0.0f);
}

TEST(GuiUpscale, QuadCoversThePictureTheWindowShows)
{
    float u = 0, v = 0;
    BlitQuadUv(1920, 1080, 1280, 720, 150, &u, &v);
    EXPECT_FLOAT_EQ(u, 1.0f);
    EXPECT_FLOAT_EQ(v, 1.0f);
    BlitQuadUv(1001, 1001, 400, 400, 250, &u, &v);  // 400.4 rounded down: a sliver past the picture
    EXPECT_FLOAT_EQ(u, 1001.0f / 1000.0f);
    // An empty picture must give 0, replacing the 1.001 left in u.
    BlitQuadUv(0, 0, 0, 0, 150, &u, &v);
    EXPECT_EQ(u, 0.0f);
}
