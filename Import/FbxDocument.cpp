/*
 * Loads a binary FBX stream in a fixed order: node tree, global settings, objects, connections,
 * bone numbers, then the finishing steps on layers, polygons and bones. Objects keep pointers into
 * the node tree, so the two are replaced in the same load. Each object is made and read before
 * anything is linked, because a connection names its ends by id and both must already be in the id
 * map. Geometries append to the document's shared position and polygon arrays, which is why the
 * old scene has to be emptied before new objects are read.
 */
#include "Import/FbxDocument.h"

#include "Core/Diag/Log.h"
#include "Core/IO/File.h"
#include "Core/Vfs/Vfs.h"

#include <cmath>
#include <cstring>

FbxDocument::~FbxDocument()
{
    ClearScene();
    delete root;
}

bool FbxDocument::Load(const String& path, float scale, float yaw, float pitch, float roll)
{
    RefPtr<VfsFile> file = new VfsFile();
    // A file that cannot be opened leaves an earlier scene as it was.
    if (!file->Open(path, kFileRead, kShareAll) || !(file->GetFlags() & kStreamOpen)) {
        file->Close();
        return false;
    }
    bool ok = ReadBinary(file.Get(), scale, yaw, pitch, roll);
    file->Close();
    return ok;
}

bool FbxDocument::ReadBinary(Stream* stream, float scale, float yaw, float pitch, float roll)
{
    failure = nullptr;
    // Positions are multiplied by the scale and, in files with bones, divided
    // by it again: a zero or non-finite scale would destroy every position.
    if (scale == 0 || !std::isfinite(scale)) {
        // Refused before the stream or the earlier scene is touched.
        failure = "import scale must be finite and not 0";
        Log::Printf("error: fbx: %s", failure);
        return false;
    }
    importScale = scale;
    importRotation = Geom::Mat3::FromYawPitchRoll(yaw, pitch, roll);
    version = 0;
    FbxReadContext context;
    context.stream = stream;
    context.fileSize = stream->GetSize();
    context.maxDataBytes = maxDataBytes;
    if (!ReadTree(context)) {
        // The objects of an earlier load point into the tree just replaced.
        ClearScene();
        failure = context.failure ? context.failure : "damaged file";
        Log::Printf("error: fbx: %s at offset %lld", failure, (long long)stream->Tell());
        return false;
    }
    // The earlier objects still hold pointers into the deleted tree, so nothing may use their
    // nodes before this call. Deleting them is fine, as their destructors do not follow `node`.
    ClearScene();
    ReadGlobalSettings();
    ReadObjects();
    ReadConnections();
    if (!NumberBones())
        return false;
    Finish();
    return true;
}

// The header and the top-level records up to their null record.
bool FbxDocument::ReadTree(FbxReadContext& context)
{
    Stream* stream = context.stream;
    // Relative to where the stream stands on entry. The 20 skipped bytes, the 3 tested ones and
    // the 4 of the version put the first record 27 bytes further on.
    stream->Seek(20, kSeekCurrent);
    uint8_t magic[3];
    if (!stream->ReadExact(magic, 3) || magic[0] != 0x00 || magic[1] != 0x1A || magic[2] != 0x00)
        return context.Fail("not a binary FBX file");
    if (!stream->ReadU32(version))
        return context.Fail("file ends inside the header");
    // From here on a failure leaves a partly read tree under `root`; the next load that gets this
    // far, or the destructor, deletes it.
    delete root;
    root = new FbxNode;
    for (;;) {
        // Read into a local first, because the null record that ends the list must not become a
        // child of the root.
        FbxNode header;
        if (!header.ReadHeader(context))
            return false;
        if (header.IsNullRecord())
            return true;
        FbxNode* node = new FbxNode;
        node->endOffset = header.endOffset;
        node->propertyCount = header.propertyCount;
        node->propertyListLength = header.propertyListLength;
        node->nameLength = header.nameLength;
        // Joined to the root before its content is read, so that a failing Read leaves the node in
        // the tree and not without an owner.
        root->AddChild(node);
        if (!node->Read(context, true))
            return false;
    }
}

