/*
 * Parses Quake-style map text into entities with their brushes and patches, then cuts every
 * brush's planes into face polygons. Read walks the text through one shared token stream: entities
 * hand their inner blocks to ReadBrush, which sends plane lines to ReadFace and named blocks to
 * ReadDefBlock. The parsing methods return false at the first error, and the callers pass that up
 * without trying to resume. Positions are divided by the map scale as they are stored and texture
 * axes are multiplied by it, so texture coordinates do not depend on the scale. Scale, clip list,
 * default texture size and material prefix are read during the call and have to be set before it.
 * Repeated calls append to the same entity list.
 */
#include "Import/QMapReader.h"

#include "Core/Diag/Log.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Lex/NumberLexer.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Threads/ParallelFor.h"
#include "Geom/Matrix.h"
#include "Geom/PointGrid.h"
#include "Geom/Quat.h"
#include "Import/BrushPolygons.h"

#include <cmath>
#include <cstring>

using Geom::DVec3;
using Geom::Vec2;
using Geom::Vec3;

namespace {

// Messages of the reader, each reported as "<text> at line L column C".
const char* const kUnexpectedToken = "unexpected token";
const char* const kExpectedValueString = "expected value string";
const char* const kExpectedNumber = "expected a number";
const char* const kExpectedOpenBrace = "expected `{'";
const char* const kExpectedCloseBrace = "expected `}'";
const char* const kExpectedOpenParen = "expected `('";
const char* const kExpectedCloseParen = "expected `)'";
const char* const kExpectedOpenBracket = "expected `['";
const char* const kExpectedCloseBracket = "expected `]'";
const char* const kNoMaterialDelimiter = "couldn't find material name delimiter";
const char* const kInvalidPatchParams = "invalid patch params";

// ReadBrush sets one kind from each of these two lists for a named block. A patch kind other than
// kPatchNone takes precedence, and the face kind is then ignored.
enum { kFaceClassic = 0, kFaceBrushDef = 1, kFaceBrushDef3 = 3 };
enum { kPatchNone = 0, kPatchDef2 = 2, kPatchDef3 = 3 };

// Materials that block movement but are not drawn (contents 2).
const char* const kToolMaterials[] = {
    "CLIP",
    "HINT",
    "SKIP",
    "common/clusterportal",
    "common/clip",
    "common/botclip",
    "common/missileclip",
    "common/full_clip",
    "common/weapclip",
    "common/teleporter",
    "common/nodrop",
    "common/hint",
    "common/hintskip",
    "common/donotenter",
    "textures/common/clip",
    "textures/common/player_clip",
    "textures/common/monster_clip",
    "textures/common/moveable_clip",
    "textures/common/clip_plusmovables",
    "textures/editor/visportal",
};

// Materials that are never drawn but keep the contents their line gives:
// caulk and nodraw faces seal the world, origin, trigger and terrain faces
// shape entities and terrain, portals and the light grid guide the compiler.
const char* const kUndrawnMaterials[] = {
    "common/caulk",     "common/nodraw",   "common/nodrawnonsolid", "common/forcecaulk",
    "common/terrain",   "common/terrain2", "common/origin",         "common/trigger",
    "common/antiportal", "common/areaportal", "common/cushion",     "common/slick",
    "common/noimpact",  "common/lightgrid", "common/metalclip",
    "textures/common/caulk", "textures/common/nodraw", "textures/common/trigger",
};

// The default arm stands for the closing bracket, so a token kind added to the Expect calls needs
// a case of its own here.
const char* BracketMessage(int32_t kind)
{
    switch (kind) {
    case kTokenOpenBrace: return kExpectedOpenBrace;
    case kTokenCloseBrace: return kExpectedCloseBrace;
    case kTokenOpenParen: return kExpectedOpenParen;
    case kTokenCloseParen: return kExpectedCloseParen;
    case kTokenOpenBracket: return kExpectedOpenBracket;
    default: return kExpectedCloseBracket;
    }
}

DVec3 ToDVec3(const Vec3& v) { return { v.x, v.y, v.z }; }
Vec3 ToVec3(const DVec3& v) { return Vec3::FromDVec3(v); }
DVec3 Normalized(const DVec3& v)
{
    // A zero vector is returned unchanged instead of being divided by its length.
    double length = v.Length();
    return length != 0.0 ? v * (1.0 / length) : v;
}

// A float to int32 that saturates and maps NaN to 0, for numbers from files.
int32_t SaturateToInt32(double value)
{
    // NaN is the only value that differs from itself. It has to be caught first, because it would
    // fail both limit checks and reach the cast.
    if (value != value)
        return 0;
    // Converting a double outside the int32 range is undefined in C++, so both limits are handled
    // before the cast. 3000000000 gives INT32_MAX, and -1.7 is cut to -1.
    if (value >= 2147483647.0)
        return INT32_MAX;
    if (value <= -2147483648.0)
        return INT32_MIN;
    return int32_t(value);
}

// Trims blanks and drops one leading and one trailing double quote.
void StripQuotes(String& text)
{
    // Blanks go first, so that a quote next to them becomes the outermost character. Blanks inside
    // the quotes are kept.
    text.Trim();
    if (text.StartsWithChar('"'))
        text.Erase(0, 1);
    if (text.EndsWithChar('"'))
        text.Erase(text.Length() - 1, 1);
}

// The blanks String::Trim removes: codes 8 to 11, 13 and space.
bool IsTrimBlank(char c) { return (c >= 8 && c <= 11) || c == 13 || c == ' '; }

// Narrows the range in place without copying. `end` is exclusive, and a range of blanks only ends
// up empty, with both pointers equal.
void TrimRange(const char*& begin, const char*& end)
{
    while (begin < end && IsTrimBlank(*begin))
        begin++;
    while (end > begin && IsTrimBlank(end[-1]))
        end--;
}

int32_t FindBlankOrTab(const String& text)
{
    const char* chars = text.CStr();
    for (int32_t i = 0; i < text.Length(); i++)
        if (chars[i] == ' ' || chars[i] == '\t')
            return i;
    return -1;
}

// A projection in map units and texels, before the map scale and the texture size are applied.
struct TextureAxes {
    DVec3 origin;
    DVec3 s;
    DVec3 t;
};

// The projection of a classic or bracketed plane line in texels:
// s = (p - origin) . S and t = (p - origin) . T. A texture scale of 0 counts
// as 1, and an axis of length 0 stays 0, so nothing is divided by 0.
TextureAxes ComputeQuakeTextureAxes(bool bracketed, int axisKind, const DVec3& u, const DVec3& v, double offset1,
                                    double offset2, double rotation, double scale1, double scale2)
{
    if (scale1 == 0.0)
        scale1 = 1.0;
    if (scale2 == 0.0)
        scale2 = 1.0;
    TextureAxes axes;
    if (bracketed) {
        // Multiplying by the scale looks inverted, but the division by the squared length below
        // turns it round. With u = (1, 0, 0), scale 2 and offset 16, s is (2, 0, 0) and the origin
        // (-32, 0, 0); s then becomes (0.5, 0, 0), so the point 0 lands on 32 * 0.5 = 16, the
        // offset.
        axes.s = u * scale1;
        axes.t = v * scale2;
    } else {
        // Degrees to radians. The second axis lies 90 degrees behind the first: with rotation 0
        // and axis kind 0, s is (0, 1, 0) and t is (0, 0, -1).
        double a = rotation * 0.017453292;
        double b = (rotation - 90.0) * 0.017453292;
        if (axisKind == 0) {
            axes.s = { 0.0, std::cos(a), std::sin(a) };
            axes.t = { 0.0, std::cos(b), std::sin(b) };
        } else if (axisKind == 1) {
            axes.s = { std::cos(a), 0.0, std::sin(a) };
            axes.t = { std::cos(b), 0.0, std::sin(b) };
        } else {
            axes.s = { std::cos(a), std::sin(a), 0.0 };
            axes.t = { std::cos(b), std::sin(b), 0.0 };
        }
        axes.s = Normalized(axes.s) * scale1;
        axes.t = Normalized(axes.t) * scale2;
    }
    // Has to be taken before the axes are divided by their squared lengths, because the offsets
    // are in texels and the undivided axes turn them into map units.
    axes.origin = (axes.s * offset1 + axes.t * offset2) * -1.0;
    double ss = Dot(axes.s, axes.s), tt = Dot(axes.t, axes.t);
    if (ss != 0.0)
        axes.s = axes.s * (1.0 / ss);
    if (tt != 0.0)
        axes.t = axes.t * (1.0 / tt);
    return axes;
}

int DominantAxis(const Vec3& n)
{
    float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    // Ties go to the earlier axis: (1, 1, 0) gives 0 and (0, 1, 1) gives 1. Only magnitudes count,
    // so a normal and its opposite select the same axis.
    if (ax >= ay && ax >= az)
        return 0;
    if (ay >= ax && ay >= az)
        return 1;
    return 2;
}

const String& FaceSourceName()
{
    // Built on first use and shared by all plane lines, so that no new string is needed for each
    // face.
    static const String name = String::StringFromCStr("*face");
    return name;
}

Vec2 Project(const QMapFace& face, const Vec3& p)
{
    // The point, the origin and the axes must all be in scaled units, as ReadFace and ReadDefFace
    // store them.
    Vec3 local = p - face.textureOrigin;
    return { Dot(local, face.sAxis) + face.sOffset, Dot(local, face.tAxis) + face.tOffset };
}

} // namespace

