/*
 * Reads OBJ text token by token into shared arrays, then finishes the mesh in a fixed sequence.
 * Load dispatches on the statement keyword, and the readers append to the arrays or change the
 * current names and group, which each later face copies into its records. Faces become both a
 * polygon and a fan of triangles, with indices already checked against the elements read so far.
 * Once the text is used up, positions are scaled, triangles sorted by name, equal elements merged
 * and missing texture coordinates and normals filled in. The merge has to come before the normals,
 * because smoothing finds neighbours by shared position index. A reader that returns false ends
 * the load before any of these finishing steps.
 */
#include "Import/ObjModel.h"

#include "Core/Containers/HashMap.h"
#include "Core/Containers/StableSort.h"
#include "Core/Diag/Log.h"
#include "Core/IO/BufferedStream.h"

#include <utility>

using Geom::Vec2;
using Geom::Vec3;

namespace {

// Load compares these directly with the kinds GetToken returns, so they must agree with what the
// token stream yields in mode kObjTokenMode.
enum ObjKeyword : int32_t {
    kObjV = 190,
    kObjVn = 191,
    kObjVt = 192,
    kObjVp = 193,
    kObjF = 194,
    kObjO = 195,
    kObjG = 196,
    kObjS = 197,
    kObjMtllib = 199,
    kObjUsemtl = 200,
};

constexpr int32_t kObjTokenMode = 5;
constexpr int32_t kObjReadBuffer = 8192;
constexpr int32_t kTokenSlash = 32;

// Indexed by the k of ReadIndex, which refuses k above 2 before it gets here.
const char* const kInvalidIndexMessages[3] = {
    "Invalid vertex index found",
    "Invalid uv index found",
    "Invalid vnorm index found",
};

// A sign arrives as a token of its own, so "-3" starts with kTokenMinus and not with an integer.
bool StartsIndex(int32_t kind) { return kind == kTokenInteger || kind == kTokenPlus || kind == kTokenMinus; }

Vec3 Scaled(const Vec3& p, const Vec3& scale) { return { p.x * scale.x, p.y * scale.y, p.z * scale.z }; }

// Renumbers `values` so that no two are equal: returns for each old index
// its new one and keeps the first of every run of equal values.
template<class T>
Array<int32_t> MergeEqual(Array<T>& values)
{
    Array<int32_t> remap;
    remap.Resize(values.Count());
    // Maps each value to its place in the kept list. The values A, B, A, C give the remap 0, 1, 0,
    // 2 and leave A, B, C.
    HashMap<T, int32_t> seen;
    seen.Reserve(values.Count());
    Array<T> kept;
    for (int32_t i = 0; i < values.Count(); i++) {
        int32_t before = seen.Count();
        int32_t entry = seen.FindOrAdd(values[i]);
        // FindOrAdd does not say whether it inserted, so a grown count marks a value seen for the
        // first time.
        if (seen.Count() != before) {
            seen.ValueAt(entry) = kept.Count();
            kept.Add(values[i]);
        }
        remap[i] = seen.ValueAt(entry);
    }
    values = std::move(kept);
    return remap;
}

void Renumber(int32_t& index, const Array<int32_t>& remap)
{
    // A negative index means the file gave none. It has to stay as it is, since remap has no entry
    // for it.
    if (index >= 0)
        index = remap[index];
}

} // namespace

void ObjModel::Clear()
{
    // With no group open, the next face draws a fresh number from groupCounter.
    groupIndex = -1;
    groupCounter = 0;
    hasAllNormals = false;
    positions.Clear();
    texCoords.Clear();
    normals.Clear();
    triangles.Clear();
    polygons.Clear();
    corners.Clear();
    materialLibrary.Clear();
    materialName.Clear();
    objectName.Clear();
    groupName.Clear();
    namePool.Clear();
    // This also resets the name mode, so Load stores the caller's mode only after calling Clear.
    nameMode = kNameMaterial;
}

// Trims spare capacity from the four shared arrays and leaves their contents and indices alone.
// The polygons and their corner lists are not trimmed.
void ObjModel::Compact()
{
    positions.ShrinkToFit();
    texCoords.ShrinkToFit();
    normals.ShrinkToFit();
    triangles.ShrinkToFit();
}

