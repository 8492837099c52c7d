// Wavefront OBJ importer: reads "v", "vn", "vt", "f", "o", "g", "mtllib" and
// "usemtl" statements into shared position, texture-coordinate and normal
// arrays, the faces as written (polygons) and a fan-triangulated triangle
// list. After a load exact duplicates are merged, every triangle corner has
// a texture coordinate and a normal (smoothed normals replace all of them
// when any corner lacks one), and triangles are ordered by name, stably.
// The editor's map model imports OBJ meshes into brushes through it.
// Indices are 0-based, -1 = none. Not synchronised; one load at a time.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Lex/TokenStream.h"
#include "Core/Text/String.h"
#include "Core/Text/StringPool.h"
#include "Geom/Vector.h"

#include <cstring>

class Stream;

struct ObjCorner {
    int32_t position;
    int32_t texCoord;
    int32_t normal;
};

struct ObjTriangle {
    int32_t position[3];
    int32_t texCoord[3];
    int32_t normal[3];
    int32_t groupIndex;
    String name; // chosen by the name mode
    String groupName;
    String objectName;
};

struct ObjPolygon {
    Array<ObjCorner> corners;
    int32_t groupIndex;
    String name;
    String groupName;
    String objectName;
};

// Triangles and polygons hold numbers, Strings (one counted pointer each)
// and a heap Array, all of which stay valid when their bytes move: growing
// arrays of a million triangles move them by copying bytes.
template<class T>
struct ByteRelocatedTraits {
    static constexpr bool kPlain = false;
    static void ConstructEmpty(T* slot) { new (slot) T; }
    static void Relocate(T* from, T* to) { std::memcpy(static_cast<void*>(to), static_cast<void*>(from), sizeof(T)); }
    static void Destroy(T* element) { element->~T(); }
};
template<>
struct ArrayElementTraits<ObjTriangle> : ByteRelocatedTraits<ObjTriangle> {};
template<>
struct ArrayElementTraits<ObjPolygon> : ByteRelocatedTraits<ObjPolygon> {};

class ObjModel {
public:
    enum NameMode : int32_t { kNameMaterial = 0, kNameGroup = 1, kNameObject = 2 };

    Array<Geom::Vec3> positions;
    Array<Geom::Vec2> texCoords; // (u, 1 - v)
    Array<Geom::Vec3> normals;   // the file's, then generated ones
    Array<ObjTriangle> triangles;
    Array<ObjPolygon> polygons;  // corners keep -1 where the file gave nothing
    String materialLibrary;      // named, never opened
    String materialName;
    String objectName;
    String groupName;
    int32_t groupCounter = 0;
    bool hasAllNormals = false;  // every triangle corner had its own normal in the file

    ObjModel() = default;
    ObjModel(const ObjModel&) = delete;
    ObjModel& operator=(const ObjModel&) = delete;

    // Empties the model and reads the whole stream; `displayName` only
    // appears in messages, positions are multiplied by `scale`. On false the
    // model holds what was read up to the error, unfinished.
    bool Load(Stream* stream, const String& displayName, const Geom::Vec3& scale, int32_t nameMode);
    void Clear();
    void Compact();
    // Y-up to Z-up: (x, y, z) becomes (x, -z, y) and every winding turns
    // round, so faces keep facing outwards.
    void ConvertToZUp();

    static constexpr float kCollinearTolerance = 1.0f / 1152.0f;
    static constexpr float kSmoothingCosine = 0.9238795f; // 22.5 degrees

private:
    bool ReadFloat(float& value);
    bool ReadVec3(Array<Geom::Vec3>& into);
    bool ReadFace();
    bool ReadIndex(int32_t k, int32_t& index);
    bool ReadName(String& name);
    void AddFaceRecords();
    void ReportParseError(const Token& token);
    void DropRestOfLine();
    const String& CurrentName() const;
    void SortTriangles();
    void MergeDuplicates();
    void BuildNormals();

    StringPool namePool;
    Array<ObjCorner> corners; // of the face being read
    int32_t nameMode = kNameMaterial;
    int32_t groupIndex = -1;
    TokenStream* tokens = nullptr; // during a load
    String sourceName;
    Geom::Vec3 loadScale = { 1.0f, 1.0f, 1.0f };
};