// ---- entities ---------------------------------------------------------------

bool QMapEntity::GetString(const char* key, String& value) const
{
    // When the key is absent, `value` keeps what the caller put there, so a default can be set
    // beforehand.
    const String* found = keys.FindValue(String::StringFromCStr(key));
    if (found == nullptr)
        return false;
    value = *found;
    return true;
}

bool QMapEntity::GetFloat(const char* key, float& value) const
{
    const String* found = keys.FindValue(String::StringFromCStr(key));
    if (found == nullptr)
        return false;
    // Only the leading number of the text is read, and whatever follows it is ignored. `value`
    // changes only on success.
    MemoryStream stream(found->CStr(), found->Length());
    const char* error = nullptr;
    double read = ReadDouble(&stream, &error);
    if (error)
        return false;
    value = float(read);
    return true;
}

bool QMapEntity::GetVec3(const char* key, Vec3& value) const
{
    const String* found = keys.FindValue(String::StringFromCStr(key));
    if (found == nullptr)
        return false;
    // One stream serves all three reads, so each number continues where the previous one ended.
    // Components are stored as they are read: when the third fails, the first two are already
    // overwritten.
    MemoryStream stream(found->CStr(), found->Length());
    for (int i = 0; i < 3; i++) {
        const char* error = nullptr;
        double read = ReadDouble(&stream, &error);
        if (error)
            return false;
        value[i] = float(read);
    }
    return true;
}

