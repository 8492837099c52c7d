// The project's default skin under data/gui/Skin.default, loaded by the
// name the level editor uses through a mount of the game folder.
#include "Gui/GuiSkin.h"

#include "Core/IO/BufferedStream.h"
#include "Core/Vfs/Vfs.h"
#include "Image/Font.h"
#include "tests/Gui/SkinAtlasCheck.h"
#include "tests/Gui/SkinFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Leads from the test data folder to the project's data folder, so the tests read the shipped skin
// and not a copy.
const std::string kDataFolder = std::string(TEST_DATA_DIR) + "/../../data";

String S(const char* text) { return String::StringFromCStr(text); }

// The game folder mounted for one test.
class DefaultSkinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The path contains parent folder steps, which are resolved before mounting. The same
        // normalized string is kept for Unmount.
        mount = String::StringFromCStr(kDataFolder.c_str()).GetNormalizedPath();
        // If mounting fails, the fatal assertion keeps the test body from running, though TearDown
        // still does.
        ASSERT_TRUE(GetVfs()->Mount(mount, String(), String(), nullptr, false));
    }
    // GetVfs returns a file system that outlives the test, so the mount has to be taken away again
    // for the tests that follow.
    void TearDown() override { GetVfs()->Unmount(mount); }

    String mount;
};

} // namespace

TEST_F(DefaultSkinTest, LoadsWithoutAnyMessage)
{
    // Has to exist before Load, so that messages logged during loading are collected.
    LogLines log;
    GuiSkin skin;
    ASSERT_TRUE(skin.Load(S("gui/Skin.default/Skin.txt")));
    // The first message is read only when the check fails, and then the list holds at least one.
    EXPECT_TRUE(log.lines.empty()) << log.lines[0];

    // Every frame the widgets draw, the icons of trees, file lists and
    // menus, and the two button sounds.
    const char* frames[] = {
        "button", "button_over", "button_pushed", "button_disabled", "tool_button", "tool_button_over",
        "tool_button_pushed", "tool_button_disabled", "scrollbar_slider", "scrollbar_slider_over",
        "scrollbar_background", "edit", "edit_disabled", "checkbox", "checkbox_checked", "checkbox_disabled",
        "label", "label_disabled", "listbox", "listbox_disabled", "listbox_item", "listbox_item_odd",
        "listbox_item_over", "listbox_item_selected", "listbox_item_disabled", "progressbar", "tooltip", "menu",
        "menu_item", "menu_item_disabled", "menu_item_over", "menubar_item", "menubar_item_over",
        "menubar_item_open", "dialog_title", "dialog_title_inactive", "dialog_body", "dialog_shadow",
        "menu_shadow", "menu_check_mark", "sub_menu", "sub_menu_over", "sub_menu_disabled",
    };
    for (const char* name : frames) {
        const GuiSkin::Frame* frame = skin.FindFrame(S(name));
        ASSERT_NE(frame, nullptr) << name;
        // A frame consists of nine slices, and a negative page marks one without an image. A skin
        // may leave some slices out, so a single placed slice is enough.
        bool placed = false;
        for (int32_t k = 0; k < 9; k++)
            placed |= frame->slices[k].page >= 0;
        EXPECT_TRUE(placed) << name;
    }
    // The menu mark and the sub_menu names were already looked up as frames; they must exist as
    // icons too, in a separate lookup.
    const char* icons[] = {
        "tree_open", "tree_close", "filelist_parent", "filelist_folder", "filelist_file", "filelist_drive",
        "filelist_special", "menu_check_mark", "sub_menu", "sub_menu_over", "sub_menu_disabled",
    };
    for (const char* name : icons) {
        const GuiSkin::Icon* icon = skin.FindIcon(S(name));
        ASSERT_NE(icon, nullptr) << name;
        EXPECT_GE(icon->tile.page, 0) << name;
    }
    // Sound paths come back with the skin's folder in front, whereas the font sources checked
    // below are relative to that folder.
    EXPECT_STREQ(skin.FindSound(S("button_click")).CStr(), "gui/Skin.default/Sounds/button_click.wav");
    EXPECT_STREQ(skin.FindSound(S("button_enter")).CStr(), "gui/Skin.default/Sounds/button_enter.wav");

    const GuiSkin::Font* bold = skin.FindFont(S("label_bold"));
    ASSERT_NE(bold, nullptr);
    EXPECT_STREQ(bold->source.CStr(), "Fonts/sexy16_bold.fnt");
    ASSERT_TRUE(bold->glyphs);
    const GuiSkin::Font* label = skin.FindFont(S("label"));
    ASSERT_NE(label, nullptr);
    EXPECT_STREQ(label->source.CStr(), "Fonts/sexy16.fnt");
    ASSERT_TRUE(label->glyphs);
    // Bold and normal labels must not end up sharing one loaded font.
    EXPECT_NE(label->glyphs.Get(), bold->glyphs.Get());
    // Edit boxes and the code editor draw with the fixed-width code font,
    // whose cell is the grid the code editor lays its text on.
    const GuiSkin::Font* edit = skin.FindFont(S("edit"));
    ASSERT_NE(edit, nullptr);
    EXPECT_STREQ(edit->source.CStr(), "Fonts/code16.fnt");
    EXPECT_EQ(edit->spacing, 0);
    ASSERT_TRUE(edit->glyphs);
    EXPECT_NE(edit->glyphs->GetFlags() & Image::Font::FlagFixedWidth, 0u);
    // The label font must be proportional, which also shows that the flag isn't simply set on
    // every font.
    EXPECT_EQ(label->glyphs->GetFlags() & Image::Font::FlagFixedWidth, 0u);
}

