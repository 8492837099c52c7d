// Quake-family map reader: reads .map text (classic and bracketed-axis plane
// lines, brushDef, brushDef3, patchDef2 and patchDef3 blocks, an optional
// Version header) into plain records. Every brush face gets its polygon cut
// from the brush planes, corners welded per brush, and texture coordinates
// in normalized units (1.0 = one whole texture); classic faces measure their
// texture in the texture folder (TextureSizeProbe.cpp). The map import of
// the brush builders turns these records into editor brushes and actors.
//
// Positions and plane distances are divided by `scale`. Every number passes
// through float precision. Errors go to the log as
// "<text> at line L column C"; the first one ends the read, and entities
// read before it stay. Single-threaded: a reader belongs to its caller.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/OwnPtr.h"
#include "Core/Lex/TokenStream.h"
#include "Core/Text/String.h"
#include "Geom/Plane.h"
#include "Geom/Vector.h"

struct QMapVertex {
    Geom::Vec3 position;
    Geom::Vec2 texCoord; // s, t
};

// One record for brush faces and patches.
struct QMapFace {
    QMapVertex points[3] = {};     // defining points of classic and brushDef faces, divided by the scale
    Geom::Plane3 plane = {};       // brushDef: through the points; brushDef3: as written (d / scale)
    Array<QMapVertex> polygon;     // face: corners cut from the planes; patch: the control grid, row-major
    String material;
    int32_t contents = 0;          // the classic line's number, 2 for clip materials
    uint64_t surfaceFlags = 0;     // kSurfaceCaulk: caulk and every other material that is not drawn
    Geom::Vec3 textureOrigin = {}; // s = (p - textureOrigin) . sAxis + sOffset, t likewise
    Geom::Vec3 sAxis = {};
    Geom::Vec3 tAxis = {};
    float sOffset = 0.0f;
    float tOffset = 0.0f;
    int32_t patchHeight = 0; // points per row
    int32_t patchWidth = 0;  // rows
    bool planeGiven = false; // brushDef3

    static constexpr uint64_t kSurfaceCaulk = 0x20;
    static constexpr int32_t kContentsClip = 2;
};

struct QMapBrush {
    Array<QMapFace> faces;
    Array<QMapFace> patches;
    int32_t contents = 0; // OR of the faces' contents
};

struct QMapEntity {
    HashMap<String, String> keys;
    Array<QMapBrush> brushes;
    Geom::Vec3 origin = {}; // "origin" divided by the scale
    bool hasOrigin = false;
    bool noFlood = false;

    bool GetString(const char* key, String& value) const;
    // Reads the value as a decimal number; false (value unchanged) when the
    // key is absent or its value does not begin with a number.
    bool GetFloat(const char* key, float& value) const;
    // Three numbers in turn; components read before a failure stay stored.
    bool GetVec3(const char* key, Geom::Vec3& value) const;
};

struct QMapTextureSize {
    int32_t width;
    int32_t height;
};

class QMapReader {
public:
    // Filled by the caller before Read.
    float scale = 1.0f;                // every position and plane distance is divided by it
    int32_t defaultTextureSize = 64;   // for textures that cannot be measured
    String textureFolder;              // normalised by Read
    String clipMaterialList;           // comma-separated extra clip materials
    String materialPrefix;             // put before every material after the read
    Array<QMapEntity> entities;        // appended to by each read
    int32_t worldspawnIndex = -1;

    OwnPtr<TokenStream> tokenStream;
    OwnPtr<TokenStream> lineTokens; // over a plane line's remainder or a value
    HashMap<String, QMapTextureSize> textureSizes; // by material name as written
    Array<String> clipMaterials;

    // Reads [text, textEnd). True when all of it was read without error.
    bool Read(const char* text, const char* textEnd);

    // On entry width and height hold the default; on return the measured
    // size or the default (cached per material, one log line when missing).
    void GetTextureSize(const String& material, int32_t& width, int32_t& height);

    static constexpr double kBoxExtent = 8192.0;

private:
    bool ReadEntity();
    bool ReadBrush(Array<QMapBrush>& brushes);
    bool ReadFace(Array<QMapFace>& faces, const Geom::Vec3 points[3]);
    bool ReadFaceRemainder(QMapFace& face, TokenStream& faceTokens, const Geom::Vec3 points[3],
                           const Geom::Vec3& normal, int32_t width, int32_t height);
    bool ReadDefBlock(QMapBrush& brush, int32_t faceKind, int32_t patchKind);
    bool ReadDefFace(QMapBrush& brush, int32_t faceKind);
    bool ReadPatch(QMapBrush& brush, int32_t patchKind);
    bool ReadNumber(double& value, TokenStream* stream, bool quiet);
    bool ReadNumbers(TokenStream* stream, double* values, int32_t count);
    bool ReadMaterialLine(String& material);
    bool Expect(TokenStream* stream, int32_t kind);
    void ReportAt(const Token& token, const char* text);
    void Report(TokenStream* stream, const char* text);
    void ClassifyMaterial(QMapFace& face) const;
    void CutPolygons(QMapBrush& brush) const;
    void CutNewPolygons(int32_t firstEntity);
    void ApplyMaterialPrefix();
};

// Size from the first 0xC0 frame header of path + ".jpg" (or ".JPG").
bool ReadJpegSize(const String& path, int32_t& width, int32_t& height);
