// The skin file reader: statements, definitions with their bases and
// properties, the value forms, and the completion step of each kind. The
// atlas placement lives in GuiSkinAtlas.cpp.
#include "Gui/GuiSkin.h"

#include "Core/Diag/Log.h"
#include "Core/IO/BufferedStream.h"
#include "Core/Lex/Keywords.h"
#include "Core/Lex/NumberLexer.h"
#include "Core/Lex/TokenStream.h"
#include "Core/Vfs/Vfs.h"
#include "Image/PngRead.h"

#include <cstdarg>

using Image::Bitmap;

// Keyword kinds of the data-file table, in the current numbering; compared
// through KeywordKind so that the script editor's numbering reads the same
// files.
enum SkinKeyword : int32_t {
    // The numbers have gaps at 166 and 170, so each value is spelled out instead of counting on
    // from the one before.
    kKeyAtlas = 163,
    kKeySound = 164,
    kKeyFrame = 165,
    kKeyImage = 167,
    kKeyCursor = 168,
    kKeyFont = 169,
    kKeySource = 171,
    kKeyMinSize = 172,
    kKeySliceX = 173,
    kKeySliceY = 174,
    kKeyYes = 175,
    kKeyNo = 176,
    kKeyWrapMiddle = 177,
    kKeyWrapEdges = 178,
    kKeyHollow = 179,
    kKeyMask = 180,
    kKeyClip = 181,
    kKeyClipOfs = 182,
    kKeyColor = 183,
    kKeyColorShadow = 184,
    kKeyShadow = 185,
    kKeyHotspot = 186,
    kKeySpacing = 187,
    kKeyIcon = 188,
    kKeyNoFilter = 189,
};

static bool Is(const Token& token, SkinKeyword keyword) { return token.kind == KeywordKind(keyword); }

// Logs a message of the skin reader with the place of the token it was found at.
static void __attribute__((format(printf, 2, 3))) Report(const Token& at, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    String message = String::VPrintf(format, args);
    va_end(args);
    Log::Printf("%s at line %d (near column %d, file %s)", message.CStr(), at.line, at.column, at.file.CStr());
}

// Returns false so that a reader can report and fail in one return statement.
static bool Unexpected(const Token& at)
{
    Report(at, "Unexpected token");
    return false;
}

static String TokenText(const Token& token) { return String::StringFromChars(token.text, token.textLength); }

// Kinds above the last operator count as names too, so a definition may be called by a word that
// is also a keyword, such as font.
static bool IsName(const Token& token) { return token.kind == kTokenIdentifier || token.kind > kTokenLastOperator; }

// Opens a file of the skin through the virtual file system without its
// report of a failure: the skin reader says what failed in its own words.
static bool OpenQuietly(const String& path, RefPtr<VfsFile>& file)
{
    // The caller's pointer is set even when the open fails, so callers must go by the result and
    // not by a null test.
    file = new VfsFile();
    Vfs::BeginQuiet();
    // The result is held in a variable so that EndQuiet runs after a failure as well; an early
    // return here would leave the quiet state on.
    bool opened = file->Open(path, kFileRead, kShareAll);
    Vfs::EndQuiet();
    return opened;
}

// The file writes 0xAARRGGBB; the toolkit packs red in the low byte.
static uint32_t FileColorToPacked(uint32_t argb)
{
    // Alpha and green stay in place while red and blue change sides: 0xFF102030 becomes
    // 0xFF302010.
    return (argb & 0xFF00FF00u) | ((argb >> 16) & 0xFFu) | ((argb & 0xFFu) << 16);
}

// ---------------------------------------------------------------------------
// Value forms

// A number token after an optional sign; the tokenizer reports numbers
// beyond 64 bits as an error token.
static bool ReadNumberToken(TokenStream& tokens, Token& number)
{
    tokens.GetToken(number);
    // This comes before the kind test below, which would otherwise report a number that is too
    // long as a mere unexpected token.
    if (number.kind == kTokenError && number.error == kNumberIntegerOverflow) {
        Report(number, "integer overflow");
        return false;
    }
    // Floats end here as well: 1.5 is an unexpected token wherever an integer is read.
    if (number.kind != kTokenInteger)
        return Unexpected(number);
    return true;
}

