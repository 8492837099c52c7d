// Curve polygons are not geometry: their points become the curve of the
// path curve actor whose origin lies nearest to any of them, which movers
// follow at run time.
#include "editor/map/EdMap.h"

#include "Core/Diag/Log.h"
#include "editor/map/MapActors.h"
#include "engine/classes/EngineClasses.h"

void EdMap::ExportPathCurve(const Array<EdPolyVertex>& points)
{
    ClassInfo* pathClass = Engine::PathCurve::StaticClass();
    if (!mapContainer || points.Count() == 0 || !pathClass)
        return;

    Engine::PathCurve* winner = nullptr;
    float best = 1e37f;
    for (const ObjectPtr<Core::Object>& child : mapContainer->children) {
        Core::Object* object = child.Get();
        if (!object || !object->IsA(pathClass))
            continue;
        Geom::Vec3 origin = MapActors::GetVec3(object, "origin");
        float nearest = 1e37f;
        for (const EdPolyVertex& point : points) {
            Geom::Vec3 d = point.pos - origin;
            float distance = Geom::Dot(d, d);
            if (distance < nearest)
                nearest = distance;
        }
        // Strictly less: on equal distances the earlier actor stays.
        if (nearest < best) {
            best = nearest;
            winner = static_cast<Engine::PathCurve*>(object);
        }
    }
    if (!winner)
        return;

    winner->curve.Clear();
    for (const EdPolyVertex& point : points)
        winner->curve.Add(point.pos);
    int32_t count = winner->curve.Count();
    if (winner->cyclic && count > 1) {
        const Geom::Vec3& first = winner->curve[0];
        const Geom::Vec3& last = winner->curve[count - 1];
        if (first.x == last.x && first.y == last.y && first.z == last.z)
            winner->curve.RemoveAt(count - 1);
    }
    Log::Printf("exported path curve (%s): %d verts", winner->name.ToString().CStr(), winner->curve.Count());
}
