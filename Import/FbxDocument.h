// The scene of one binary FBX file: its node tree (Import/FbxNode.h), the
// objects made from the children of "Objects" and linked by "Connections",
// and what the model builder reads of them: control points, polygons sorted
// by material and cut into fan triangles with tangents, materials, bones in
// parent-before-child order with their skin clusters, animation curves and
// the local transform of every mesh model and bone.
//
// Made empty, loaded once (a second load replaces everything), read by the
// model builder and destroyed by the model import; it belongs to the thread
// that loads it. `objects` owns every object; the typed lists and the id map
// point into it. Positions are in file units times the import scale, except
// in files with bones, where the scale moves to the root bones. Times are
// seconds, angles degrees.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Text/String.h"
#include "Geom/Matrix.h"
#include "Import/FbxNode.h"

#include <cstdint>

class FbxDocument;
class FbxGeometry;
class FbxLimbNode;
class FbxSkin;
class FbxCluster;
class FbxAnimationCurve;
class FbxAnimationCurveNode;
class FbxAnimationLayer;
class FbxAnimationStack;

enum FbxObjectKind : int32_t {
    kFbxOther = 0,
    kFbxGeometry = 1,
    kFbxMeshModel = 2,
    kFbxLimbNode = 3,
    kFbxSkin = 4,
    kFbxCluster = 5,
    kFbxAnimationCurve = 6,
    kFbxAnimationCurveNode = 7,
    kFbxAnimationLayer = 8,
    kFbxAnimationStack = 9,
};

// Corner flags.
enum : int32_t {
    kFbxCornerNormal = 1,
    kFbxCornerUV = 2,
};

struct FbxPolygonVertex {
    int32_t flags = 0;
    int32_t positionIndex = -1;
    Geom::Vec3 normal = {0, 0, 0};
    Geom::Vec4 tangent = {0, 0, 0, 0}; // w is the handedness, +1 or -1
    Geom::Vec2 uv = {0, 0};
};

struct FbxPolygon {
    StackArray<FbxPolygonVertex, 4> corners;
    int32_t material = -1;
};

// Corners point into the document's polygons, which never change after the
// triangles are made.
struct FbxTriangle {
    FbxPolygonVertex* corners[3];
    int32_t material;
};

class FbxObject {
public:
    FbxObject() = default;
    virtual ~FbxObject() = default;
    FbxObject(const FbxObject&) = delete;
    FbxObject& operator=(const FbxObject&) = delete;

    // First pass over connectedTo, once every connection is known.
    virtual void LinkConnections() {}
    // Second pass, after every object's first pass.
    virtual void FinishLinks() {}
    virtual FbxObjectKind GetKind() const { return kFbxOther; }
    // The local transform for the given translation, rotation (degrees) and
    // scaling, with this object's pivots, offsets and pre- and post-rotation.
    virtual void ComputeLocalMatrix(Geom::Mat4& out, const Geom::Vec3& t, const Geom::Vec3& r,
                                    const Geom::Vec3& s) const;

    // The "P" records of the transform, read for mesh models and bones.
    void ReadTransform();
    void GetLocalMatrix(Geom::Mat4& out) const { ComputeLocalMatrix(out, translation, rotation, scaling); }

    String name;
    Array<FbxObject*> connectedTo;
    Geom::Vec3 translation = {0, 0, 0};
    Geom::Vec3 rotation = {0, 0, 0};
    Geom::Vec3 scaling = {1, 1, 1};
    Geom::Vec3 preRotation = {0, 0, 0};
    Geom::Vec3 postRotation = {0, 0, 0};
    Geom::Vec3 rotationOffset = {0, 0, 0};
    Geom::Vec3 rotationPivot = {0, 0, 0};
    Geom::Vec3 scalingOffset = {0, 0, 0};
    Geom::Vec3 scalingPivot = {0, 0, 0};
    FbxDocument* document = nullptr;
    FbxNode* node = nullptr;
};

class FbxGeometry : public FbxObject {
public:
    FbxObjectKind GetKind() const override { return kFbxGeometry; }
    void LinkConnections() override;

    void Read();
    void ReadNormalLayer(FbxNode* layer, int32_t flag, int32_t components, StringView dataName, StringView indexName);
    void ReadUVLayer(FbxNode* layer, int32_t flag, int32_t components, StringView dataName, StringView indexName);
    void ReadMaterialLayer(FbxNode* layer, StringView dataName);

    int32_t firstPosition = 0;
    int32_t firstPolygon = 0;
    int32_t positionCount = 0;
    int32_t polygonCount = 0;

private:
    void ReadPolygons(const FbxProperty& indices);
    void ReadCornerLayer(FbxNode* layer, int32_t flag, int32_t components, StringView dataName, StringView indexName);
};

class FbxMeshModel : public FbxObject {
public:
    FbxObjectKind GetKind() const override { return kFbxMeshModel; }
    void LinkConnections() override;

    FbxGeometry* geometry = nullptr;
    FbxMeshModel* parentModel = nullptr;
};

class FbxLimbNode : public FbxObject {
public:
    FbxObjectKind GetKind() const override { return kFbxLimbNode; }
    void LinkConnections() override;
    // Translation and scaling are multiplied by boneScale first.
    void ComputeLocalMatrix(Geom::Mat4& out, const Geom::Vec3& t, const Geom::Vec3& r,
                            const Geom::Vec3& s) const override;