void ObjModel::ConvertToZUp()
{
    // A point at (0, 1, 0) ends at (0, 0, 1). The conversion is done in place and nothing records
    // it, so a second call would turn the model again.
    for (Vec3& p : positions)
        p = { p.x, -p.z, p.y };
    for (Vec3& n : normals)
        n = { n.x, -n.z, n.y };
    // Exchanging corners 0 and 2 reverses the winding. The three index arrays must be swapped
    // together, or a corner would take the texture coordinate or normal of another one.
    for (ObjTriangle& t : triangles) {
        std::swap(t.position[0], t.position[2]);
        std::swap(t.texCoord[0], t.texCoord[2]);
        std::swap(t.normal[0], t.normal[2]);
    }
    for (ObjPolygon& polygon : polygons)
        polygon.corners.Reverse();
}

void ObjModel::ReportParseError(const Token& token)
{
    Log::Printf("Obj parse error at line %d (near column %d in file %s)", token.line, token.column, sourceName.CStr());
}

void ObjModel::DropRestOfLine()
{
    // The text is read into a local token and discarded, which leaves the stream at the next
    // statement.
    Token rest;
    tokens->ReadRestOfLine(rest, 0);
}

bool ObjModel::ReadFloat(float& value)
{
    Token token;
    // The sign is consumed as a separate token and applied to the magnitude that follows, so
    // "-1.5" is read as a minus and then 1.5. On failure `value` is left untouched and the message
    // points at the offending token.
    int32_t kind = tokens->GetToken(token);
    float sign = 1.0f;
    if (kind == kTokenMinus || kind == kTokenPlus) {
        sign = kind == kTokenMinus ? -1.0f : 1.0f;
        kind = tokens->GetToken(token);
    }
    if (kind == kTokenInteger) {
        value = sign * float(token.value);
        return true;
    }
    if (kind == kTokenFloat) {
        value = sign * float(token.FloatValue());
        return true;
    }
    ReportParseError(token);
    return false;
}

bool ObjModel::ReadVec3(Array<Vec3>& into)
{
    Vec3 v;
    if (!ReadFloat(v.x) || !ReadFloat(v.y) || !ReadFloat(v.z))
        return false;
    // Further numbers on the line, such as a fourth component, are ignored. The element is added
    // only after all three components were read, so a failed line leaves no partial entry to shift
    // later indices.
    DropRestOfLine();
    into.Add(v);
    return true;
}

// A name statement: the rest of the line without any blanks, "#" included.
bool ObjModel::ReadName(String& name)
{
    Token rest;
    // Any result other than an identifier is reported and returned as false, which makes Load
    // stop.
    if (tokens->ReadRestOfLine(rest, kRestOfLineKeepHash | kRestOfLineDropBlanks) != kTokenIdentifier) {
        ReportParseError(rest);
        return false;
    }
    name = String::StringFromChars(rest.text, rest.textLength);
    namePool.Intern(name);
    return true;
}

const String& ObjModel::CurrentName() const
{
    // Any mode other than material or group, an unknown number included, selects the object name.
    if (nameMode == kNameMaterial)
        return materialName;
    if (nameMode == kNameGroup)
        return groupName;
    return objectName;
}

// One index of a corner: k = 0 position, 1 texture coordinate, 2 normal.
// Relative (negative) indices count back from the elements read so far.
bool ObjModel::ReadIndex(int32_t k, int32_t& index)
{
    Token token;
    int32_t kind = tokens->GetToken(token);
    bool negative = false;
    if (kind == kTokenMinus || kind == kTokenPlus) {
        negative = kind == kTokenMinus;
        kind = tokens->GetToken(token);
    }
    if (kind != kTokenInteger) {
        ReportParseError(token);
        return false;
    }
    // OBJ indices start at 1, so 0 refers to nothing. This ends the load without a message.
    if (token.value == 0)
        return false;
    // Catches a corner with too many slashes: in "1/2/3/4" the fourth number arrives with k = 3,
    // for which there is no array.
    if (k > 2) {
        ReportParseError(token);
        return false;
    }
    // Counted at the moment the face is read, so a face can refer only to elements that stand
    // before it in the text.
    int64_t count = k == 0 ? positions.Count() : k == 1 ? texCoords.Count() : normals.Count();
    // The value is at least 1 here, so n - 1 cannot wrap. The range check runs in 64 bits before
    // any narrowing, so a huge number cannot turn into a valid int32 index.
    uint64_t n = token.value;
    // Past the end, or (relative) before the first element.
    if ((!negative && n - 1 >= uint64_t(count)) || (negative && n > uint64_t(count))) {
        Log::Printf("%s", kInvalidIndexMessages[k]);
        return false;
    }
    // With 10 positions read, "3" gives 2, "-1" gives 10 - 1 = 9 and "-10" gives 0.
    index = negative ? int32_t(count - int64_t(n)) : int32_t(n - 1);
    return true;
}

