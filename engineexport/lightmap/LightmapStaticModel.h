// Static models in the lightmap bake. LightmapBuilder::AddStaticModel
// registers an instance (a placed model); every distinct model gets one
// LightmapModelEntry whose triangles the builder holds once, in model space.
// Each instance receives one lightmap of the model's stored size (its
// instance group), into which copies of the model's stored charts, lit in
// the instance's place, are composed. The atlas writes each instance's page,
// UV offset and UV scale, which is what the caller reads after the bake.
//
// A model whose stored chart block is missing or fails its checks only
// casts shadows: no groups, page -1.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/RefCounted.h"
#include "Geom/Box.h"
#include "Geom/Matrix.h"
#include "Geom/Vector.h"
#include "engine/resources/ModelFile.h"
#include "engineexport/lightmap/LightmapGroup.h"

#include <cstdint>

struct LightmapModelEntry {
    RefPtr<Engine::ModelFile> model;
    int32_t firstTriangle = -1;          // in the builder's triangle list; -1 until injected
    RefPtr<LightmapGroup> modelGroup;    // template of the instance groups; null when the charts failed
    Array<RefPtr<LightmapGroup>> charts; // the stored charts, in stored order
    Array<int32_t> materials;            // builder material of each model material slot
    // The model tree's own triangle test while the bake's is bound; the
    // builder puts it back when it is destroyed, so the model never calls
    // into a builder that is gone.
    Geom::KdTree3<uint32_t>::IntersectElement savedIntersect;
    bool intersectBound = false;
};

struct LightmapStaticInstance {
    LightmapModelEntry* modelEntry = nullptr;
    RefPtr<Engine::ModelFile> model;
    uint64_t userValue = 0;
    RefPtr<LightmapGroup> instanceGroup;     // null for a model that only casts shadows
    Geom::Vec3 position = { 0, 0, 0 };
    Geom::Mat3 rotation = Geom::Mat3::Identity;  // the model's base rotation times the caller's
    float scale = 1.0f;
    Geom::Box3 worldBox;                     // transformed vertices, grown by 0.05
    Geom::Mat4 modelToWorld = Geom::Mat4::Identity;  // row vectors, translation in row 3
    Geom::Mat4 worldToModel = Geom::Mat4::Identity;
    Geom::Mat3 rotationCopy = Geom::Mat3::Identity;
    Geom::Mat3 normalMatrix = Geom::Mat3::Identity;  // inverse rotation; Transform() turns normals to world
    int32_t firstGroup = 0;                  // the instance's chart copies in the group list
    int32_t endGroup = 0;
    Geom::Vec2 uvOffset = { 0, 0 };          // the instance lightmap in its page, in page UVs
    Geom::Vec2 uvScale = { 0, 0 };
    int32_t page = -1;
    uint8_t hasDynamicTexels = 0;            // a baked-dynamic light reaches the instance
};