// An optional "+" or "-" and an integer in the signed 32-bit range.
static bool ReadInteger(TokenStream& tokens, int32_t& out)
{
    Token token;
    tokens.PeekToken(token);
    // The sign is a token of its own. It is only peeked at, so that a number without a sign is
    // still there for ReadNumberToken, and it is remembered here because the same token variable
    // then receives the number.
    bool negative = token.kind == kTokenMinus;
    if (negative || token.kind == kTokenPlus)
        tokens.SkipToken();
    if (!ReadNumberToken(tokens, token))
        return false;
    // The negative range reaches one further: -2147483648 is accepted, while 2147483648 without
    // the minus is an overflow.
    uint64_t limit = negative ? uint64_t(INT32_MAX) + 1 : uint64_t(INT32_MAX);
    if (token.value > limit) {
        Report(token, "integer overflow");
        return false;
    }
    // The negation is done in 64 bits because 2147483648, the magnitude of the lowest value, does
    // not fit in an int32_t.
    out = negative ? int32_t(-int64_t(token.value)) : int32_t(token.value);
    return true;
}

// An optional "+" and a number below 2^32.
static bool ReadUnsigned(TokenStream& tokens, uint32_t& out)
{
    // A minus is not skipped here, so it reaches ReadNumberToken and is reported as an unexpected
    // token.
    Token token;
    tokens.PeekToken(token);
    if (token.kind == kTokenPlus)
        tokens.SkipToken();
    if (!ReadNumberToken(tokens, token))
        return false;
    if (token.value > UINT32_MAX) {
        Report(token, "integer overflow");
        return false;
    }
    out = uint32_t(token.value);
    return true;
}

static bool ReadColor(TokenStream& tokens, uint32_t& out)
{
    // Colours need the unsigned reader: an opaque black of 0xFF000000 is already beyond the signed
    // 32-bit range. On failure out keeps its former value.
    uint32_t argb;
    if (!ReadUnsigned(tokens, argb))
        return false;
    out = FileColorToPacked(argb);
    return true;
}

// yes, true, no, false, or a number (non-zero is true).
static bool ReadBool(TokenStream& tokens, bool& out)
{
    Token token;
    tokens.PeekToken(token);
    if (Is(token, kKeyYes) || Is(token, kKeyNo)) {
        tokens.SkipToken();
        out = Is(token, kKeyYes);
        return true;
    }
    // Only a float without a sign is taken here. A signed value goes on to ReadInteger, so -1
    // reads as true but -0.5 is an unexpected token.
    if (token.kind == kTokenFloat) {
        tokens.SkipToken();
        out = token.FloatValue() != 0.0;
        return true;
    }
    int32_t value;
    if (!ReadInteger(tokens, value))
        return false;
    out = value != 0;
    return true;
}

// The values follow each other without separators. When a later one fails, the earlier ones have
// already been written to out.
static bool ReadIntegers(TokenStream& tokens, int32_t* out, int32_t count)
{
    for (int32_t i = 0; i < count; i++)
        if (!ReadInteger(tokens, out[i]))
            return false;
    return true;
}

static bool ReadString(TokenStream& tokens, String& out)
{
    Token token;
    tokens.GetToken(token);
    if (token.kind != kTokenString && token.kind != kTokenSingleString)
        return Unexpected(token);
    out = TokenText(token);
    return true;
}

// Leaves the token with the caller, which needs its place for later messages as well as its text.
static bool ReadName(TokenStream& tokens, Token& token)
{
    tokens.GetToken(token);
    return IsName(token) || Unexpected(token);
}

// A name that must be an image defined earlier; out is its index.
static bool ReadImageRef(TokenStream& tokens, const GuiSkin& skin, int32_t& out)
{
    Token token;
    if (!ReadName(tokens, token))
        return false;
    // References are kept as indexes into the image map, so an image must stand in the file before
    // whatever uses it. A failed lookup leaves a negative index in out, and the reading stops on
    // the false result.
    out = skin.images.Find(TokenText(token));
    if (out < 0) {
        Report(token, "Image ref not found: %s", token.text);
        return false;
    }
    return true;
}

