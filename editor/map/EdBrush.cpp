#include "editor/map/EdBrush.h"

EdBrush::EdBrush()
    : bounds(Geom::Box3::Empty()), uniformValue(0.0f), extraVector{0, 0, 0}, pivot{0, 0, 0}, flags(0), spare(0)
{
}

EdBrush::~EdBrush() {}

void EdBrush::UpdateBounds()
{
    bounds = Geom::Box3::Empty();
    for (const EdPoly& poly : polys)
        bounds.Add(poly.bounds);
}

void EdBrush::UpdateBoundsIfDirty()
{
    if (!(flags & BoundsDirty))
        return;
    flags &= ~BoundsDirty;
    UpdateBounds();
}

void EdBrush::SetCsgOperation(int32_t operation)
{
    flags &= ~(CsgBrush | CsgOperation);
    if (operation != 0)
        flags |= CsgBrush;
    flags |= (uint32_t(operation) << CsgOperationShift) & CsgOperation;
}
