// Bones, skins and clusters of the FBX scene: their links, the bone order
// (every parent before its children), the import scale moved to the root
// bones, and the split of bones that skin several meshes.
#include "Import/FbxDocument.h"

#include "Core/Containers/HashSet.h"
#include "Core/Containers/StableSort.h"
#include "Core/Diag/Log.h"

void FbxLimbNode::LinkConnections()
{
    for (FbxObject* d : connectedTo) {
        if (d->GetKind() == kFbxLimbNode) {
            parent = static_cast<FbxLimbNode*>(d);
            parent->children.Add(this);
        } else if (d->GetKind() == kFbxCluster) {
            FbxCluster* cluster = static_cast<FbxCluster*>(d);
            clusters.Add(cluster);
            cluster->bone = this;
        }
    }
}

void FbxSkin::LinkConnections()
{
    for (FbxObject* d : connectedTo)
        if (d->GetKind() == kFbxGeometry)
            geometry = static_cast<FbxGeometry*>(d);
}

void FbxSkin::FinishLinks()
{
    if (geometry == nullptr)
        return;
    for (FbxCluster* cluster : clusters)
        for (int32_t& index : cluster->indexes)
            index = int32_t(uint32_t(index) + uint32_t(geometry->firstPosition)); // wraps, never traps
}

void FbxCluster::LinkConnections()
{
    for (FbxObject* d : connectedTo)
        if (d->GetKind() == kFbxSkin) {
            skin = static_cast<FbxSkin*>(d);
            skin->clusters.Add(this);
        }
}

// The 16 numbers of a matrix child in row order.
static void ReadMatrix(FbxNode* n, StringView childName, Geom::Mat4& matrix)
{
    FbxNode* child = n->FindChild(childName, false);
    if (child == nullptr || child->First() == nullptr)
        return;
    const FbxProperty& p = *child->First();
    for (int32_t i = 0; i < 16; i++)
        matrix[i / 4][i % 4] = p.GetFloat(i);
}

void FbxCluster::Read()
{
    ReadMatrix(node, FbxName("Transform"), transform);
    ReadMatrix(node, FbxName("TransformLink"), transformLink);
    if (FbxNode* child = node->FindChild(FbxName("Indexes"), false); child && child->First()) {
        const FbxProperty& p = *child->First();
        indexes.Resize(p.ElementCount());
        for (int32_t i = 0; i < indexes.Count(); i++)
            indexes[i] = p.GetInt(i);
    }
    if (FbxNode* child = node->FindChild(FbxName("Weights"), false); child && child->First()) {
        const FbxProperty& p = *child->First();
        weights.Resize(p.ElementCount());
        for (int32_t i = 0; i < weights.Count(); i++)
            weights[i] = p.GetFloat(i);
    }
}

// Depths, then a stable sort by depth and the bone indices. A bone whose
// chain of parents does not end within the bone count is part of a cycle:
// the load fails naming it.
bool FbxDocument::NumberBones()
{
    int32_t n = limbNodes.Count();
    for (FbxLimbNode* bone : limbNodes) {
        int32_t depth = 0;
        for (FbxLimbNode* up = bone->parent; up != nullptr; up = up->parent) {
            if (++depth > n) {
                failure = "bone parents form a cycle";
                Log::Printf("error: fbx: the parents of bone \"%s\" form a cycle", bone->name.CStr());
                return false;
            }
        }
        bone->depth = depth;
    }
    StableSort(limbNodes.Data(), n, [](FbxLimbNode* a, FbxLimbNode* b) { return a->depth < b->depth; });
    for (int32_t i = 0; i < n; i++)
        limbNodes[i]->boneIndex = i;
    return true;
}

// The import scale leaves the mesh and reaches it again through the root
// bones' local matrices.
void FbxDocument::ScaleToRootBones()
{
    if (limbNodes.Count() == 0)
        return;
    for (Geom::Vec3& p : positions)
        p /= importScale;
    for (FbxLimbNode* bone : limbNodes)
        if (bone->depth == 0)
            bone->boneScale = importScale;
}

void FbxDocument::SplitAndRenameBones()
{
    for (int32_t i = 0; i < limbNodes.Count(); i++) {
        FbxLimbNode* s = limbNodes[i];
        int32_t k = s->clusters.Count();
        if (k <= 1)
            continue;
        Log::Printf("warning: limbnode \"%s\" had %d clusters => split into virtual child bones", s->name.CStr(), k);
        for (int32_t j = 1; j < k; j++) {
            FbxLimbNode* v = new FbxLimbNode;
            v->node = s->node;
            v->document = this;
            v->name = s->name;
            v->clusters.Add(s->clusters[j]);
            v->parent = s;
            s->clusters[j]->bone = v;
            limbNodes.Add(v);
            objects.Add(v);
        }
        s->clusters.Resize(1);
    }
    HashSet<String> names;
    for (FbxLimbNode* bone : limbNodes) {
        if (!names.Contains(bone->name)) {
            names.Insert(bone->name);
            continue;
        }
        String unique;
        for (int32_t n = 0;; n++) {
            unique = String::Printf("%s_%d", bone->name.CStr(), n);
            if (!names.Contains(unique))
                break;
        }
        Log::Printf("warning: renamed non-unique bone \"%s\" => \"%s\"", bone->name.CStr(), unique.CStr());
        bone->name = unique;
        names.Insert(unique);
    }
    NumberBones();
}