static void SetBit(uint32_t& word, uint32_t bit, bool on) { word = on ? word | bit : word & ~bit; }

// ---------------------------------------------------------------------------
// Properties of each kind. Each reads the values after the property's
// keyword; a keyword the kind does not have is an unexpected token.

static bool ReadSoundProperty(TokenStream& tokens, const Token& key, GuiSkin&, String& sound)
{
    if (Is(key, kKeySource))
        return ReadString(tokens, sound);
    return Unexpected(key);
}

static bool ReadImageProperty(TokenStream& tokens, const Token& key, GuiSkin&, GuiSkin::Image& image)
{
    if (Is(key, kKeySource))
        return ReadString(tokens, image.source);
    if (Is(key, kKeyHotspot))
        return ReadInteger(tokens, image.hotspotX) && ReadInteger(tokens, image.hotspotY);
    return Unexpected(key);
}

// `image` name [, name]: the second name is the joined image; without it
// the frame has none.
static bool ReadFrameImages(TokenStream& tokens, const GuiSkin& skin, GuiSkin::Frame& frame)
{
    if (!ReadImageRef(tokens, skin, frame.image))
        return false;
    // The reset matters for a frame with a base: the copied record may carry the base's joined
    // image, which a new image line with a single name must remove.
    frame.joinedImage = -1;
    Token token;
    if (tokens.PeekToken(token) != kTokenComma)
        return true;
    tokens.SkipToken();
    return ReadImageRef(tokens, skin, frame.joinedImage);
}

// With setWhenTrue false the flag works in reverse: "hollow yes" clears the centre slice bit in
// the mask and "hollow no" sets it. The other bits of the word are left alone.
static bool ReadFrameFlag(TokenStream& tokens, uint32_t& word, uint32_t bit, bool setWhenTrue)
{
    bool value;
    if (!ReadBool(tokens, value))
        return false;
    SetBit(word, bit, value == setWhenTrue);
    return true;
}

static bool ReadFrameProperty(TokenStream& tokens, const Token& key, GuiSkin& skin, GuiSkin::Frame& frame)
{
    if (Is(key, kKeyImage))
        return ReadFrameImages(tokens, skin, frame);
    if (Is(key, kKeyMinSize))
        return ReadInteger(tokens, frame.minWidth) && ReadInteger(tokens, frame.minHeight);
    if (Is(key, kKeySliceX))
        return ReadIntegers(tokens, frame.sliceX, 3);
    if (Is(key, kKeySliceY))
        return ReadIntegers(tokens, frame.sliceY, 3);
    if (Is(key, kKeyWrapMiddle))
        return ReadFrameFlag(tokens, frame.wrap, GuiSkin::kWrapMiddle, true);
    if (Is(key, kKeyWrapEdges))
        return ReadFrameFlag(tokens, frame.wrap, GuiSkin::kWrapEdges, true);
    if (Is(key, kKeyHollow))
        return ReadFrameFlag(tokens, frame.mask, GuiSkin::kCentreSlice, false);
    // Replaces the whole word, so the order of properties counts: a mask after hollow overrides
    // it, whereas a hollow after mask changes just the centre bit.
    if (Is(key, kKeyMask))
        return ReadUnsigned(tokens, frame.mask);
    if (Is(key, kKeyClip))
        return ReadFrameFlag(tokens, frame.clip, 1, true);
    if (Is(key, kKeyClipOfs))
        return ReadIntegers(tokens, frame.clipOfs, 4);
    if (Is(key, kKeyColor))
        return ReadColor(tokens, frame.color);
    return Unexpected(key);
}

