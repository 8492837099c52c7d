/*
 * Maps a tokenizer mode to its keyword list and an operator kind to its spelling. The static
 * tables hold kinds in the current numbering; GetKeywordTable picks one and AddEntries passes each
 * kind through KeywordKind, which applies the process-wide numbering, before appending it to the
 * caller's array. The kinds are fixed at that moment, so a table built before SetKeywordNumbering
 * is called keeps its old numbers. Operator texts are found by index and do not depend on the
 * numbering.
 */
#include "Core/Lex/Keywords.h"

// Spellings may share a kind: null and nullptr both yield 109, so the kind alone does not tell
// which was written.
static const KeywordEntry kScriptKeywords[] = {
    {"if", 77}, {"goto", 78}, {"else", 74}, {"break", 68}, {"continue", 71}, {"return", 82},
    {"for", 75}, {"while", 86}, {"do", 73}, {"new", 107}, {"null", 109}, {"nullptr", 109},
    {"true", 105}, {"false", 106}, {"const", 110}, {"constexpr", 111}, {"raw", 112}, {"weak", 113},
    {"switch", 84}, {"case", 69}, {"default", 70}, {"class", 72}, {"struct", 83}, {"enum", 87},
    {"void", 90}, {"bool", 91}, {"byte", 92}, {"sbyte", 93}, {"short", 94}, {"ushort", 95},
    {"char", 96}, {"int", 97}, {"uint", 98}, {"long", 99}, {"ulong", 100}, {"float", 101},
    {"double", 102}, {"string", 104}, {"namespace", 114}, {"static", 116}, {"native", 115},
    {"transient", 117}, {"final", 118}, {"public", 119}, {"protected", 120}, {"private", 121},
    {"override", 122}, {"this", 88}, {"__format", 135}, {"__intrinsic", 136}, {"__assert", 137},
    {"cast", 123}, {"sizeof", 124}, {"offsetof", 125}, {"bitsizeof", 126}, {"bitoffsetof", 127},
    {"alignof", 128}, {"typeid", 129}, {"auto", 130}, {"import", 131}, {"inline", 138},
    {"defer", 139}, {"nocopy", 140}, {"notemp", 141}, {"nobounds", 142}, {"noinit", 143},
    {"typedef", 144}, {"using", 145}, {"operator", 81}, {"nobreak", 146}, {"editable", 147},
    {"placeable", 148}, {"latent", 149}, {"state", 150}, {"ignores", 151}, {"endclass", 152},
    {"statebreak", 153}, {"nontrivial", 154}, {"nodiscard", 155}, {"maybe_unused", 156},
    {"thread_unsafe", 157}, {"thread_call", 158}, {"macro", 159}, {"endmacro", 160},
    {"endif", 161}, {"static_assert", 162},
    // Operator words yield the kinds of the operators they spell.
    {"and", 44}, {"and_eq", 43}, {"bitand", 42}, {"bitor", 45}, {"compl", 51}, {"not", 50},
    {"not_eq", 55}, {"or", 47}, {"or_eq", 46}, {"xor", 48}, {"xor_eq", 49},
};

// The same word can have another kind here than in the script table: true is 175 here but 105
// there.
static const KeywordEntry kDataKeywords[] = {
    {"atlas", 163}, {"sound", 164}, {"frame", 165}, {"button", 166}, {"image", 167},
    {"cursor", 168}, {"font", 169}, {"source", 171}, {"min_size", 172}, {"slice_x", 173},
    {"slice_y", 174}, {"yes", 175}, {"true", 175}, {"no", 176}, {"false", 176},
    {"wrap_middle", 177}, {"wrap_edges", 178}, {"hollow", 179}, {"mask", 180}, {"clip", 181},
    {"clip_ofs", 182}, {"color", 183}, {"color_shadow", 184}, {"shadow", 185}, {"hotspot", 186},
    {"spacing", 187}, {"icon", 188}, {"nofilter", 189},
};

static const KeywordEntry kObjKeywords[] = {
    {"v", 190}, {"vn", 191}, {"vt", 192}, {"vp", 193}, {"f", 194}, {"o", 195},
    {"g", 196}, {"s", 197}, {"off", 198}, {"mtllib", 199}, {"usemtl", 200},
};

static const KeywordEntry kShortTextKeywords[] = {
    {"if", 77},
};

// Lintrel's numbering: the three keywords it lacks and the shift of 3 for
// every kind from macro upwards.
static constexpr int32_t kFirstMissingInLintrel = 156;
static constexpr int32_t kLastMissingInLintrel = 158;
static constexpr int32_t kLintrelShift = 3;

static KeywordNumbering s_numbering = kKeywordNumberingCurrent;

void SetKeywordNumbering(KeywordNumbering numbering) { s_numbering = numbering; }

KeywordNumbering GetKeywordNumbering() { return s_numbering; }

// In Lintrel's numbering 155 stays 155, 156 to 158 give -1, 159 becomes 156 and 163 becomes 160.
// The check for missing kinds must come before the subtraction, or 158 would turn into 155, the
// kind of nodiscard.
int32_t KeywordKind(int32_t currentKind)
{
    if (s_numbering != kKeywordNumberingLintrel || currentKind < kFirstMissingInLintrel)
        return currentKind;
    if (currentKind <= kLastMissingInLintrel)
        return -1;
    return currentKind - kLintrelShift;
}

template <size_t N>
static void AddEntries(const KeywordEntry (&entries)[N], Array<KeywordEntry>& table)
{
    for (const KeywordEntry& entry : entries) {
        int32_t kind = KeywordKind(entry.kind);
        // Drops the keywords the selected numbering lacks, so their words get no table entry. The
        // entry copies only the text pointer, which refers to a string literal and stays valid.
        if (kind >= 0)
            table.Add(KeywordEntry{entry.text, kind});
    }
}

// The array is not cleared first, so a second call on the same array duplicates the entries.
void GetKeywordTable(int32_t mode, Array<KeywordEntry>& table)
{
    switch (mode) {
    case 1:
    case 2:
        AddEntries(kScriptKeywords, table);
        break;
    case 4:
        AddEntries(kDataKeywords, table);
        break;
    case 5:
        AddEntries(kObjKeywords, table);
        break;
    case 6:
        AddEntries(kShortTextKeywords, table);
        break;
    default:
        break;
    }
}

// Kinds 7 to 66 in order; kind 20 is reserved and has no text.
static const char* const kOperatorTexts[] = {
    ".", "..", ".*", "...", ":", "::", ";", "{", "}", "[", "]", "(", ")", nullptr,
    ",", "+", "+=", "++", "-", "-=", "--", "->", "->*", "*", "*=", "/", "/=", "%", "%=",
    "<<", "<<=", ">>", ">>=", ">>>", ">>>=", "&", "&=", "&&", "|", "|=", "||", "^", "^=",
    "!", "~", "?", "=", "==", "!=", "===", "!==", "<", "<=", ">", ">=", "<=>", "<->", "#",
    ":=", "=>",
};
// Kinds 7 to 66 make 60 entries. An added or dropped text would shift the kinds after it; the null
// at kind 20 holds its place for that reason.
static_assert(sizeof kOperatorTexts / sizeof kOperatorTexts[0] == 60);

const char* GetOperatorText(int32_t kind)
{
    if (kind < 7 || kind > 66)
        return nullptr;
    // Kind 44 reads index 37, "&&", the operator that the keyword "and" also yields. Kind 20
    // passes the range check but still returns null.
    return kOperatorTexts[kind - 7];
}