// ---- reading ----------------------------------------------------------------

void QMapReader::ReportAt(const Token& token, const char* text)
{
    Log::Printf("%s at line %d column %d\n", text, token.line, token.column);
}

// Reports at the next token of the stream, which stays pending.
void QMapReader::Report(TokenStream* stream, const char* text)
{
    Token token;
    stream->PeekToken(token);
    ReportAt(token, text);
}

bool QMapReader::Expect(TokenStream* stream, int32_t kind)
{
    Token token;
    // The token is consumed even when it is of the wrong kind, so a caller cannot try another
    // alternative after a failure and has to give up.
    if (stream->GetToken(token) == kind)
        return true;
    ReportAt(token, BracketMessage(kind));
    return false;
}

// With `quiet` set, a missing number is not reported, which lets callers read optional values and
// lists of open length. The token that is not a number stays pending, but a sign in front of it
// has already been consumed.
bool QMapReader::ReadNumber(double& value, TokenStream* stream, bool quiet)
{
    Token token;
    int32_t kind = stream->PeekToken(token);
    double sign = 1.0;
    if (kind == kTokenMinus || kind == kTokenPlus) {
        sign = kind == kTokenMinus ? -1.0 : 1.0;
        stream->SkipToken();
        kind = stream->PeekToken(token);
    }
    if (kind == kTokenInteger || kind == kTokenFloat) {
        stream->SkipToken();
        // The magnitude passes through float before it is widened, so the result has float
        // precision although it is returned as a double.
        float magnitude = kind == kTokenInteger ? float(token.value) : float(token.FloatValue());
        value = double(magnitude) * sign;
        return true;
    }
    if (!quiet)
        ReportAt(token, kExpectedNumber);
    return false;
}

bool QMapReader::ReadNumbers(TokenStream* stream, double* values, int32_t count)
{
    // Numbers before the failing one are already stored, so the array is usable only when the
    // result is true.
    for (int32_t i = 0; i < count; i++)
        if (!ReadNumber(values[i], stream, false))
            return false;
    return true;
}

bool QMapReader::Read(const char* text, const char* textEnd)
{
    // Positions are divided by the scale throughout the reader, so zero, negative, infinite and
    // NaN values are refused before anything is parsed.
    if (!std::isfinite(scale) || scale <= 0.0f) {
        Log::Printf("invalid map scale %g", double(scale));
        return false;
    }
    // The stream takes its length as an int32, so the difference has to fit before the cast below.
    if (textEnd - text > INT32_MAX || textEnd < text) {
        Log::Printf("map text too large");
        return false;
    }
    clipMaterials = clipMaterialList.SplitCStr(",", false);
    textureFolder = textureFolder.GetNormalizedPath();

    MemoryStream stream(text, int32_t(textEnd - text));
    tokenStream.Reset(new TokenStream(6));
    if (!tokenStream->SetSource(&stream, String::StringFromCStr("*map")))
        return false;

    // Marks where this call's entities begin, so those of an earlier call are neither cut nor
    // prefixed a second time.
    int32_t firstNewEntity = entities.Count();
    bool ok = true;
    Token token;
    // An optional header. Its number has to be present once the word is, but the value is not used
    // afterwards.
    if (tokenStream->PeekToken(token) == kTokenIdentifier && token.TextEquals("Version")) {
        tokenStream->SkipToken();
        double version;
        ok = ReadNumber(version, tokenStream.Get(), false);
    }
    while (ok) {
        int32_t kind = tokenStream->GetToken(token);
        if (kind == kTokenEnd)
            break;
        // The only thing allowed at the top level is an entity block. ReadEntity starts behind
        // this brace and consumes the matching one.
        if (kind == kTokenOpenBrace) {
            ok = ReadEntity();
        } else {
            ReportAt(token, kUnexpectedToken);
            ok = false;
        }
    }
    // The token stream is a member and outlives the local text stream it reads from, so the link
    // has to be cut before this call returns.
    tokenStream->DetachSource();
    // Runs after a parse error too, so the entities completed before the error also get their
    // polygons.
    CutNewPolygons(firstNewEntity);
    if (!ok)
        return false;
    // Comes last because the texture size lookup and ClassifyMaterial work on the bare names of
    // the text; a prefix added earlier would keep their comparisons from matching.
    if (!materialPrefix.IsEmpty())
        for (int32_t i = firstNewEntity; i < entities.Count(); i++)
            for (QMapBrush& brush : entities[i].brushes) {
                for (QMapFace& face : brush.faces)
                    face.material = String::Concat(materialPrefix, face.material);
                for (QMapFace& patch : brush.patches)
                    patch.material = String::Concat(materialPrefix, patch.material);
            }
    return true;
}