static bool ReadFontProperty(TokenStream& tokens, const Token& key, GuiSkin&, GuiSkin::Font& font)
{
    if (Is(key, kKeySource))
        return ReadString(tokens, font.source);
    if (Is(key, kKeyColor))
        return ReadColor(tokens, font.color);
    if (Is(key, kKeyColorShadow))
        return ReadColor(tokens, font.colorShadow);
    if (Is(key, kKeyShadow))
        return ReadFrameFlag(tokens, font.shadow, 1, true);
    if (Is(key, kKeySpacing))
        return ReadInteger(tokens, font.spacing);
    // Takes no value and can only switch the flag on, so a font whose base has it set cannot turn
    // it off again.
    if (Is(key, kKeyNoFilter)) {
        font.nofilter = true;
        return true;
    }
    return Unexpected(key);
}

// The record of a cursor is nothing more than the index of its image.
static bool ReadCursorProperty(TokenStream& tokens, const Token& key, GuiSkin& skin, int32_t& cursor)
{
    if (Is(key, kKeyImage))
        return ReadImageRef(tokens, skin, cursor);
    return Unexpected(key);
}

static bool ReadIconProperty(TokenStream& tokens, const Token& key, GuiSkin& skin, GuiSkin::Icon& icon)
{
    if (Is(key, kKeyImage))
        return ReadImageRef(tokens, skin, icon.image);
    if (Is(key, kKeyColor))
        return ReadColor(tokens, icon.color);
    if (Is(key, kKeySpacing))
        return ReadInteger(tokens, icon.spacing);
    return Unexpected(key);
}

// ---------------------------------------------------------------------------
// Defaults

static GuiSkin::Image DefaultImage() { return GuiSkin::Image{String(), nullptr, 0, 0}; }

static GuiSkin::Frame DefaultFrame()
{
    // Zeroing is not enough for the fields set below: index 0 is a real image, a zero mask has no
    // slice bits set, and a zero colour is fully transparent.
    GuiSkin::Frame frame = {};
    frame.image = -1;
    frame.joinedImage = -1;
    frame.mask = GuiSkin::kAllSlices;
    frame.color = GuiSkin::kOpaqueWhite;
    for (GuiSkin::Place& place : frame.slices)
        place = GuiSkin::kNoPlace;
    return frame;
}

static GuiSkin::Font DefaultFont()
{
    return GuiSkin::Font{String(), GuiSkin::kOpaqueWhite, GuiSkin::kOpaqueBlack, 0, 1, false, nullptr};
}

static GuiSkin::Icon DefaultIcon() { return GuiSkin::Icon{-1, GuiSkin::kOpaqueWhite, GuiSkin::kNoPlace, 1}; }

// ---------------------------------------------------------------------------
// Definitions

// kind name [: base] { properties }. The record starts as a copy of the
// base or as the defaults; at the closing brace it replaces an earlier
// definition of the name in place (with a warning), the kind's completion
// step runs, and it is stored. False after the message on any error.
template<class Record, class PropertyFn, class CompleteFn>
static bool ReadDefinition(TokenStream& tokens, GuiSkin& skin, HashMap<String, Record>& map, const Record& defaults,
                           const char* kindName, PropertyFn readProperty, CompleteFn complete)
{
    Token name;
    if (!ReadName(tokens, name))
        return false;
    // The record is filled on the side and reaches the map only at the end, so an error halfway
    // leaves an earlier definition of the name as it was.
    Record record = defaults;
    Token token;
    tokens.GetToken(token);
    if (token.kind == kTokenColon) {
        Token base;
        if (!ReadName(tokens, base))
            return false;
        // Bases are looked up in the map of the same kind, so a frame cannot build on an image.
        // The new record is not stored yet, so a redefinition may name its own earlier version as
        // base.
        const Record* found = map.FindValue(TokenText(base));
        if (!found) {
            Report(base, "Base def not found: %s", base.text);
            return false;
        }
        // The whole record is copied, including what the base's completion step filled in, such as
        // a bitmap or glyph data. The new record's own completion step then works on top of that.
        record = *found;
        tokens.GetToken(token);
    }
    if (token.kind != kTokenOpenBrace)
        return Unexpected(token);
    // A file that ends before the closing brace does not loop forever: the end token is no
    // property keyword, so readProperty reports it and fails.
    for (;;) {
        tokens.GetToken(token);
        if (token.kind == kTokenCloseBrace)
            break;
        if (!readProperty(tokens, token, skin, record))
            return false;
    }
    String key = TokenText(name);
    // By now token is the closing brace, so this warning and the messages of the completion step
    // give the place where the definition ends, not where its name stands.
    if (map.Find(key) >= 0)
        Report(token, "warning: redefinition of %s %s", kindName, name.text);
    if (!complete(record, token))
        return false;
    // A name that is already present keeps its index, so frames, cursors and icons that refer to a
    // redefined image still find it. Frames and icons completed before are not placed again.
    map.ValueAt(map.FindOrAdd(key)) = record;
    return true;
}

