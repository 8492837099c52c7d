// Parsing of ".mdef" files, the definition map and the background loading
// of the models the definitions name.
#include "engine/resources/ModelCache.h"
#include "engine/resources/DefinitionParser.h"

#include "Core/Diag/Log.h"
#include "Core/Lex/TokenStream.h"
#include "Core/Text/StringSort.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Vfs/Vfs.h"
#include "engine/resources/Material.h"

#include <cmath>

namespace Engine {

// Toward zero, held inside the i32 range (NaN gives 0).
static int32_t Truncate(double v)
{
    if (!(v == v))
        return 0;
    // The limits are tested before the cast because converting an out-of-range double to an
    // integer is undefined. With them 2.9 gives 2, -2.9 gives -2 and 3000000000 gives INT32_MAX.
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return int32_t(v);
}

// One file's model blocks. The first error logs its message and ends the
// parse; definitions completed or begun before it stay in the cache.
class ModelDefParser : DefinitionParser {
public:
    ModelDefParser(ModelCache& cache, Stream* stream, const String& path)
        : DefinitionParser(stream, path), cache(cache)
    {
        characterNumbers = true;
    }

    bool ParseFile();

private:
    bool Is(const char* word) const { return token.TextEquals(word); }
    // The next token as a keyword of a block: false with "Expected
    // identifier" when it is no word; `closed` when it ends the block.
    bool NextKeyword(bool& closed)
    {
        tokens.GetToken(token);
        closed = token.kind == kTokenCloseBrace;
        return closed || IsWord(token) || Fail("Expected identifier");
    }
    bool ParseModel();
    // Runs statement on each keyword of a braced block until its end.
    template<class Statement>
    bool ParseBlock(Statement statement)
    {
        // The opening brace must have been consumed already, which is why callers chain ExpectOpen
        // in front. A statement that returns false ends the loop at once, and that false travels
        // up through ParseModel to ParseFile.
        for (;;) {
            bool closed;
            if (!NextKeyword(closed))
                return false;
            if (closed)
                return true;
            if (!statement())
                return false;
        }
    }
    bool ParseImportStatement(ModelImportDef& import);
    bool ParseAnimStatement(ModelAnimDef& anim);
    bool ParseMaterial(ModelImportDef& import);
    bool ParseBillboardStatement(ModelBillboardDef& billboard);