// Reads key and value pairs and brushes, in any order, up to the closing brace. The entity is
// added only once it is complete, so an error inside it leaves no partial entry.
bool QMapReader::ReadEntity()
{
    QMapEntity entity;
    Token token;
    for (;;) {
        int32_t kind = tokenStream->GetToken(token);
        if (kind == kTokenString) {
            String key = String::StringFromChars(token.text, token.textLength);
            if (tokenStream->GetToken(token) != kTokenString) {
                ReportAt(token, kExpectedValueString);
                return false;
            }
            // A key that occurs twice keeps the last value.
            int32_t entry = entity.keys.FindOrAdd(key);
            entity.keys.ValueAt(entry) = String::StringFromChars(token.text, token.textLength);
        } else if (kind == kTokenOpenBrace) {
            if (!ReadBrush(entity.brushes))
                return false;
        } else if (kind == kTokenCloseBrace) {
            break;
        } else {
            ReportAt(token, kUnexpectedToken);
            return false;
        }
    }

    // The local entity has been moved from, so everything below works on the stored one. The
    // reference holds only until the next entity is added.
    int32_t index = entities.Add(std::move(entity));
    QMapEntity& added = entities[index];
    const String* className = added.keys.FindValue(String::StringFromCStr("classname"));
    if (className && className->EqualsCStr("worldspawn")) {
        // The world's entity gets neither an origin nor the noflood flag. If the text holds
        // several, the last one is remembered.
        worldspawnIndex = index;
        return true;
    }
    if (const String* origin = added.keys.FindValue(String::StringFromCStr("origin"))) {
        MemoryStream originText(origin->CStr(), origin->Length());
        TokenStream originTokens(6);
        if (originTokens.SetSource(&originText, String::StringFromCStr("*org"))) {
            double xyz[3];
            // An origin that cannot be read is reported but does not fail the entity, and
            // hasOrigin is then not set. With scale 32, "64 0 0" becomes (2, 0, 0).
            if (ReadNumbers(&originTokens, xyz, 3)) {
                added.origin = Vec3{ float(xyz[0]), float(xyz[1]), float(xyz[2]) } / scale;
                added.hasOrigin = true;
            }
        }
        added.noFlood = added.keys.Find(String::StringFromCStr("noflood")) >= 0 ||
                        added.keys.Find(String::StringFromCStr("noFlood")) >= 0;
    }
    return true;
}

bool QMapReader::ReadBrush(Array<QMapBrush>& brushes)
{
    QMapBrush brush;
    Token token;
    // The opening brace was consumed by ReadEntity. The loop keeps one token in hand and fetches
    // the next at its end, so every branch must stop right behind what it has read.
    int32_t kind = tokenStream->GetToken(token);
    Vec3 points[3];
    int32_t pointCount = 0;
    while (kind != kTokenCloseBrace) {
        if (kind == kTokenIdentifier) {
            int32_t faceKind = kFaceClassic, patchKind = kPatchNone;
            if (token.TextEquals("patchDef2"))
                patchKind = kPatchDef2;
            else if (token.TextEquals("patchDef3"))
                patchKind = kPatchDef3;
            else if (token.TextEquals("brushDef"))
                faceKind = kFaceBrushDef;
            else if (token.TextEquals("brushDef3"))
                faceKind = kFaceBrushDef3;
            else {
                String message = String::Printf("unsupported brush type: %s", token.text);
                ReportAt(token, message.CStr());
                return false;
            }
            // The inner braces belong to the named block. The closing brace of the brush itself is
            // left to the loop.
            if (!Expect(tokenStream.Get(), kTokenOpenBrace) || !ReadDefBlock(brush, faceKind, patchKind) ||
                !Expect(tokenStream.Get(), kTokenCloseBrace))
                return false;
        } else if (kind == kTokenOpenParen) {
            double xyz[3];
            if (!ReadNumbers(tokenStream.Get(), xyz, 3) || !Expect(tokenStream.Get(), kTokenCloseParen))
                return false;
            // Points stay in map units here. ReadFace needs them unscaled for the texture
            // projection and divides by the scale afterwards.
            points[pointCount++] = { float(xyz[0]), float(xyz[1]), float(xyz[2]) };
            if (pointCount == 3) {
                // Reset before the face is read, so the next parenthesis starts a new plane and
                // the index never reaches 3.
                pointCount = 0;
                if (!ReadFace(brush.faces, points))
                    return false;
            }
        } else {
            ReportAt(token, kUnexpectedToken);
            return false;
        }
        kind = tokenStream->GetToken(token);
    }
    // The brush gets the union of its faces' contents. Patches do not take part.
    for (const QMapFace& face : brush.faces)
        brush.contents |= face.contents;
    brushes.Add(std::move(brush));
    return true;
}