bool GuiSkin::ParseDefinition(TokenStream& tokens, int32_t kind)
{
    // Sounds and cursors have nothing to complete. Sound paths are joined with the folder at the
    // end of Load instead.
    auto none = [](auto&, const Token&) { return true; };
    if (kind == KeywordKind(kKeySound))
        return ReadDefinition(tokens, *this, sounds, String(), "sound", ReadSoundProperty, none);
    if (kind == KeywordKind(kKeyImage))
        return ReadDefinition(tokens, *this, images, DefaultImage(), "image", ReadImageProperty,
                              [this](Image& image, const Token& at) { return CompleteImage(image, at); });
    if (kind == KeywordKind(kKeyFrame))
        return ReadDefinition(tokens, *this, frames, DefaultFrame(), "frame", ReadFrameProperty,
                              [this](Frame& frame, const Token& at) { return CompleteFrame(frame, at); });
    if (kind == KeywordKind(kKeyFont))
        return ReadDefinition(tokens, *this, fonts, DefaultFont(), "font", ReadFontProperty,
                              [this](Font& font, const Token& at) { return CompleteFont(font, at); });
    if (kind == KeywordKind(kKeyCursor))
        return ReadDefinition(tokens, *this, cursors, int32_t(-1), "cursor", ReadCursorProperty, none);
    // Icons are the fall-through case, so the caller must pass one of the six definition kinds;
    // ParseStatement does so by testing against its list first.
    return ReadDefinition(tokens, *this, icons, DefaultIcon(), "icon", ReadIconProperty,
                          [this](Icon& icon, const Token& at) { return CompleteIcon(icon, at); });
}

// `atlas` integer: a "+" is allowed, a "-" is not.
static bool ReadAtlasSize(TokenStream& tokens, int32_t& out)
{
    // The minus is caught by peeking to give a clearer message than a range error. Zero passes,
    // and the size is not checked against an upper limit here.
    Token token;
    tokens.PeekToken(token);
    if (token.kind == kTokenMinus) {
        Report(token, "positive integer expected");
        return false;
    }
    return ReadInteger(tokens, out);
}

bool GuiSkin::ParseStatement(TokenStream& tokens)
{
    Token token;
    tokens.GetToken(token);
    if (Is(token, kKeyAtlas))
        return ReadAtlasSize(tokens, atlasSize);
    // The matching token's own kind is passed on, which is already in the numbering that
    // ParseDefinition compares with.
    for (SkinKeyword kind : {kKeySound, kKeyImage, kKeyFrame, kKeyFont, kKeyCursor, kKeyIcon})
        if (Is(token, kind))
            return ParseDefinition(tokens, token.kind);
    return Unexpected(token);
}

// ---------------------------------------------------------------------------
// Completion steps

// A source file of the skin, named relative to the skin's folder, opened
// for buffered reading; a file that does not open logs the kind's warning.
// Closed when it goes.
struct SkinSourceFile {
    String path;
    RefPtr<VfsFile> file;
    RefPtr<BufferedStream> stream;

    bool Open(const String& folder, const String& source, const char* kind, const Token& at)
    {
        // The path is built before the tests because the warning prints it. An empty source counts
        // as a failed open without touching the file system, and file then stays null.
        path = folder;
        path.AppendPath(source);
        if (source.IsEmpty() || !OpenQuietly(path, file)) {
            Report(at, "warning: failed to open %s file %s", kind, path.CStr());
            return false;
        }
        stream = new BufferedStream(file.Get(), BufferedStream::kDefaultBufferSize);
        return true;
    }
    ~SkinSourceFile()
    {
        // The stream goes first because it was set up over the file. Either may be null when Open
        // failed or was never called.
        if (stream)
            stream->Close();
        if (file)
            file->Close();
    }
};