// `objects` is the one owning list; the typed lists and the id map repeat its pointers and must be
// emptied with it. Triangles point into the polygons' corners, so they go together too. The node
// tree stays.
void FbxDocument::ClearScene()
{
    positions.Clear();
    polygons.Clear();
    triangles.Clear();
    materialNames.Clear();
    for (FbxObject* object : objects)
        delete object;
    objects.Clear();
    geometries.Clear();
    meshModels.Clear();
    limbNodes.Clear();
    skins.Clear();
    clusters.Clear();
    animationLayers.Clear();
    animationStacks.Clear();
    objectsById.Clear();
}

// The root itself when so named, else its first child of that name.
FbxNode* FbxDocument::TopLevel(StringView name) const
{
    return root ? root->FindChild(name, false) : nullptr;
}

void FbxDocument::ReadGlobalSettings()
{
    // -1 stands for an axis the file does not give.
    upAxis = frontAxis = coordAxis = -1;
    unitScaleFactor = 0;
    FbxNode* settings = TopLevel(FbxName("GlobalSettings"));
    if (settings == nullptr)
        return;
    struct Row {
        StringView name;
        int32_t* field;
    };
    const Row rows[] = {
        {FbxName("UpAxis"), &upAxis},       {FbxName("UpAxisSign"), &upAxisSign},
        {FbxName("FrontAxis"), &frontAxis}, {FbxName("FrontAxisSign"), &frontAxisSign},
        {FbxName("CoordAxis"), &coordAxis}, {FbxName("CoordAxisSign"), &coordAxisSign},
    };
    for (const Row& row : rows) {
        FbxNode* p = settings->FindProperty(row.name, true);
        // The value is the fifth property of a "P" record, after the name, two type texts and the
        // flags. A shorter record leaves the field unchanged.
        if (p && p->properties.Count() > 4)
            *row.field = p->properties[4].GetInt(0);
    }
    FbxNode* p = settings->FindProperty(FbxName("UnitScaleFactor"), true);
    if (p && p->properties.Count() > 4)
        unitScaleFactor = p->properties[4].GetDouble(0);
}

// The text of a node's property i, empty when it has none.
static String PropertyText(const FbxNode* node, int32_t i)
{
    return node->properties.Count() > i ? node->properties[i].ToString(0) : String();
}

static bool HasType(const FbxNode* node, StringView type)
{
    // An object record starts with id, name and type, so the type is property 2.
    return node->properties.Count() >= 3 && node->properties[2].TextEquals(type);
}

// Makes the object for one child of "Objects" and files it in its typed
// list; materials and unknown children become plain objects.
FbxObject* FbxDocument::MakeObject(FbxNode* child)
{
    const String& kind = child->name;
    if (kind.EqualsView(FbxName("Geometry"))) {
        FbxGeometry* geometry = new FbxGeometry;
        // Both pointers must be set before Read, which takes its data from `node` and appends to
        // the document's arrays.
        geometry->document = this;
        geometry->node = child;
        geometry->Read();
        geometries.Add(geometry);
        return geometry;
    }
    // There is no return here: the material goes on to the end and becomes a plain object, so
    // connections that name its id still resolve.
    if (kind.EqualsView(FbxName("Material")))
        materialNames.Add(PropertyText(child, 1));
    // Models of any other type also end as plain objects, which the link passes ignore because
    // their kind is kFbxOther.
    if (kind.EqualsView(FbxName("Model")) && (HasType(child, FbxName("Mesh")) || HasType(child, FbxName("LimbNode")))) {
        FbxObject* model;
        if (HasType(child, FbxName("Mesh"))) {
            FbxMeshModel* mesh = new FbxMeshModel;
            meshModels.Add(mesh);
            model = mesh;
        } else {
            FbxLimbNode* bone = new FbxLimbNode;
            limbNodes.Add(bone);
            model = bone;
        }
        model->document = this;
        model->node = child;
        model->name = PropertyText(child, 1);
        // Needs `node`. Objects that do not come this way keep the default transform values.
        model->ReadTransform();
        return model;
    }
    if (kind.EqualsView(FbxName("Deformer")) && (HasType(child, FbxName("Skin")) || HasType(child, FbxName("Cluster")))) {
        FbxObject* deformer;
        if (HasType(child, FbxName("Skin"))) {
            FbxSkin* skin = new FbxSkin;
            skins.Add(skin);
            deformer = skin;
        } else {
            FbxCluster* cluster = new FbxCluster;
            // Only `node` is set this early; `document` is still null while Read runs.
            cluster->node = child;
            cluster->Read();
            clusters.Add(cluster);
            deformer = cluster;
        }
        deformer->document = this;
        deformer->node = child;
        deformer->name = PropertyText(child, 1);
        return deformer;
    }
    FbxObject* object = nullptr;
    if (kind.EqualsView(FbxName("AnimationStack"))) {
        FbxAnimationStack* stack = new FbxAnimationStack;
        stack->name = PropertyText(child, 1);
        animationStacks.Add(stack);
        object = stack;
    } else if (kind.EqualsView(FbxName("AnimationLayer"))) {
        FbxAnimationLayer* layer = new FbxAnimationLayer;
        animationLayers.Add(layer);
        object = layer;
    } else if (kind.EqualsView(FbxName("AnimationCurve"))) {
        FbxAnimationCurve* curve = new FbxAnimationCurve;
        curve->node = child;
        curve->Read();
        object = curve;
    } else if (kind.EqualsView(FbxName("AnimationCurveNode")) && child->properties.Count() >= 2) {
        FbxAnimationCurveNode* curveNode = new FbxAnimationCurveNode;
        curveNode->node = child;
        curveNode->Read();
        object = curveNode;
    } else {
        object = new FbxObject;
    }
    object->document = this;
    object->node = child;
    return object;
}

