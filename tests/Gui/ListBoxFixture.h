// The list box tests' fixture: the GUI harness with a skin whose item
// fonts have colours of their own (drawn glyphs tell which style drew them)
// and an 8 x 6 icon "dot" with a spacing of 2; builders for lists and
// delegate logs, and the staged fans read back.
#pragma once

#include "Gui/GuiContext.h"
#include "Gui/ListBox.h"
#include "Render/Font.h"
#include "tests/Gui/GuiHarness.h"
#include "tests/Gui/SkinFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

// One staged four-vertex fan: its bounds and the first vertex's colour.
struct ListFan {
    float x0, y0, x1, y1;
    uint32_t color;
};

inline std::vector<ListFan> ListFans(const CommandBufferBase& cb)
{
    std::vector<ListFan> fans;
    for (int32_t q = 0; q + 4 <= cb.usedVertices; q += 4) {
        ListFan f{1e9f, 1e9f, -1e9f, -1e9f, StagedVertex(cb, q).color};
        for (int32_t i = 0; i < 4; i++) {
            const CommandVertex v = StagedVertex(cb, q + i);
            f.x0 = std::min(f.x0, v.x);
            f.y0 = std::min(f.y0, v.y);
            f.x1 = std::max(f.x1, v.x);
            f.y1 = std::max(f.y1, v.y);
        }
        fans.push_back(f);
    }
    return fans;
}

class ListBoxes : public GuiHarness {
protected:
    // The skin writes 0xAARRGGBB; vertices carry 0xAABBGGRR.
    static constexpr uint32_t kItemInk = 0xFF332211, kSelectedInk = 0xFF665544, kOverInk = 0xFF998877;

    void SetUp() override
    {
        GuiHarness::SetUp();
        folder.AddImage("dot.png", 8, 6, 1);
        std::ifstream in(std::string(TEST_DATA_DIR) + "/../../data/gui/Skin.default/Fonts/sexy16.fnt", std::ios::binary);
        folder.AddFile("sexy16.fnt", std::string(std::istreambuf_iterator<char>(in), {}));
        folder.AddFile("Skin.txt", R"(
image dot { source "dot.png" }
icon dot { image dot spacing 2 }
font listbox_item { source "sexy16.fnt" color 0xFF112233 }
font listbox_item_selected { source "sexy16.fnt" color 0xFF445566 }
font listbox_item_over { source "sexy16.fnt" color 0xFF778899 }
atlas 256
)");
        ASSERT_TRUE(gui->LoadSkin(folder.SkinPath()));
        font = gui->GetFont(String::StringFromCStr("listbox_item"));
        ASSERT_NE(font, nullptr);
        h = font->GetHeight();
        ASSERT_GT(h, 0);
    }
    // A list at (10, 20) on the root, rows tall enough for `rows` items.
    ListBox* AddList(int32_t itemCount, int32_t rows, const char* prefix = "item")
    {
        ListBox* list = new ListBox();
        gui->GetRoot()->AddChild(list, 0.0f, -1);
        list->SetSize(200, rows * h + 2);
        list->SetPosition(10, 20);
        for (int32_t i = 0; i < itemCount; i++)
            list->AddItem(String::Printf("%s%d", prefix, i), String(), String(), i);
        return list;
    }
    // Logs every delegate of the list as "<name> <index>".
    void Watch(ListBox* list)
    {
        list->OnSelect = Delegate<void(ListBox*, int32_t)>::FromLambda([this](ListBox*, int32_t i) { Note("select", i); });
        list->OnOwnerSelect = Delegate<void(ListBox*, int32_t)>::FromLambda([this](ListBox*, int32_t i) { Note("owner", i); });
        list->OnDoubleClick = Delegate<void(ListBox*, int32_t)>::FromLambda([this](ListBox*, int32_t i) { Note("double", i); });
        list->OnActivate = Delegate<void(ListBox*, int32_t)>::FromLambda([this](ListBox*, int32_t i) { Note("activate", i); });
        list->OnRightClick = Delegate<void(ListBox*, int32_t)>::FromLambda([this](ListBox*, int32_t i) { Note("right", i); });
        list->OnCharTyped = Delegate<void(ListBox*, int32_t)>::FromLambda([this](ListBox*, int32_t c) { Note("char", c); });
        list->OnEscape = Delegate<void(ListBox*)>::FromLambda([this](ListBox*) { Note("escape", -1); });
        list->OnClickOutside = Delegate<void(ListBox*)>::FromLambda([this](ListBox*) { Note("outside", -1); });
        for (int32_t i = 0; i < list->items.Count(); i++)
            list->items[i].OnSelect = Delegate<void(ListBox*)>::FromLambda([this, i](ListBox*) { Note("item", i); });
    }
    void Note(const char* what, int32_t index) { log.push_back(std::string(what) + " " + std::to_string(index)); }
    // The window point in the middle of the row's visible part.
    void ClickRow(ListBox* list, int32_t row, int32_t button = 1)
    {
        const Image::Rect screen = list->GetScreenRect();
        Click(screen.x + 20, screen.y + 1 + row * h + h / 2, button);
    }
    std::vector<ListFan> Drawn(Widget* widget)
    {
        Restart();
        widget->Draw(cb.Get());
        return ListFans(*cb);
    }

    SkinFolder folder;
    Font* font = nullptr;
    int32_t h = 0;
};