// The rest of a classic or bracketed plane line after its three points.
bool QMapReader::ReadFace(Array<QMapFace>& faces, const Vec3 points[3])
{
    QMapFace face;
    // Used only to pick the dominant axis, where the sign has no effect, so the order of the cross
    // product does not matter for the projection.
    Vec3 normal = Cross(points[2] - points[0], points[1] - points[0]);
    normal.Normalize();

    Token line;
    // The line is taken as raw text, so a material name is not split into tokens at characters
    // that have a meaning of their own, such as a slash or a digit.
    if (tokenStream->ReadRestOfLine(line, 0) != kTokenIdentifier) {
        ReportAt(line, kUnexpectedToken);
        return false;
    }
    // Trimmed, one quote off each end; the name ends at the first blank.
    const char* begin = line.text;
    const char* end = line.text + line.textLength;
    TrimRange(begin, end);
    if (begin < end && *begin == '"')
        begin++;
    if (begin < end && end[-1] == '"')
        end--;
    const char* delimiter = begin;
    while (delimiter < end && *delimiter != ' ' && *delimiter != '\t')
        delimiter++;
    // The name must be followed by at least the texture numbers, so a line without a blank after
    // it is an error.
    if (delimiter == end) {
        ReportAt(line, kNoMaterialDelimiter);
        return false;
    }
    face.material = String::StringFromRange(begin, delimiter);
    // ReadFaceRemainder divides by these sizes, so the default is raised to at least 1. They are
    // the fallback that GetTextureSize is given to replace.
    int32_t width = defaultTextureSize < 1 ? 1 : defaultTextureSize;
    int32_t height = width;
    GetTextureSize(face.material, width, height);

    // The numbers behind the name get their own token stream, which is created once and reused for
    // every plane line.
    MemoryStream remainderText(delimiter, int32_t(end - delimiter));
    if (!lineTokens)
        lineTokens.Reset(new TokenStream(6));
    TokenStream& faceTokens = *lineTokens;
    bool bound = faceTokens.SetSource(&remainderText, FaceSourceName());
    bool ok = bound && ReadFaceRemainder(face, faceTokens, points, normal, width, height);
    // Detached on failure as well, because remainderText ends with this call while lineTokens
    // lives on.
    faceTokens.DetachSource();
    if (!ok)
        return false;
    // Runs after the contents number has been read, since a tool material has to override it.
    ClassifyMaterial(face);
    faces.Add(std::move(face));
    return true;
}

// The texture part of a plane line: offsets or bracketed axes, rotation,
// scales and the optional contents number.
bool QMapReader::ReadFaceRemainder(QMapFace& face, TokenStream& faceTokens, const Vec3 points[3],
                                   const Vec3& normal, int32_t width, int32_t height)
{
    Token token;
    // The first token decides the form: "[" introduces two explicit axes, and anything else has to
    // be the two offsets of the classic form.
    bool bracketed = faceTokens.PeekToken(token) == kTokenOpenBracket;
    double axisU[4] = {}, axisV[4] = {}, offsets[2] = {};
    if (bracketed) {
        faceTokens.SkipToken();
        if (!ReadNumbers(&faceTokens, axisU, 4) || !Expect(&faceTokens, kTokenCloseBracket) ||
            !Expect(&faceTokens, kTokenOpenBracket) || !ReadNumbers(&faceTokens, axisV, 4) ||
            !Expect(&faceTokens, kTokenCloseBracket))
            return false;
        // The fourth number in each bracket is the texture offset along that axis.
        offsets[0] = axisU[3];
        offsets[1] = axisV[3];
    } else if (!ReadNumbers(&faceTokens, offsets, 2)) {
        return false;
    }
    // Rotation followed by the two scales. In the bracketed form the rotation must be present but
    // has no influence, because the axes already contain it.
    double rotationScale[3];
    if (!ReadNumbers(&faceTokens, rotationScale, 3))
        return false;

    TextureAxes axes = ComputeQuakeTextureAxes(bracketed, DominantAxis(normal), { axisU[0], axisU[1], axisU[2] },
                                               { axisV[0], axisV[1], axisV[2] }, offsets[0], offsets[1],
                                               rotationScale[0], rotationScale[1], rotationScale[2]);
    // Turns texels into fractions of the texture: 64 texels on a texture 128 wide become 0.5.
    axes.s = axes.s * (1.0 / width);
    axes.t = axes.t * (1.0 / height);
    for (int i = 0; i < 3; i++) {
        DVec3 local = ToDVec3(points[i]) - axes.origin;
        face.points[i].texCoord = { float(Dot(local, axes.s)), float(Dot(local, axes.t)) };
        face.points[i].position = points[i] / scale;
    }
    // Dividing the origin and multiplying the axes by the scale cancels out for scaled points:
    // (p/k - o/k) . (S k) equals (p - o) . S. Project therefore gives the same coordinates as the
    // loop above.
    face.textureOrigin = ToVec3(axes.origin) / scale;
    face.sAxis = ToVec3(axes.s) * scale;
    face.tAxis = ToVec3(axes.t) * scale;

    // The contents number is optional, hence the quiet read. Anything after it on the line is
    // ignored.
    double contents;
    if (ReadNumber(contents, &faceTokens, true))
        face.contents = SaturateToInt32(contents);
    return true;
}