bool GuiSkin::CompleteImage(Image& image, const Token& at)
{
    // Images with the same source text share one bitmap and the file is decoded once. The key is
    // the text as written, so two spellings of one path load separately.
    if (RefPtr<SharedBitmap>* loaded = loadedBitmaps.FindValue(image.source)) {
        image.bitmap = *loaded;
        return true;
    }
    SkinSourceFile source;
    // A file that does not open is no error: the image is still stored, with a null bitmap or the
    // one copied from its base.
    if (!source.Open(skinFolder, image.source, "image", at))
        return true;
    RefPtr<SharedBitmap> bitmap = new SharedBitmap();
    loadedBitmaps.ValueAt(loadedBitmaps.FindOrAdd(image.source)) = bitmap;
    image.bitmap = bitmap;
    if (!PngRead::Read(source.stream.Get(), bitmap->bitmap))
        Report(at, "warning: failed to load image file %s", source.path.CStr());
    // A failed decode alone is just a warning; the size decides. An image without pixels makes the
    // definition fail, which ends the whole Load.
    if (bitmap->bitmap.width < 1 || bitmap->bitmap.height < 1) {
        Report(at, "error: image is empty: %s", source.path.CStr());
        return false;
    }
    return true;
}

// A font file that fails to load is not handed out: half-read glyph data
// would reach the renderer. The font keeps the glyph data it had.
bool GuiSkin::CompleteFont(Font& font, const Token& at)
{
    // Fonts with the same source share one set of glyph data. Only a successful load is entered in
    // this map, so after a failure the next font with that source tries the file again.
    if (RefPtr<::Image::Font>* loaded = loadedGlyphs.FindValue(font.source)) {
        font.glyphs = *loaded;
        return true;
    }
    SkinSourceFile source;
    if (!source.Open(skinFolder, font.source, "font", at))
        return true;
    // The leading :: is needed because inside GuiSkin the plain name Image means the nested
    // struct, not the namespace.
    RefPtr<::Image::Font> glyphs = new ::Image::Font();
    if (!glyphs->Load(source.stream.Get())) {
        Report(at, "warning: failed to load font file %s", source.path.CStr());
        return true;
    }
    loadedGlyphs.ValueAt(loadedGlyphs.FindOrAdd(font.source)) = glyphs;
    font.glyphs = glyphs;
    return true;
}

// The atlas size is checked where it takes effect, at the first placement.
bool GuiSkin::ReportAtlasTooLarge(const Token& at)
{
    // Returns true while there is nothing to report, so callers can return its result directly. It
    // has to follow each AllocateFrameTiles call, as the flag becomes a message and a failure
    // here.
    if (!atlasTooLarge)
        return true;
    Report(at, "atlas size too large");
    return false;
}

bool GuiSkin::CompleteFrame(Frame& frame, const Token& at)
{
    AllocateFrameTiles(frame, 0);
    if (!ReportAtlasTooLarge(at))
        return false;
    if (frame.joinedImage == -1) {
        // Slices 0 to 8 belong to the frame's image and 9 to 17 to the joined one. Without a
        // joined image the second set repeats the first, so slice 13 equals the centre slice 4,
        // and places copied from a base's joined image are overwritten.
        for (int32_t k = 0; k < 9; k++)
            frame.slices[9 + k] = frame.slices[k];
        return true;
    }
    AllocateFrameTiles(frame, 1);
    return ReportAtlasTooLarge(at);
}

// The whole image is the centre slice of a frame without other columns or rows.
bool GuiSkin::CompleteIcon(Icon& icon, const Token& at)
{
    const Image* image = GetImage(icon.image);
    // An icon without an image, or whose image file did not open, is still stored and keeps the
    // tile it had: no place by default, or that of its base.
    if (!image || !image->bitmap)
        return true;
    Frame frame = DefaultFrame();
    frame.image = icon.image;
    // The outer columns and rows stay zero: a 16 by 24 image gives sliceX 0, 16, 0 and sliceY 0,
    // 24, 0, which leaves slice 4 of the nine to cover it all.
    frame.sliceX[1] = image->bitmap->bitmap.width;
    frame.sliceY[1] = image->bitmap->bitmap.height;
    AllocateFrameTiles(frame, 0);
    icon.tile = frame.slices[4];
    return ReportAtlasTooLarge(at);
}