    Array<FbxCluster*> clusters;
    FbxLimbNode* parent = nullptr;
    Array<FbxLimbNode*> children; // virtual child bones are not listed
    int32_t depth = 0;
    int32_t boneIndex = -1;
    float boneScale = 1;
};

class FbxSkin : public FbxObject {
public:
    FbxObjectKind GetKind() const override { return kFbxSkin; }
    void LinkConnections() override;
    // Makes the clusters' indexes global once every cluster has joined.
    void FinishLinks() override;

    FbxGeometry* geometry = nullptr;
    Array<FbxCluster*> clusters;
};

class FbxCluster : public FbxObject {
public:
    FbxObjectKind GetKind() const override { return kFbxCluster; }
    void LinkConnections() override;
    void Read();

    FbxSkin* skin = nullptr;
    FbxLimbNode* bone = nullptr;
    Geom::Mat4 transform = Geom::Mat4::Identity;
    Geom::Mat4 transformLink = Geom::Mat4::Identity;
    Array<int32_t> indexes; // into the document's positions once linked; not range-checked
    Array<float> weights;
};

class FbxAnimationCurve : public FbxObject {
public:
    FbxObjectKind GetKind() const override { return kFbxAnimationCurve; }
    void LinkConnections() override;
    void Read();

    float defaultValue = 0;
    Array<double> keyTimes; // seconds, ascending
    Array<float> keyValues; // as many as keyTimes
};

class FbxAnimationCurveNode : public FbxObject {
public:
    enum Channel : int32_t { kNone = 0, kTranslation = 1, kRotation = 2, kScaling = 3 };

    FbxObjectKind GetKind() const override { return kFbxAnimationCurveNode; }
    void LinkConnections() override;
    void Read();
    // (x, y, z) at time t in seconds from the first three curves; scaling
    // defaults to 1 where a curve is missing, the other channels to 0.
    Geom::Vec3 Evaluate(double t) const;

    int32_t channel = kNone;
    StackArray<FbxAnimationCurve*, 3> curves;
    FbxLimbNode* target = nullptr;
    double startTime = 1e307;
    double endTime = -1e307;
};

class FbxAnimationLayer : public FbxObject {
public:
    FbxObjectKind GetKind() const override { return kFbxAnimationLayer; }
    void LinkConnections() override;
    // Every key time of every curve of the layer, once each, ascending.
    void CollectKeyTimes(Array<double>& out) const;

    Array<FbxAnimationCurveNode*> curveNodes;
    double startTime = 1e307;
    double endTime = -1e307;
};

class FbxAnimationStack : public FbxObject {
public:
    FbxObjectKind GetKind() const override { return kFbxAnimationStack; }

    Array<FbxAnimationLayer*> layers;
};

class FbxDocument {
public:
    FbxDocument() = default;
    ~FbxDocument();
    FbxDocument(const FbxDocument&) = delete;
    FbxDocument& operator=(const FbxDocument&) = delete;

    // Opens the path through the virtual file system and reads it. The scale
    // must be finite and not 0; angles are yaw, pitch and roll in degrees.
    bool Load(const String& path, float scale, float yaw, float pitch, float roll);
    // False on a damaged file, with the reason in `failure` and one "error: "
    // line in the log.
    bool ReadBinary(Stream* stream, float scale, float yaw, float pitch, float roll);
    // Gives every cluster a bone of its own (virtual child bones for bones
    // that skin several meshes) and makes bone names unique; the model
    // builder calls it before it reads the bones.
    void SplitAndRenameBones();

    FbxNode* root = nullptr;
    uint32_t version = 0;
    Array<Geom::Vec3> positions;
    Array<FbxPolygon> polygons;
    Array<FbxTriangle> triangles;
    Array<String> materialNames;
    Array<FbxObject*> objects; // owned
    Array<FbxGeometry*> geometries;
    Array<FbxMeshModel*> meshModels;
    Array<FbxLimbNode*> limbNodes;
    Array<FbxSkin*> skins;
    Array<FbxCluster*> clusters;
    Array<FbxAnimationLayer*> animationLayers;
    Array<FbxAnimationStack*> animationStacks;
    HashMap<int64_t, FbxObject*> objectsById;
    int32_t upAxis = -1;
    int32_t upAxisSign = 1;
    int32_t frontAxis = -1;
    int32_t frontAxisSign = 1;
    int32_t coordAxis = -1;
    int32_t coordAxisSign = 1;
    float importScale = 1;
    Geom::Mat3 importRotation = Geom::Mat3::Identity;
    double unitScaleFactor = 0;

    // Why the last load failed; null after a successful one.
    const char* failure = nullptr;
    // Array and string bytes one load may hold (tests lower it).
    int64_t maxDataBytes = kFbxMaxDataBytes;

private:
    bool ReadTree(FbxReadContext& context);
    void ClearScene();
    void ReadGlobalSettings();
    void ReadObjects();
    FbxObject* MakeObject(FbxNode* child);
    void ReadConnections();
    bool NumberBones();
    void Finish();
    void SortPolygons();
    void ScaleToRootBones();
    void FlipVAndTriangulate();
    void ComputeTangents();
    FbxNode* TopLevel(StringView name) const;
};
