// Cell partition: the walkable spans are cut into cells that stay inside one
// square tile of tileCells columns and one area. Each tile is cut into runs
// along x (broken at steps and area changes); each run then adopts at most
// one run of the row above, so cells are runs stacked row on row.

#include "editor/map/EdNavMesh.h"

#include "Core/Diag/Log.h"

#include <cmath>

int32_t EdNavMesh::FindRightNeighbour(int32_t span, int32_t x1) const
{
    const NavSpan& s = spans[span];
    int32_t x = s.column % sizeX, y = s.column / sizeX;
    if (x + 1 >= x1 || x + 1 >= sizeX || y >= sizeY)
        return -1;
    for (int32_t n = columns[s.column + 1]; n != -1; n = spans[n].next)
        if ((spans[n].flags & NavSpan::kWalkable) && std::fabs(spans[n].top - s.top) <= stepHeightR)
            return n;
    return -1;
}

void EdNavMesh::PartitionTile(int32_t x0, int32_t x1, int32_t y0, int32_t y1)
{
    for (int32_t y = y0; y < y1; y++)
        for (int32_t x = x0; x < x1; x++)
            for (int32_t s = columns[x + y * sizeX]; s != -1; s = spans[s].next)
                spans[s].cell = -1;

    // Runs: numbers from cellCount up, each mapped to itself at first. The
    // tile's map is indexed by run number minus the tile's first run.
    const int32_t firstRun = cellCount;
    Array<int32_t> mapping;
    for (int32_t y = y0; y < y1; y++) {
        for (int32_t x = x0; x < x1; x++) {
            for (int32_t s = columns[x + y * sizeX]; s != -1; s = spans[s].next) {
                if (spans[s].cell != -1)
                    continue;
                int32_t run = cellCount++;
                mapping.Add(run);
                spans[s].cell = run;
                for (int32_t at = s, right = FindRightNeighbour(s, x1); right >= 0;
                     at = right, right = FindRightNeighbour(right, x1)) {
                    if (spans[right].area != spans[at].area) {
                        run = cellCount++;
                        mapping.Add(run);
                    }
                    spans[right].cell = run;
                }
            }
        }
    }

    // Upward merging. A run is resolved when its row is reached; it then
    // claims the run above found from its leftmost span that qualifies, when
    // its number is smaller than that run's current claim.
    Array<uint8_t> mergedUp;
    mergedUp.ResizeFill(mapping.Count(), 0);
    for (int32_t y = y0; y < y1; y++) {
        for (int32_t x = x0; x < x1; x++) {
            for (int32_t s = columns[x + y * sizeX]; s != -1; s = spans[s].next) {
                int32_t raw = spans[s].cell - firstRun;
                spans[s].cell = mapping[raw];
                if (mergedUp[raw] || y + 1 >= y1)
                    continue;
                for (int32_t u = columns[x + (y + 1) * sizeX]; u != -1; u = spans[u].next) {
                    if (!(spans[u].flags & NavSpan::kWalkable) || std::fabs(spans[u].top - spans[s].top) > stepHeightR)
                        continue;
                    int32_t above = spans[u].cell - firstRun;
                    if (spans[s].cell < mapping[above] && spans[u].area == spans[s].area) {
                        mapping[above] = spans[s].cell;
                        mergedUp[raw] = 1;
                    }
                    break;
                }
            }
        }
    }
}

void EdNavMesh::PartitionCells()
{
    progress.Invoke(0, 50, String::StringFromCStr("patitioning cells"));
    cellCount = 0;
    for (int64_t y = 0; y < sizeY; y += tileCells) {
        int64_t y1 = y + tileCells < sizeY ? y + tileCells : sizeY;
        for (int64_t x = 0; x < sizeX; x += tileCells) {
            int64_t x1 = x + tileCells < sizeX ? x + tileCells : sizeX;
            PartitionTile(int32_t(x), int32_t(x1), int32_t(y), int32_t(y1));
        }
    }

    // Dense renumbering in store order.
    Array<int32_t> number;
    number.ResizeFill(cellCount, -1);
    cellCount = 0;
    for (const NavSpan& s : spans)
        if (s.cell >= 0 && number[s.cell] < 0)
            number[s.cell] = cellCount++;
    for (NavSpan& s : spans)
        if (s.cell >= 0)
            s.cell = number[s.cell];
    Log::Printf("PartitionCells: %d regions found", cellCount);

    cells.Resize(0);
    cells.Resize(cellCount);
}