// ---------------------------------------------------------------------------
// The skin

GuiSkin::GuiSkin()
    : atlasSize(kDefaultAtlasSize), atlas(0, 0, 1, kAtlasFill, false), atlasTooLarge(false)
{
}

GuiSkin::~GuiSkin() = default;

bool GuiSkin::Load(const String& path)
{
    // The folder is found by stepping up from the file: gui/main.skin becomes gui/main.skin/.. and
    // normalizes to gui. It must be set before parsing, since the image and font completion steps
    // open their sources relative to it.
    skinFolder = String::ConcatStringCStr(path.GetNormalizedPath(), "/..");
    skinFolder.NormalizePath();
    RefPtr<VfsFile> file;
    if (!OpenQuietly(path, file))
        return false;
    RefPtr<BufferedStream> buffered = new BufferedStream(file.Get(), BufferedStream::kDefaultBufferSize);
    TokenStream tokens(4);
    tokens.SetSource(buffered.Get(), path);
    bool read = true;
    Token token;
    // Peeking leaves the token for ParseStatement to read. Testing read first stops at the first
    // error without taking another token; definitions stored before it remain in the maps.
    while (read && tokens.PeekToken(token) != kTokenEnd)
        read = ParseStatement(tokens);
    // The clean-up runs for both outcomes, and from the user to the used: the tokenizer lets go of
    // the stream before the stream and then the file are closed.
    tokens.DetachSource();
    buffered->Close();
    file->Close();
    if (!read)
        return false;
    // The folder is added after the whole file is read because a sound may copy its base's text:
    // joining at each definition would put the folder twice in front of a derived sound.
    for (int32_t i = 0; i < sounds.Count(); i++) {
        String& sound = sounds.ValueAt(i);
        // A sound without a source stays empty; joined, it would turn into the path of the folder
        // itself.
        if (sound.IsEmpty())
            continue;
        String joined = skinFolder;
        joined.AppendPath(sound);
        sound = joined;
    }
    return true;
}

void GuiSkin::ReleaseSourceData(bool dropAtlas)
{
    // The maps and the records each hold references to the same bitmaps and glyph data, so both
    // must let go before the memory can be released. Frame slices and icon tiles are untouched and
    // stay usable.
    loadedBitmaps.Clear();
    loadedGlyphs.Clear();
    for (int32_t i = 0; i < images.Count(); i++)
        images.ValueAt(i).bitmap = nullptr;
    for (int32_t i = 0; i < fonts.Count(); i++)
        fonts.ValueAt(i).glyphs = nullptr;
    if (!dropAtlas)
        return;
    // The pages are emptied but not removed, so the page count stays the same. Pass dropAtlas only
    // when the page pixels are no longer needed.
    for (int32_t i = 0; i < atlas.GetPageCount(); i++)
        atlas.GetPage(i).bitmap.Resize(0, 0, kAtlasFill);
}

int32_t GuiSkin::FindCursor(const String& name) const
{
    const int32_t* image = cursors.FindValue(name);
    // The result is -1 both for an unknown name and for a cursor defined without an image.
    return image ? *image : -1;
}

String GuiSkin::FindSound(const String& name) const
{
    const String* sound = sounds.FindValue(name);
    // An empty result means an unknown name or a sound without a source. The text includes the
    // skin's folder only once Load has succeeded.
    return sound ? *sound : String();
}

const GuiSkin::Image* GuiSkin::GetImage(int32_t index) const
{
    // The range test also covers -1, the value that records use for no image, so callers can pass
    // a stored index unchecked but must test the result for null.
    if (index < 0 || index >= images.Count())
        return nullptr;
    return &images.ValueAt(index);
}
