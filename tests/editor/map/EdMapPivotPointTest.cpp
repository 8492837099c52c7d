// The point the views turn and scale the selection about.
#include "tests/editor/map/EdMapFixture.h"

TEST_F(EdMapTest, PivotIsTheBoundsCentreOrTheMarkedVerticesAverage)
{
    AddAndSelect({MakeSquare(0, 0, 0, 2), MakeSquare(4, 0, 1, 2)});
    // Faces mode: the centre of the selection bounds (0, 0, 0)-(6, 2, 1).
    EXPECT_EQ(map->GetPivot(), (Geom::Vec3{3, 1, 0.5f}));
    // Vertex modes: the average of the marked vertices, however many polys
    // they lie in; with none marked, the bounds centre again.
    for (int32_t mode : {EdMapSettings::ModeEditVertices, EdMapSettings::ModeEditEdges}) {
        map->settings.SetEditMode(mode);
        map->ClearVertexSelection();
        EXPECT_EQ(map->GetPivot(), (Geom::Vec3{3, 1, 0.5f})) << mode;
        map->Poly(0, 0).verts[0].flags |= EdPolyVertex::VertexSelected;
        map->Poly(0, 1).verts[0].flags |= EdPolyVertex::VertexSelected;
        map->Poly(0, 1).verts[2].flags |= EdPolyVertex::VertexSelected;
        Geom::Vec3 sum = map->Poly(0, 0).verts[0].pos + map->Poly(0, 1).verts[0].pos + map->Poly(0, 1).verts[2].pos;
        Geom::Vec3 pivot = map->GetPivot();
        for (int32_t k = 0; k < 3; k++)
            EXPECT_FLOAT_EQ(pivot[k], sum[k] / 3.0f) << mode;
    }
}