bool ObjModel::ReadFace()
{
    // The group number is taken at the first face and not at the "o" or "g" statement, so a group
    // without faces uses up no number.
    if (groupIndex < 0)
        groupIndex = groupCounter++;
    corners.Resize(0);
    Token token;
    // Each pass reads one corner, and the list ends at the first token that cannot start an index.
    while (StartsIndex(tokens->PeekToken(token))) {
        ObjCorner corner = { -1, -1, -1 };
        int32_t k = 0;
        bool complete = false;
        // For "7//3" the first pass stores position 6, the two slashes raise k from 0 to 2, and
        // the second pass stores normal 2. The texture coordinate stays -1 because k never was 1.
        for (;;) {
            int32_t index;
            if (!ReadIndex(k, index))
                return false;
            if (k == 0)
                corner = { index, -1, -1 };
            else if (k == 1)
                corner.texCoord = index;
            else
                corner.normal = index;
            int32_t slashes = 0;
            while (tokens->PeekToken(token) == kTokenSlash) {
                tokens->SkipToken();
                slashes++;
            }
            if (slashes == 0) {
                complete = true;
                break;
            }
            k += slashes;
            // A slash with no index behind it leaves the corner incomplete. It is not added and it
            // ends the list, while corners gathered earlier still count.
            if (!StartsIndex(tokens->PeekToken(token)))
                break;
        }
        if (!complete)
            break;
        corners.Add(corner);
    }
    // With fewer than three corners nothing is recorded, but the load goes on.
    if (corners.Count() >= 3)
        AddFaceRecords();
    return true;
}

// The polygon as written (repeated corners left out) and its fan of
// triangles, without the ones that are flat at the scale of the model.
void ObjModel::AddFaceRecords()
{
    ObjPolygon polygon;
    polygon.corners.Reserve(corners.Count());
    polygon.groupIndex = groupIndex;
    polygon.name = CurrentName();
    polygon.groupName = groupName;
    polygon.objectName = objectName;
    for (const ObjCorner& corner : corners) {
        // Compares coordinates and not indices, so two entries with the same position count as a
        // repeat even though MergeDuplicates has not run yet.
        if (polygon.corners.Count() > 0 &&
            positions[polygon.corners.Last().position] == positions[corner.position]) {
            Log::Printf("Skipping same face vertex");
            continue;
        }
        polygon.corners.Add(corner);
    }
    if (polygon.corners.Count() >= 3)
        polygons.Add(std::move(polygon));

    // The fan is built from the corners as read, including repeats the polygon left out; a
    // triangle with a repeated corner is flat and falls to the collinearity test. Corners a, b, c,
    // d give (a, b, c) and (a, c, d).
    const ObjCorner& first = corners[0];
    // Stored positions stay unscaled until the end of Load, so the scale is applied here to test
    // flatness at the final size.
    Vec3 p0 = Scaled(positions[first.position], loadScale);
    for (int32_t j = 2; j < corners.Count(); j++) {
        const ObjCorner& middle = corners[j - 1];
        const ObjCorner& last = corners[j];
        Vec3 p1 = Scaled(positions[middle.position], loadScale);
        Vec3 p2 = Scaled(positions[last.position], loadScale);
        if (Geom::IsCollinear(p0, p1, p2, kCollinearTolerance)) {
            Log::Printf("ObjParse: skipping collinear triangle");
            continue;
        }
        ObjTriangle triangle;
        const ObjCorner* three[3] = { &first, &middle, &last };
        for (int i = 0; i < 3; i++) {
            triangle.position[i] = three[i]->position;
            triangle.texCoord[i] = three[i]->texCoord;
            triangle.normal[i] = three[i]->normal;
        }
        triangle.groupIndex = groupIndex;
        // The names are those in force when the face is read. A later "usemtl", "g" or "o" affects
        // only the faces after it.
        triangle.name = CurrentName();
        triangle.groupName = groupName;
        triangle.objectName = objectName;
        triangles.Add(std::move(triangle));
    }
}