    ModelCache& cache;
};

bool ModelDefParser::ParseFile()
{
    for (;;) {
        tokens.GetToken(token);
        // Running out of tokens counts as success only here, between blocks.
        if (token.kind == kTokenEnd)
            return true;
        if (!IsWord(token))
            return Fail("Expected identifier");
        if (!Is("model"))
            return Unexpected();
        if (!ParseModel())
            return false;
    }
}

// The definition enters the map as soon as its name is read, so a block
// that fails half-way leaves what it had read.
bool ModelDefParser::ParseModel()
{
    String name;
    if (!ReadName("Expected model name", name))
        return false;
    cache.InternString(name);
    ModelDef* def = new ModelDef();
    def->name = name;
    // The position is taken before ExpectOpen reads on, while the token is still the name.
    def->column = token.column;
    def->line = token.line;
    def->file = path;
    Register(cache.defs, name, def, "model def");
    if (!ExpectOpen())
        return false;
    for (;;) {
        tokens.GetToken(token);
        if (token.kind == kTokenCloseBrace)
            return true;
        bool ok;
        if (Is("color_scale")) {
            ok = ReadNumber(def->colorScale);
        } else if (Is("import")) {
            // The && keeps ParseBlock from running when the brace is absent. The lambda writes
            // straight into the registered definition, so statements read before an error keep
            // their effect.
            ok = ExpectOpen() && ParseBlock([&] { return ParseImportStatement(def->import); });
        } else if (Is("billboard")) {
            ok = ExpectOpen() && ParseBlock([&] { return ParseBillboardStatement(def->billboard); });
        } else if (Is("vertical_offset")) {
            ok = ReadNumber(def->verticalOffset);
        } else if (Is("ground_shadow")) {
            ok = ReadNumbers(def->groundShadow, 2);
        } else if (Is("model")) {
            String file;
            ok = ReadName("Expected string", file);
            if (ok) {
                // Inside a block the word "model" gives the file to load, relative to "models/":
                // the name "a/b" is stored as "models/a/b". A repeated statement replaces the
                // path.
                def->modelPath = String::StringFromCStr("models/");
                def->modelPath.Append(file);
                cache.InternString(def->modelPath);
            }
        } else {
            ok = Unexpected();
        }
        if (!ok)
            return false;
    }
}

bool ModelDefParser::ParseImportStatement(ModelImportDef& import)
{
    bool ok = true;
    if (Is("transparent")) {
        import.transparent = true;
    } else if (Is("lightmap_static")) {
        import.lightmapStatic = true;
    } else if (Is("anim")) {
        ModelAnimDef anim;
        ok = ReadName("Expected name", anim.name);
        if (ok) {
            // The animation joins the list before its block is read, so one with an empty block
            // keeps its defaults of 30 fps and frames -1 to -1. Later statements reach it by
            // index, because the local copy is no longer the one that counts.
            int32_t at = import.anims.Add(anim);
            ok = ExpectOpen() && ParseBlock([&] { return ParseAnimStatement(import.anims[at]); });
        }
    } else if (Is("remap")) {
        String from, to;
        // Both names are read before the map is touched, so a missing second name adds no entry. A
        // second remap of the same source name replaces the first.
        ok = ReadName("Expected name", from) && ReadName("Expected name", to);
        if (ok)
            import.remap.ValueAt(import.remap.FindOrAdd(from)) = to;
    } else if (Is("material")) {
        ok = ParseMaterial(import);
    } else if (Is("source")) {
        ok = ReadName("Expected name", import.source);
    } else if (Is("anim_keyframe_offset")) {
        float v;
        ok = ReadNumber(v);
        import.animKeyframeOffset = Truncate(v);
    } else if (Is("scale")) {
        ok = ReadNumber(import.scale);
    } else if (Is("rotate")) {
        ok = ReadNumbers(import.rotate, 3);
    } else if (Is("lightmap_scale")) {
        ok = ReadNumber(import.lightmapScale);
    } else {
        ok = Unexpected();
    }
    return ok;
}

bool ModelDefParser::ParseAnimStatement(ModelAnimDef& anim)
{
    bool ok;
    float v[2];
    if (Is("fps")) {
        ok = ReadNumber(anim.fps);
    } else if (Is("frames")) {
        ok = ReadNumbers(v, 2);
        anim.firstFrame = Truncate(v[0]);
        anim.lastFrame = Truncate(v[1]);
    } else if (Is("loop")) {
        ok = ReadNumber(v[0]);
        // Loop is written as a number: 0 turns it off and any other value turns it on.
        anim.loop = v[0] != 0;
    } else {
        ok = Unexpected();
    }
    return ok;
}

// "material" name { word ... }: each word is "vertex_lit" or a surface flag.
bool ModelDefParser::ParseMaterial(ModelImportDef& import)
{
    String name;
    if (!ReadName("Expected name", name) || !ExpectOpen())
        return false;
    // The flags gather in locals and reach the two maps only after the closing brace, so a block
    // with an error stores nothing. An empty block stores 0 in both maps, and a second block for
    // the same material replaces the first instead of adding to it.
    uint64_t bits = 0;
    int32_t vertexLit = 0;
    bool ok = ParseBlock([&] {
        if (Is("vertex_lit")) {
            vertexLit = kModelVertexLit;
            return true;
        }
        // A zero result means the word is no surface flag and ends the parse. "vertex_lit" has to
        // be handled before this, as it is kept in its own map and not among the surface bits.
        uint64_t bit = ParseSurfaceFlag(StringView::StringViewChars(token.text, token.textLength));
        bits |= bit;
        return bit != 0 || Unexpected();
    });
    if (!ok)
        return false;
    import.materialFlags.ValueAt(import.materialFlags.FindOrAdd(name)) = bits;
    import.vertexLit.ValueAt(import.vertexLit.FindOrAdd(name)) = vertexLit;
    return true;
}

bool ModelDefParser::ParseBillboardStatement(ModelBillboardDef& billboard)
{
    bool ok;
    float v[2];
    if (Is("size")) {
        ok = ReadNumbers(v, 2);
        billboard.width = v[0];
        billboard.height = v[1];
    } else if (Is("pivot")) {
        ok = ReadNumbers(v, 2);
        billboard.pivot = { v[0], v[1] };
    } else if (Is("type")) {
        ok = ReadNumber(v[0]);
        // Rounding comes first and the mask then keeps the value within 0 to 3: 2.6 becomes 3, 5
        // wraps to 1 and -1 wraps to 3.
        billboard.type = Truncate(std::round(v[0])) & 3;
    } else if (Is("uv0")) {
        ok = ReadNumbers(v, 2);
        billboard.uv0 = { v[0], v[1] };
    } else if (Is("uv1")) {
        ok = ReadNumbers(v, 2);
        billboard.uv1 = { v[0], v[1] };
    } else if (Is("material")) {
        ok = ReadName("Expected name", billboard.material);
        cache.InternString(billboard.material);
    } else {
        ok = Unexpected();
    }
    return ok;
}

ModelCache::ModelCache() : readLightmapData(false) {}

void ModelCache::InternString(String& text)
{
    int32_t index = names.Find(text);
    if (index < 0)
        index = names.Insert(text);
    text = names.KeyAt(index);
}

bool ModelCache::LoadFile(const String& path, Stream* stream)
{
    if (parsedFiles.Contains(path))
        return true;
    // The path is recorded before parsing, so a file that failed is not tried again: the next call
    // returns true until Clear forgets the path.
    parsedFiles.Insert(path);
    if (stream)
        return ModelDefParser(*this, stream, path).ParseFile();
    RefPtr<VfsFile> file(new VfsFile());
    if (!file->Open(path, kFileRead, kShareAll))
        return false;
    return ModelDefParser(*this, file.Get(), path).ParseFile();
}

bool ModelCache::LoadDefinitions(const String& folder)
{
    String pattern = folder;
    pattern.AppendPathCStr("*.mdef");
    Array<String> files = GetVfs()->ListFiles(pattern, false);
    SortStrings(files);
    bool ok = true;
    // LoadFile stands on the left of the && so that it still runs after an earlier file has
    // failed.
    for (const String& file : files)
        ok = LoadFile(file) && ok;
    // The count covers the whole map, including definitions that were there before this call.
    Log::Printf("%d model defs found", defs.Count());
    return ok;
}

void ModelCache::Clear()
{
    // Both containers go together: if the paths stayed, LoadFile would return at once and the map
    // would remain empty. The interned names are kept.
    parsedFiles.Clear();
    defs.Clear();
}

RefPtr<ModelDef> ModelCache::FindDef(const String& name) const
{
    // An unknown name gives an empty pointer. The returned reference keeps the definition alive
    // even if the cache is cleared meanwhile.
    const RefPtr<ModelDef>* found = defs.FindValue(name);
    return found ? *found : RefPtr<ModelDef>();
}

Array<RefPtr<ModelDef>> ModelCache::ListDefs() const
{
    Array<RefPtr<ModelDef>> list;
    for (int32_t i = 0; i < defs.Count(); i++)
        list.Add(defs.ValueAt(i));
    return list;
}

void ModelCache::ReleaseMaterials()
{
    // Definitions whose model was never requested have no model and are skipped.
    for (int32_t i = 0; i < defs.Count(); i++)
        if (ModelFile* model = defs.ValueAt(i)->model.Get())
            model->ReleaseMaterials();
}

// The load job: whatever happens, the model ends marked loaded so that
// waiters stop waiting.
static void LoadModelJob(const RefPtr<ModelFile>& model, const String& path, bool readLightmapData)
{
    RefPtr<VfsFile> file(new VfsFile());
    bool opened = file->Open(path, kFileRead, kShareAll);
    // Load is not reached when the file did not open; both failures share this one message.
    if (!opened || !model->Load(file.Get(), readLightmapData))
        Log::PrintLevel(Log::LevelError, "failed to load model file: %s", path.CStr());
    // This must stay after Load, since a waiter may read the model's arrays as soon as it sees the
    // mark.
    model->loaded.exchange(1);
    if (opened)
        file->Close();
}

bool ModelCache::LoadModelAsync(const String& name)
{
    RefPtr<ModelDef> def = FindDef(name);
    if (!def)
        return false;
    // The model pointer is set before loading starts, so it also stands for a load in progress and
    // a second call queues no second job. A failed load keeps its model too and is not repeated.
    if (def->model)
        return true;
    RefPtr<ModelFile> model(new ModelFile());
    def->model = model;
    // The binder and shadow values are copied now, before a job can run. A binder given to the
    // cache later reaches only models created after that.
    model->lightmapBinder = lightmapBinder;
    model->groundShadow[0] = def->groundShadow[0];
    model->groundShadow[1] = def->groundShadow[1];
    const ModelBillboardDef& b = def->billboard;
    // The sum is zero only when the billboard has no size, so a width of 0 with a height of 2
    // still counts as a billboard. Its geometry is built right here without a job, and modelPath
    // is ignored.
    if (b.width * b.width + b.height * b.height != 0) {
        model->BuildBillboard(b.type, b.material, b.width, b.height, b.pivot, def->colorScale, b.uv0, b.uv1);
        if (def->import.transparent)
            model->flags |= kModelTransparent;
        return true;
    }
    model->SetPath(def->modelPath);
    // The job gets its own copies of the path and the flag, so it reads neither the definition nor
    // the cache, which the main thread may change or clear while it runs.
    String path = def->modelPath;
    bool withLightmap = readLightmapData;
    RefPtr<Job> job(Job::Allocate());
    // Capturing the model by value holds a reference, so it outlives a Clear that happens during
    // the load.
    job->work = Job::Work::FromLambda([model, path, withLightmap](Job*) { LoadModelJob(model, path, withLightmap); });
    // The mark is set before the job is queued, as the job may start and finish before Add
    // returns.
    model->loading.exchange(1);
    GetJobSystem()->Add(job.Get(), JobBackground);
    return true;
}

} // namespace Engine