// The material line of a block face or patch: the first word of the next
// non-blank line, trimmed and without its quotes.
bool QMapReader::ReadMaterialLine(String& material)
{
    // The name may stand on the line after the matrix or brace, so blanks are skipped before the
    // rest of the line is taken.
    tokenStream->SkipSpaces();
    Token line;
    if (tokenStream->ReadRestOfLine(line, 0) != kTokenIdentifier) {
        ReportAt(line, kUnexpectedToken);
        return false;
    }
    material = String::StringFromChars(line.text, line.textLength);
    // Cut at the first blank before the quotes are removed, so a name ends at a blank even inside
    // quotes. Without any blank the whole line is the name.
    int32_t delimiter = FindBlankOrTab(material);
    if (delimiter >= 0)
        material = material.Mid(0, delimiter);
    StripQuotes(material);
    return true;
}

bool QMapReader::ReadDefBlock(QMapBrush& brush, int32_t faceKind, int32_t patchKind)
{
    if (patchKind != kPatchNone)
        return ReadPatch(brush, patchKind);
    Token token;
    // Reads faces until the closing brace is next and leaves that brace to ReadBrush. An empty
    // block is valid and adds no face.
    while (tokenStream->PeekToken(token) != kTokenCloseBrace)
        if (!ReadDefFace(brush, faceKind))
            return false;
    return true;
}

// Reads one face of a block: three points or four plane numbers, then a 2 x 3 texture matrix, then
// the material. The face is added only when all parts were read.
bool QMapReader::ReadDefFace(QMapBrush& brush, int32_t faceKind)
{
    TokenStream* tokens = tokenStream.Get();
    QMapFace face;
    if (faceKind == kFaceBrushDef) {
        for (int i = 0; i < 3; i++) {
            double xyz[3];
            if (!Expect(tokens, kTokenOpenParen) || !ReadNumbers(tokens, xyz, 3) || !Expect(tokens, kTokenCloseParen))
                return false;
            face.points[i].position = Vec3{ float(xyz[0]), float(xyz[1]), float(xyz[2]) } / scale;
        }
        // The plane is needed here for the texture axes. planeGiven is not set in this branch, so
        // CutPolygons derives the plane from the points again.
        face.plane = Geom::Plane3::FromPoints(face.points[0].position, face.points[1].position,
                                              face.points[2].position);
    } else {
        double abcd[4];
        if (!Expect(tokens, kTokenOpenParen) || !ReadNumbers(tokens, abcd, 4) || !Expect(tokens, kTokenCloseParen))
            return false;
        // Only the distance is a length and takes the scale; the normal is a direction.
        face.plane = { { float(abcd[0]), float(abcd[1]), float(abcd[2]) }, float(abcd[3]) / scale };
        face.planeGiven = true;
    }

    double row0[3], row1[3];
    // The matrix is written as two rows within an outer pair of parentheses: ( ( a b c ) ( d e f )
    // ).
    if (!Expect(tokens, kTokenOpenParen) || !Expect(tokens, kTokenOpenParen) || !ReadNumbers(tokens, row0, 3) ||
        !Expect(tokens, kTokenCloseParen) || !Expect(tokens, kTokenOpenParen) || !ReadNumbers(tokens, row1, 3) ||
        !Expect(tokens, kTokenCloseParen) || !Expect(tokens, kTokenCloseParen))
        return false;

    // The matrix maps onto two axes across the plane: A0 = (-sin yaw,
    // cos yaw, 0) and A1 = (-sin pitch cos yaw, -sin pitch sin yaw, -cos pitch).
    Vec3 angles = face.plane.n.ToAngles();
    // Adding 90 degrees of yaw gives the horizontal axis: for yaw 0 it is (0, 1, 0). The second
    // axis is then turned about this one, so a0 has to be computed first.
    Vec3 a0 = Geom::Mat3::FromYawPitchRoll(angles.x + 90.0f, 0.0f, 0.0f)[0];
    Vec3 a1 = Geom::Mat3::FromYawPitchRoll(angles.x, 0.0f, 0.0f)[0];
    a1.MultiplyMat3(Geom::Quat::FromAxisAngle(angles.y + 90.0f, a0).ToMat3());
    face.sAxis = (a0 * float(row0[0]) + a1 * float(row0[1])) * scale;
    face.tAxis = (a0 * float(row1[0]) + a1 * float(row1[1])) * scale;
    // The third column shifts the texture: s = p . sAxis + c. It goes into
    // the origin, the point of the plane's axis span where s = t = 0 lies:
    // origin = x A0 + y A1 with (a x + b y) scale = -c, (d x + e y) scale = -f.
    double det = row0[0] * row1[1] - row0[1] * row1[0];
    // A matrix whose rows are parallel has no single solution, and one with overflowing or NaN
    // entries no usable one. The texture origin then keeps its initial value.
    if (det != 0.0 && std::isfinite(det)) {
        // Cramer's rule on the two equations. The rows (2 0 0.5) and (0 4 1) have the determinant
        // 8 and give x = -2 / 8 = -0.25 and y = -2 / 8 = -0.25, and indeed 2 * -0.25 = -0.5 and 4
        // * -0.25 = -1.
        double x = (row0[1] * row1[2] - row1[1] * row0[2]) / det;
        double y = (row1[0] * row0[2] - row0[0] * row1[2]) / det;
        Vec3 origin = (a0 * float(x) + a1 * float(y)) / scale;
        // A nearly singular matrix can pass the determinant test and still overflow a float, so
        // the result is checked once more before it is stored.
        if (std::isfinite(origin.x) && std::isfinite(origin.y) && std::isfinite(origin.z))
            face.textureOrigin = origin;
    }

    if (!ReadMaterialLine(face.material))
        return false;
    ClassifyMaterial(face);
    brush.faces.Add(std::move(face));
    return true;
}

