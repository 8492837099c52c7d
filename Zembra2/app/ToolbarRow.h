// The editor's toolbar row: a HorzLayout whose gaps between groups of tool
// buttons give way when the row is short of room, so that the map's name at
// its end keeps its text whole on a narrow GUI (a small window or a large
// UI scale). The gaps narrow evenly, down to kLeastGap pixels; what still
// does not fit (the name, the brush-class box) flows whole into a further
// row instead of being cut at the window's edge, and the window's column
// gives the row its new height. A row with room keeps every gap at its full
// width. Main thread only.
#pragma once

#include "Core/Containers/Array.h"
#include "Gui/BoxLayout.h"

class ToolbarRow : public HorzLayout {
public:
    // Narrow enough to save room, wide enough that the groups stay apart.
    static constexpr int32_t kLeastGap = 8;

    ToolbarRow();

    ~ToolbarRow() override;
    // Adds an empty gap of width pixels that gives way when room is short.
    void AddGap(int32_t width);
    void SetSize(int32_t w, int32_t h) override;
    void Layout() override;

private:
    struct Gap {
        Widget* spacer;  // a child of the row
        int32_t width;   // its width when the row has room
    };
    // The pixels the row's children ask for with every gap at full width.
    int32_t WidthWanted();
    void FitGaps();

    Array<Gap> gaps;
    bool sized;  // once the window's column has given the row its size
};