// Opens the font without the skin loader: a file from the mounted folder, a buffer around it, then
// the font's own reader. The character range must reach from A to z for plain English text.
TEST_F(DefaultSkinTest, GuiFontOpensByTheEditorsName)
{
    RefPtr<VfsFile> file = new VfsFile();
    ASSERT_TRUE(file->Open(S("gui/Skin.default/Fonts/sexy16.fnt"), kFileRead, kShareAll));
    RefPtr<BufferedStream> buffered = new BufferedStream(file.Get());
    RefPtr<Image::Font> font = new Image::Font();
    EXPECT_TRUE(font->Load(buffered.Get()));
    int32_t first = 0, last = 0;
    EXPECT_TRUE(font->GetCharRange(first, last));
    EXPECT_LE(first, 'A');
    EXPECT_GE(last, 'z');
}

TEST_F(DefaultSkinTest, AtlasPagesPassThePillowCheck)
{
    GuiSkin skin;
    ASSERT_TRUE(skin.Load(S("gui/Skin.default/Skin.txt")));
    TempFolder out;
    // The verdict has to begin with "ok "; searching backwards from position 0 can match nowhere
    // but at the start. Anything else is printed as the reason for the failure.
    std::string verdict = SkinAtlasCheck::Run(skin, out.path, kDataFolder + "/gui/Skin.default");
    EXPECT_EQ(verdict.rfind("ok ", 0), 0u) << verdict;
}

TEST_F(DefaultSkinTest, SoundsAreShortMonoWaves)
{
    // For each sound Python prints channels, bytes per sample, rate, whether it lasts at most a
    // tenth of a second (4410 frames at 44100) without being empty, and whether any byte is
    // nonzero, so a silent file fails.
    std::string report = OracleProcess::RunPython("skin_sounds.py", R"PY(
import sys, wave
for name in ('button_click', 'button_enter'):
    with wave.open('%s/gui/Skin.default/Sounds/%s.wav' % (sys.argv[1], name)) as w:
        frames = w.readframes(w.getnframes())
        print(name, w.getnchannels(), w.getsampwidth(), w.getframerate(),
              0 < w.getnframes() <= w.getframerate() // 10, any(frames))
)PY",
                                                   kDataFolder);
    EXPECT_EQ(report, "button_click 1 2 44100 True True\nbutton_enter 1 2 44100 True True\n");
}