bool ObjModel::Load(Stream* stream, const String& displayName, const Vec3& scale, int32_t mode)
{
    Clear();
    nameMode = mode;
    loadScale = scale;
    sourceName = displayName;
    BufferedStream buffered(stream, kObjReadBuffer);
    TokenStream tokenStream(kObjTokenMode);
    if (!tokenStream.SetSource(&buffered, displayName))
        return false;
    // The readers reach the tokens through this member, which points at a local of this call and
    // is therefore reset after the loop.
    tokens = &tokenStream;

    bool ok = true;
    Token token;
    while (ok) {
        int32_t kind = tokenStream.GetToken(token);
        if (kind == kTokenEnd)
            break;
        switch (kind) {
        case kTokenError:
            ReportParseError(token);
            ok = false;
            break;
        case kObjV: ok = ReadVec3(positions); break;
        case kObjVn: ok = ReadVec3(normals); break;
        case kObjVt: {
            Vec2 uv;
            ok = ReadFloat(uv.x) && ReadFloat(uv.y);
            if (ok) {
                DropRestOfLine();
                // The v axis is flipped on the way in: "vt 0.25 0.25" is stored as (0.25, 0.75).
                texCoords.Add({ uv.x, 1.0f - uv.y });
            }
            break;
        }
        case kObjVp:
        case kObjS: DropRestOfLine(); break;
        case kObjF: ok = ReadFace(); break;
        case kObjO:
            ok = ReadName(objectName);
            // Makes the next face open a new group. A "usemtl" leaves the group open, so one group
            // may hold several materials.
            groupIndex = -1;
            break;
        case kObjG:
            ok = ReadName(groupName);
            groupIndex = -1;
            break;
        case kObjMtllib: ok = ReadName(materialLibrary); break;
        case kObjUsemtl: ok = ReadName(materialName); break;
        // A token that starts no known statement is skipped by itself, and the loop goes on with
        // the next one.
        default: break;
        }
    }
    tokens = nullptr;
    if (!ok)
        return false;

    // Done once, after the last face. Scaling earlier would apply the scale twice in the flatness
    // test of AddFaceRecords.
    for (Vec3& p : positions)
        p = Scaled(p, scale);
    if (triangles.Count() > 0)
        SortTriangles();
    MergeDuplicates();
    BuildNormals();
    namePool.Clear();
    return true;
}

// Stable by name: an index permutation is sorted, then applied.
void ObjModel::SortTriangles()
{
    Array<int32_t> order;
    order.Resize(triangles.Count());
    for (int32_t i = 0; i < order.Count(); i++)
        order[i] = i;
    // The comparison reads the names through this pointer, so the triangles must stay where they
    // are until the permutation is sorted. Only then are they moved.
    const ObjTriangle* items = triangles.Data();
    StableSort(order.Data(), order.Count(),
               [items](int32_t a, int32_t b) { return items[a].name.Less(items[b].name); });
    Array<ObjTriangle> sorted;
    sorted.Reserve(triangles.Count());
    // The order holds each index exactly once, so no triangle is moved from twice.
    for (int32_t i : order)
        sorted.Add(std::move(triangles[i]));
    triangles = std::move(sorted);
}

void ObjModel::MergeDuplicates()
{
    // Each remap fits only the array it was built from, so triangles and polygons are both
    // renumbered before the next merge replaces it. If positions 0 and 4 are equal, remap[4] is 0
    // and both corners then share index 0.
    Array<int32_t> remap = MergeEqual(positions);
    for (ObjTriangle& t : triangles)
        for (int32_t& index : t.position)
            Renumber(index, remap);
    for (ObjPolygon& polygon : polygons)
        for (ObjCorner& corner : polygon.corners)
            Renumber(corner.position, remap);

    remap = MergeEqual(normals);
    for (ObjTriangle& t : triangles)
        for (int32_t& index : t.normal)
            Renumber(index, remap);
    for (ObjPolygon& polygon : polygons)
        for (ObjCorner& corner : polygon.corners)
            Renumber(corner.normal, remap);

    remap = MergeEqual(texCoords);
    for (ObjTriangle& t : triangles)
        for (int32_t& index : t.texCoord)
            Renumber(index, remap);
    for (ObjPolygon& polygon : polygons)
        for (ObjCorner& corner : polygon.corners)
            Renumber(corner.texCoord, remap);
}

