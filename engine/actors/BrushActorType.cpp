// The reflected type of Engine::Brush: the CSG type enum, the material
// remap record, then the properties in the order the property view lists
// them. The portal-blocked state, the skip-next-move flag and the glass
// state are native only.
#include "engine/classes/EngineClasses.h"

#include "Core/Reflect/TypeInfo.h"
#include "Geom/GeomModule.h"
#include "engine/map/ReflectRecords.h"

// Describes a brush to the reflection system by handing over one instance together with the
// address of each member, its property name, its flags and, for some, a help text. The nested enum
// and the remap record are registered first, because properties of those types follow. Flags of 0
// mark state that loading or the map supplies, while PropEditable marks what a designer sets.
REFLECT_TYPE_NAME(Engine::Brush::CsgType, "Engine::Brush::CsgType")
REFLECT_TYPE_NAME(Engine::Brush::MaterialRemap, "Engine::Brush::MaterialRemap")

namespace Engine {

void Brush::DescribeType(Brush* b, ClassInfo* c)
{
    // The numbers are written by hand and have to agree with the C++ enumerators; CsgTypeColor
    // indexes its colour table with these values, 0 to 5.
    c->AddBasicType("Engine::Brush::CsgType", TypeEnum, 4, 4, 0)
        ->AddEnumValue("CSG_NONE", 0)
        ->AddEnumValue("CSG_ACTIVE", 1)
        ->AddEnumValue("CSG_ADD", 2)
        ->AddEnumValue("CSG_ADD_SEMISOLID", 3)
        ->AddEnumValue("CSG_ADD_NONSOLID", 4)
        ->AddEnumValue("CSG_SUBTRACT", 5);

    StructInfo* remap = NewRecord<MaterialRemap>(c, "Engine::Brush::MaterialRemap");
    // A sample record that lives for this call; its address and those of its members are what the
    // two calls below need.
    MaterialRemap r;
    AddProperty(remap, &r, &r.source, "source", 0);
    AddProperty(remap, &r, &r.target, "target", 0);
    AddRecord(c, remap);

    // An index into the compiled brush table; Loaded relinks it by name when it no longer fits the
    // map.
    AddProperty(c, b, &b->mapBrush, "mapBrush", 0);
    AddProperty(c, b, &b->csgType, "csgType", PropEditable);
    AddProperty(c, b, &b->csgTarget, "csgTarget", PropEditable,
                "target brush name for CSG result of this brush\nthis way we can e.g. create Movers from a group of CSG brushes");
    AddProperty(c, b, &b->exportPivot, "exportPivot", PropEditable, "bounding-box relative pivot for export");
    AddProperty(c, b, &b->initialZonePortals, "initialZonePortals", 0);
    AddProperty(c, b, &b->navMeshArea, "navMeshArea", 0);
    AddProperty(c, b, &b->splitNavMesh, "splitNavMesh", PropEditable);
    AddProperty(c, b, &b->invertMoverNavBlock, "invertMoverNavBlock", PropEditable,
                "if this is enabled, mover will block area if open, not closed");
    AddProperty(c, b, &b->navAreaBlocked, "navAreaBlocked", PropEditable);
    AddProperty(c, b, &b->brushHidden, "brushHidden", 0);
    // Loaded and BlockPortalVisibility both test this, so changing it between the two unbalances
    // the portal counts.
    AddProperty(c, b, &b->ignoreVisBlocking, "ignoreVisBlocking", PropTransient);
    AddProperty(c, b, &b->zoneVolume, "zoneVolume", PropEditable, "box-expand embedded ZoneInfo volume");
    AddProperty(c, b, &b->zoneVolumePtr, "zoneVolumePtr", 0);
    AddProperty(c, b, &b->materialRemap, "materialRemap", 0);
    AddProperty(c, b, &b->forceAttachAsChild, "forceAttachAsChild", PropEditable);
}

} // namespace Engine
