// The editor's action table on a map without a window: the application of
// AppGuiTest with every row registered, rows found by name and fired as a
// menu entry fires them, and the map's live geometry as text for comparing
// a map before an operation with the map after its undo.
// Include after gtest: the X11 headers behind the application define names
// it uses.
#pragma once

#include "tests/Zembra2/app/AppGuiFixture.h"

#include "Gui/Action.h"
#include "Gui/Widget.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

class ActionTableTest : public AppGuiTest {
protected:
    void SetUp() override
    {
        AppGuiTest::SetUp();
        app->maps.Add(map);
        app->BuildActionTable();
    }
    void TearDown() override
    {
        app->DrainMainThreadQueue();
        app->maps.Clear();
        for (MapView*& view : app->views)
            view = nullptr;
        for (Widget*& splitter : app->viewSplitters)
            splitter = nullptr;
        AppGuiTest::TearDown();
    }

    Action* Find(const char* name) { return app->gui->GetRoot()->FindAction(String::StringFromCStr(name)); }
    // Fires the row as a menu entry or a shortcut does: only when enabled.
    bool Fire(const char* name)
    {
        Action* action = Find(name);
        if (!action)
            return false;
        action->UpdateState();
        if (!action->enabled)
            return false;
        action->OnTrigger.Invoke();
        return true;
    }
    bool Enabled(const char* name)
    {
        Action* action = Find(name);
        action->UpdateState();
        return action->enabled;
    }
    bool Checked(const char* name)
    {
        Action* action = Find(name);
        action->UpdateState();
        return action->checked;
    }

    // Every live polygon as "brush: x y z ... w<patch width> g<group>" lines,
    // sorted, so that two maps with the same geometry in another order
    // compare equal.
    std::string Geometry()
    {
        std::vector<std::string> lines;
        for (int32_t b = 0; b < map->brushes.Count(); b++)
            for (int32_t p = 0; p < map->Brush(b).polys.Count(); p++) {
                const EdPoly& poly = map->Brush(b).polys[p];
                if (poly.verts.Count() == 0)
                    continue;
                std::string line = std::to_string(b) + ":";
                for (int32_t v = 0; v < poly.verts.Count(); v++) {
                    char text[96];
                    const Geom::Vec3& at = poly.verts[v].pos;
                    snprintf(text, sizeof text, " %g %g %g", double(at.x), double(at.y), double(at.z));
                    line += text;
                }
                line += " w" + std::to_string(poly.patchWidth) + " g" + std::to_string(poly.groupId);
                lines.push_back(line);
            }
        std::sort(lines.begin(), lines.end());
        std::string all;
        for (const std::string& line : lines)
            all += line + "\n";
        return all;
    }
};