void ObjModel::BuildNormals()
{
    // Corners without a texture coordinate share one (0, 0), which is an
    // equal coordinate of the file when there is one.
    int32_t zeroTexCoord = -1;
    for (ObjTriangle& t : triangles)
        for (int32_t& index : t.texCoord) {
            if (index >= 0)
                continue;
            // The shared coordinate is looked up at the first corner that needs it, so a model
            // without gaps gains no entry. The search compares stored values, so a "vt 0 1" line,
            // kept as (0, 1 - 1), is a match. Polygon corners are not touched here.
            if (zeroTexCoord < 0) {
                for (int32_t i = 0; i < texCoords.Count() && zeroTexCoord < 0; i++)
                    if (texCoords[i] == Vec2{ 0.0f, 0.0f })
                        zeroTexCoord = i;
                if (zeroTexCoord < 0)
                    zeroTexCoord = texCoords.Add({ 0.0f, 0.0f });
            }
            index = zeroTexCoord;
        }

    // One missing index is enough to have the normals of all triangles rebuilt below. The flag
    // stays true when there are no triangles.
    hasAllNormals = true;
    for (const ObjTriangle& t : triangles)
        for (int32_t index : t.normal)
            if (index < 0)
                hasAllNormals = false;
    if (hasAllNormals)
        return;

    int32_t triangleCount = triangles.Count();
    Array<Vec3> faceNormals;
    faceNormals.Resize(triangleCount);
    for (int32_t i = 0; i < triangleCount; i++) {
        const ObjTriangle& t = triangles[i];
        Vec3 p0 = positions[t.position[0]];
        // The direction follows the winding: (0, 0, 0), (1, 0, 0), (0, 1, 0) gives (0, 0, 1). Unit
        // length is needed for the dot product below to be the cosine of the angle between faces.
        faceNormals[i] = Cross(positions[t.position[1]] - p0, positions[t.position[2]] - p0).Normalized();
    }

    // Triangles by position, as offsets into one list (a triangle appears
    // once for each of its corners at the position).
    Array<int32_t> start;
    // Counts are stored one slot late so that the running sum turns them into starts: uses of 2, 0
    // and 3 become 0, 2, 0, 3 and then 0, 2, 2, 5. The users of position p lie from start[p] up
    // to, but not including, start[p + 1].
    start.ResizeFill(positions.Count() + 1, 0);
    for (const ObjTriangle& t : triangles)
        for (int32_t index : t.position)
            start[index + 1]++;
    for (int32_t i = 0; i < positions.Count(); i++)
        start[i + 1] += start[i];
    // A moving write position for each point. The starts themselves must survive for the smoothing
    // loop.
    Array<int32_t> fill;
    fill.Resize(positions.Count());
    for (int32_t i = 0; i < positions.Count(); i++)
        fill[i] = start[i];
    Array<int32_t> users;
    users.Resize(triangleCount * 3);
    for (int32_t i = 0; i < triangleCount; i++)
        for (int32_t index : triangles[i].position)
            users[fill[index]++] = i;

    // Seeded with the normals of the file, so a smoothed normal equal to one of them reuses its
    // index. Those entries stay in the array because polygon corners still refer to them.
    HashMap<Vec3, int32_t> normalIndex;
    normalIndex.Reserve(normals.Count());
    for (int32_t i = 0; i < normals.Count(); i++)
        normalIndex.ValueAt(normalIndex.FindOrAdd(normals[i])) = i;
    for (int32_t i = 0; i < triangleCount; i++) {
        ObjTriangle& t = triangles[i];
        const Vec3& own = faceNormals[i];
        for (int corner = 0; corner < 3; corner++) {
            int32_t p = t.position[corner];
            Vec3 sum = { 0.0f, 0.0f, 0.0f };
            int32_t counted = 0;
            for (int32_t at = start[p]; at < start[p + 1]; at++) {
                const Vec3& other = faceNormals[users[at]];
                // Each neighbour is compared with the corner's own face and not with the running
                // sum, so the result does not depend on which neighbours were accepted before.
                // Faces at 90 degrees have a cosine of 0 and stay sharp, while at 10 degrees the
                // cosine is about 0.985 and they blend.
                if (Dot(other, own) >= kSmoothingCosine) {
                    sum += other;
                    counted++;
                }
            }
            // When no face passes the test, the sum stays zero and the division by 0 is avoided.
            if (counted > 0)
                sum = (sum / float(counted)).Normalized();
            int32_t before = normalIndex.Count();
            int32_t entry = normalIndex.FindOrAdd(sum);
            if (normalIndex.Count() != before)
                normalIndex.ValueAt(entry) = normals.Add(sum);
            t.normal[corner] = normalIndex.ValueAt(entry);
        }
    }
}