bool QMapReader::ReadPatch(QMapBrush& brush, int32_t patchKind)
{
    TokenStream* tokens = tokenStream.Get();
    QMapFace patch;
    if (!ReadMaterialLine(patch.material) || !Expect(tokens, kTokenOpenParen))
        return false;
    Array<double> params;
    double value;
    // The count of parameters is open, so reading goes on quietly until something is not a number,
    // which then has to be the closing parenthesis.
    while (ReadNumber(value, tokens, true))
        params.Add(value);
    Token token;
    if (tokens->GetToken(token) != kTokenCloseParen) {
        ReportAt(token, kUnexpectedToken);
        return false;
    }
    // A patch needs at least 3 x 3 points; sizes beyond int range cannot be
    // given by any text and are refused as well.
    if (params.Count() < 2 || !(params[0] >= 3.0) || !(params[1] >= 3.0) || params[0] >= 2147483648.0 ||
        params[1] >= 2147483648.0) {
        // The size tests are written as negated comparisons so that NaN fails them too. The upper
        // limits keep the casts below within int32.
        ReportAt(token, kInvalidPatchParams);
        return false;
    }
    patch.patchWidth = int32_t(params[0]);
    patch.patchHeight = int32_t(params[1]);
    int32_t straightenU = 0, straightenV = 0;
    if (patchKind == kPatchDef3 && params.Count() > 3) {
        // The third and fourth parameters are used only for patchDef3. After rounding, just the
        // value 1 has an effect below.
        straightenU = SaturateToInt32(std::round(params[2]));
        straightenV = SaturateToInt32(std::round(params[3]));
    }

    // Points are added as they are read, so memory follows the text, not
    // the sizes it claims.
    if (!Expect(tokens, kTokenOpenParen))
        return false;
    // The outer loop runs over the width, so the point at (r, c) is stored at r * patchHeight + c.
    // The straightening below relies on this layout.
    for (int32_t r = 0; r < patch.patchWidth; r++) {
        if (!Expect(tokens, kTokenOpenParen))
            return false;
        for (int32_t c = 0; c < patch.patchHeight; c++) {
            double point[5];
            if (!Expect(tokens, kTokenOpenParen) || !ReadNumbers(tokens, point, 5) ||
                !Expect(tokens, kTokenCloseParen))
                return false;
            QMapVertex vertex;
            vertex.position = Vec3{ float(point[0]), float(point[1]), float(point[2]) } / scale;
            vertex.texCoord = { float(point[3]), float(point[4]) };
            patch.polygon.Add(vertex);
        }
        if (!Expect(tokens, kTokenCloseParen))
            return false;
    }
    if (!Expect(tokens, kTokenCloseParen))
        return false;

    auto midpoint = [](const QMapVertex& a, const QMapVertex& b) {
        return QMapVertex{ (a.position + b.position) * 0.5f, (a.texCoord + b.texCoord) * 0.5f };
    };
    int32_t w = patch.patchWidth, h = patch.patchHeight;
    // Taken only after the last point was added, since growing the array could move its elements.
    QMapVertex* grid = patch.polygon.Data();
    // Replaces each odd point by the midpoint of its even neighbours, position and texture
    // coordinate alike, which makes the curve through them straight. With h = 5 the columns 1 and
    // 3 change; with h = 4 only column 1 does, because column 3 has no right neighbour.
    if (straightenV == 1)
        for (int32_t r = 0; r < w; r++)
            for (int32_t c = 1; c + 1 < h; c += 2)
                grid[r * h + c] = midpoint(grid[r * h + c - 1], grid[r * h + c + 1]);
    // The same along the other direction. It runs second and therefore works on points the first
    // pass may already have moved.
    if (straightenU == 1)
        for (int32_t c = 0; c < h; c++)
            for (int32_t r = 1; r + 1 < w; r += 2)
                grid[r * h + c] = midpoint(grid[(r - 1) * h + c], grid[(r + 1) * h + c]);
    ClassifyMaterial(patch);
    brush.patches.Add(std::move(patch));
    return true;
}