void FbxDocument::ReadObjects()
{
    FbxNode* objectsNode = TopLevel(FbxName("Objects"));
    if (objectsNode == nullptr)
        return;
    for (FbxNode* child : objectsNode->children)
        objects.Add(MakeObject(child));
    for (FbxObject* object : objects) {
        const FbxProperty* first = object->node->First();
        // Objects whose first property is no 64-bit integer share the key -1. For a repeated key
        // the map keeps the last object, while `objects` still holds them all.
        int64_t key = first && first->kind == kFbxInt64 ? first->GetInt64(0) : -1;
        objectsById.ValueAt(objectsById.FindOrAdd(key)) = object;
    }
}

void FbxDocument::ReadConnections()
{
    FbxNode* connections = TopLevel(FbxName("Connections"));
    if (connections == nullptr)
        return;
    for (FbxNode* c : connections->children) {
        if (c->properties.Count() < 3)
            continue;
        // "OO" joins object to object and "OP" object to property; both are recorded alike,
        // without the property's name.
        if (!c->properties[0].TextEquals(FbxName("OO")) && !c->properties[0].TextEquals(FbxName("OP")))
            continue;
        FbxObject** from = objectsById.FindValue(c->properties[1].GetInt64(0));
        FbxObject** to = objectsById.FindValue(c->properties[2].GetInt64(0));
        // Ids without an object are skipped, such as 0, which stands for the scene's root. A
        // record "OO", 5, 9 adds object 9 to the list of object 5.
        if (from && to)
            (*from)->connectedTo.Add(*to);
    }
    // Runs in the order of `objects`, which is file order; that order decides the places in lists
    // such as a curve node's curves.
    for (FbxObject* object : objects)
        object->LinkConnections();
    for (FbxObject* object : objects)
        object->FinishLinks();
}

// The order of the steps matters. Sorting moves polygons, so it must come before triangles take
// pointers to their corners; tangents are computed through those triangles and from the flipped V.
void FbxDocument::Finish()
{
    for (FbxAnimationLayer* layer : animationLayers)
        for (FbxAnimationCurveNode* curveNode : layer->curveNodes) {
            // Nodes spanning 0 to 2 and 1 to 3 give the layer 0 to 3. A node without keys still
            // has its start values of 1e307 and -1e307 and changes nothing; a layer with no keys
            // at all ends with its start after its end.
            layer->startTime = std::fmin(layer->startTime, curveNode->startTime);
            layer->endTime = std::fmax(layer->endTime, curveNode->endTime);
        }
    SortPolygons();
    ScaleToRootBones();
    FlipVAndTriangulate();
    ComputeTangents();
}
