// The fragment steps of the map compiler's CSG operations: merging the
// fragments cut from one brush poly back together, inserting T-junction
// vertices between fragments, writing fragments back into their brush as
// undo actions, and the centre of a leaf of the compiled world, which the
// outside removal searches paths between. A fragment keeps the brush link of the poly it was cut from, and
// its `tag` names that poly in the brush that receives it; fragments of one
// source poly lie next to each other in their set.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/HashSet.h"
#include "Geom/BoxTree.h"
#include "Geom/Polygon.h"
#include "editor/edpoly/EdPoly.h"
#include "editor/map/BspWorld.h"
#include "editor/map/EdMap.h"

#include <cstdint>

// Merges fragments with the same brush link until a pass merges nothing;
// a merged-away fragment is emptied and stays in the set. scratch is work
// space.
void MergeCsgFragments(EdPoly& scratch, Array<EdPoly>& set);

// Inserts into each fragment of set the vertices of its neighbours in set
// (both ways) and in otherSet (one way) that lie on its edges. The trees
// hold the fragment bounds of each set, item = fragment index.
void FixCsgFragmentTJunctions(EdPoly& scratch, Array<EdPoly>& set, const Array<EdPoly>& otherSet,
                              const Geom::AabbTree<int32_t>& treeOfSet, const Geom::AabbTree<int32_t>& treeOfOtherSet);

struct CsgRecordContext {
    int32_t brushIndex;
    HashSet<PolyKey>* touched;   // may be null when not collecting
    EdMap* map;
    EdBrush* brush;
};

// The first fragment of each source poly replaces it, the following ones
// are appended to the brush; with collect, every (brush, poly) written goes
// into the context's touched set.
void RecordCsgFragments(CsgRecordContext& context, const Array<EdPoly>& set, bool collect);

// The mean centre of the leaf's portal polygons with more than 2 points;
// (0, 0, 0) without any, or for a leaf or portal index out of range.
Geom::Vec3 GetCsgCellCenter(const BspWorld& world, int32_t leaf);