// A tool face is never drawn, whatever brings its brush into the map: a
// detail brush is imported with every face, so a clip face of it would
// otherwise stay a visible polygon of the world.
void QMapReader::ClassifyMaterial(QMapFace& face) const
{
    // These names only gain the caulk flag. Whatever contents the line gave are kept, unlike for
    // the tool materials below.
    for (const char* undrawn : kUndrawnMaterials)
        if (face.material.EqualsCStr(undrawn))
            face.surfaceFlags |= QMapFace::kSurfaceCaulk;
    for (const char* tool : kToolMaterials)
        if (face.material.EqualsCStr(tool)) {
            // Replaces the contents read from the line instead of adding to them.
            face.contents = QMapFace::kContentsClip;
            face.surfaceFlags |= QMapFace::kSurfaceCaulk;
        }
    // The caller's own clip names, split from the list at the start of Read. They must equal the
    // name as written in the map, without the prefix.
    for (const String& clip : clipMaterials)
        if (face.material.Equals(clip)) {
            face.contents = QMapFace::kContentsClip;
            face.surfaceFlags |= QMapFace::kSurfaceCaulk;
        }
}

// The face polygons of the brushes read since entity firstEntity. Each
// brush's cut reads only that brush, so the brushes are cut on the workers.
void QMapReader::CutNewPolygons(int32_t firstEntity)
{
    // Holds pointers into the entities' brush arrays, so no entity or brush may be added or
    // removed until the cutting is done.
    Array<QMapBrush*> brushes;
    for (int32_t i = firstEntity; i < entities.Count(); i++)
        for (QMapBrush& brush : entities[i].brushes)
            brushes.Add(&brush);
    const int32_t kSerialBelow = 64;
    JobSystem* jobs = GetJobSystem();
    // Without a job system, with a single worker or with fewer than 64 brushes, everything is cut
    // on the calling thread. The result is the same, because no brush depends on another.
    if (!jobs || jobs->GetNumWorkers() <= 1 || brushes.Count() < kSerialBelow) {
        for (QMapBrush* brush : brushes)
            CutPolygons(*brush);
        return;
    }
    const int32_t kBrushesPerBatch = 16;
    // The body captures the pointer list by reference, so it relies on RunRange returning only
    // after every batch has finished. Each index is one brush, and a worker writes to the faces of
    // that brush alone.
    ParallelFor::RunRange(ParallelFor::RangeBody::FromLambda([&](int32_t begin, int32_t end, int32_t) {
                              for (int32_t i = begin; i < end; i++)
                                  CutPolygons(*brushes[i]);
                          }),
                          brushes.Count(), kBrushesPerBatch);
}

// Every face's polygon: its plane's large square clipped by every other
// plane of the brush, corners welded across the brush so that neighbouring
// faces share bit-identical corners.
void QMapReader::CutPolygons(QMapBrush& brush) const
{
    int32_t count = brush.faces.Count();
    Array<Geom::Plane3> planes;
    planes.Resize(count);
    for (int32_t j = 0; j < count; j++) {
        const QMapFace& face = brush.faces[j];
        // Faces from a plane equation use it directly. For the others the plane is computed from
        // the stored, already scaled points, so all planes of the brush are in the same units.
        planes[j] = face.planeGiven ? face.plane
                                    : Geom::Plane3::FromPoints(face.points[0].position, face.points[1].position,
                                                               face.points[2].position);
    }
    // Created anew for each brush, so corners are never welded between brushes, and parallel cuts
    // share no state here.
    Geom::PointGrid grid(1.0f, 1.0f / 2304.0f);
    const DVec3 boxMin = { -kBoxExtent, -kBoxExtent, -kBoxExtent };
    const DVec3 boxMax = { kBoxExtent, kBoxExtent, kBoxExtent };
    QMapWinding winding;
    for (int32_t j = 0; j < count; j++) {
        QMapWinding::FromPlane(boxMin, boxMax, planes[j], winding);
        // The face's own plane is skipped because the square lies in it. A face that the other
        // planes cut away completely ends with an empty polygon but stays in the list, so face
        // indices do not shift.
        for (int32_t k = 0; k < count; k++)
            if (k != j)
                winding.ClipByPlane(planes[k]);
        QMapFace& face = brush.faces[j];
        face.polygon.Resize(0);
        for (const DVec3& corner : winding.corners) {
            QMapVertex vertex;
            vertex.position = Vec3::FromDVec3(corner);
            // May move the corner onto one stored earlier. It has to happen before the projection,
            // so that the texture coordinate belongs to the final position.
            grid.WeldOrInsert(vertex.position);
            vertex.texCoord = Project(face, vertex.position);
            face.polygon.Add(vertex);
        }
    }
}
