/*
 * Tests the config variables from registration through parsing, writing and reset to shutdown.
 * Static variables enter g_cvarRegistry when they are constructed, but they get their names and
 * default values only from CVarManager::Init, and Shutdown clears them again. The fixture puts
 * that pair around each of its tests, while the table test calls it by itself to see the state
 * before Init. Text reaches a variable through a TokenStream and comes back through Write or
 * GetValueText. The four static test variables are shared by all tests, so a changed default must
 * be put back by the test that changed it.
 */
#include "Core/Config/CVar.h"
#include "Core/Diag/Log.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Lex/TokenStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <cstring>
#include <string>
#include <vector>

// Variables of the tests; flag 16 keeps them apart from the saved sets.
static IntCVar s_testInt("test_cvar_int", 16, 7);
static FloatCVar s_testFloat("test_cvar_float", 16, 0.5f);
// 2.25 and the 0.5 above are exact in binary, so tests can compare them without a tolerance.
static DoubleCVar s_testDouble("test_cvar_double", 16, 2.25);
static StringCVar s_testString("test_cvar_string", 16, "start");

namespace {

struct TableRow {
    const char* name;
    int32_t kind;
    // Written as GetValueText returns it, so string defaults carry their own quotes.
    const char* defaultText;
    int32_t flags;
};

// The rows must stay in registration order, because the test walks the table and the registry list
// side by side.
const TableRow kTable[] = {
    {"reduce_cpu_workload", CVAR_INT, "1", 1},
    {"jit_plugins", CVAR_INT, "0", 1},
    {"resolution_scale_percent", CVAR_INT, "0", 1},
    {"resolution_scale_sharpen", CVAR_INT, "1", 1},
    {"recent_files", CVAR_STRING, "\"\"", 1},
    {"automount", CVAR_STRING, "\"\"", 0},
    {"mods", CVAR_STRING, "\"\"", 0},
    {"ed_new_map_template", CVAR_STRING, "\"\"", 0},
    {"script_vm", CVAR_STRING, "\"debug\"", 0},
    {"script_runtime_checks", CVAR_INT, "1", 0},
    {"game_class", CVAR_STRING, "\"DefaultGame\"", 0},
    {"debug_ip", CVAR_STRING, "\"127.0.0.1\"", 0},
    {"debug_port", CVAR_INT, "27100", 0},
    {"debug_compress", CVAR_INT, "0", 0},
    {"save_folder_mod", CVAR_STRING, "\"\"", 4},
    {"s_mastervol", CVAR_INT, "50", 1},
    {"s_musicvol", CVAR_INT, "50", 1},
    {"s_soundvol", CVAR_INT, "100", 1},
    {"s_trace", CVAR_INT, "1", 1},
    {"i_mouse_sensitivity_ui", CVAR_INT, "8", 1},
    {"i_mouse_vertical_sensitivity_scale_ui", CVAR_FLOAT, "1", 1},
    {"difficulty", CVAR_INT, "2", 1},
    {"s_music_jump", CVAR_INT, "-1", 0},
    {"s_reload_sdefs", CVAR_INT, "0", 0},
    {"d_tick", CVAR_INT, "0", 0},
    {"smooth_delta", CVAR_FLOAT, "1", 0},
    {"smooth_debt", CVAR_FLOAT, "0.1", 0},
    {"script_show_bytecode", CVAR_INT, "0", 0},
    {"script_show_types", CVAR_INT, "0", 0},
    {"script_dump_jit", CVAR_INT, "0", 0},
    {"active_mods", CVAR_STRING, "\"\"", 1},
    {"mods_order", CVAR_STRING, "\"\"", 1},
    {"r_maxdecals", CVAR_INT, "4096", 0},
    {"r_reload_shaders", CVAR_INT, "0", 0},
    {"r_reload_pdefs", CVAR_INT, "0", 0},
    {"r_reload_materials", CVAR_INT, "0", 0},
    {"r_opt_shadow_materials", CVAR_INT, "1", 0},
    {"r_tick_opts", CVAR_INT, "1", 0},
    {"r_foliage_range", CVAR_FLOAT, "100", 1},
    {"r_no_spec_buffer", CVAR_INT, "0", 4},
    {"r_no_norm_buffer", CVAR_INT, "0", 4},
    {"r_sky_frustum", CVAR_INT, "1", 0},
    {"r_workaround_depth_driver_bug", CVAR_INT, "0", 1},
    {"r_navmesh", CVAR_INT, "-1", 0},
    {"r_drawpaths", CVAR_INT, "0", 0},
    {"r_nav", CVAR_INT, "0", 0},
    {"r_nav_trace", CVAR_INT, "0", 0},
    {"nav_predict", CVAR_INT, "1", 0},
    {"nav_goal_cos_bounds", CVAR_FLOAT, "0.99", 0},
    {"r_drawportals", CVAR_INT, "0", 0},
    {"r_refinepvs", CVAR_INT, "1", 0},
    {"r_maskrefinepvs", CVAR_INT, "1", 0},
    {"r_cullcone", CVAR_INT, "1", 0},
    {"r_dynamicpvs", CVAR_INT, "1", 0},
    {"r_optskyrect", CVAR_INT, "1", 0},
    {"r_mirrorpvs", CVAR_INT, "1", 0},
    {"r_shadowmap_quality_shift", CVAR_INT, "0", 1},
    {"r_omni_shadows", CVAR_INT, "1", 1},
    {"r_max_omni_shadows", CVAR_INT, "16", 1},
    {"r_wireframe", CVAR_INT, "0", 0},
    {"r_colorize_polys", CVAR_INT, "0", 0},
    {"r_collision", CVAR_INT, "0", 0},
    {"r_colorize_islands", CVAR_INT, "0", 0},
    {"r_depth_prepass", CVAR_INT, "1", 1},
    {"r_depth_prepass_models", CVAR_INT, "0", 0},
    {"r_depth_prepass_sky", CVAR_INT, "1", 0},
    {"r_particle_lod", CVAR_INT, "1", 0},
    {"r_ground_shadows", CVAR_INT, "1", 1},
    {"ed_default_player_class", CVAR_STRING, "\"\"", 0},
    {"r_glflush_after_buffer_update", CVAR_INT, "0", 1},
    {"s_logstreaminglags", CVAR_INT, "0", 0},
    {"s_no_wasapi", CVAR_INT, "0", 0},
    {"r_renderdoc", CVAR_INT, "0", 0},
    {"gl_debug_context", CVAR_INT, "0", 0},
    {"gl_debug_context_ignore_notifications", CVAR_INT, "1", 0},
    {"i_gamepad_deadzone", CVAR_FLOAT, "0.25", 1},
    {"i_gamepad_vibration", CVAR_FLOAT, "0.5", 1},
    {"r_assume_dxt", CVAR_INT, "0", 0},
    {"r_assume_rgtc", CVAR_INT, "0", 0},
};

// Captures the lines logged while no log exists.
class SinkCapture {
public:
    // Passes this object as the sink's user pointer and keeps the sink that was set before. The
    // destructor puts that one back before lines is destroyed, so no message can reach a dead
    // vector.
    SinkCapture() { previous = Log::SetSink(&Capture, this, &previousUser); }
    ~SinkCapture() { Log::SetSink(previous, previousUser); }
    std::vector<std::string> lines;

private:
    static void Capture(int, const char* text, void* user) { static_cast<SinkCapture*>(user)->lines.push_back(text); }
    Log::SinkFn previous;
    void* previousUser = nullptr;
};

class CVarTest : public ::testing::Test {
protected:
    // Tests that call Shutdown themselves call Init again before they end, so TearDown still finds
    // a running manager.
    void SetUp() override { CVarManager::Init(); }
    void TearDown() override { CVarManager::Shutdown(); }

    static CVar* Find(const char* name) { return CVarManager::Get()->Find(String::StringFromCStr(name)); }

    // Parses text into the variable (data-file mode) and reports the kind
    // of the token left over.
    static bool ParseText(CVar* variable, const char* text, int32_t* nextKind = nullptr)
    {
        MemoryStream input(text);
        TokenStream tokens(4);
        tokens.SetSource(&input, String());
        bool parsed = variable->Parse(tokens);
        Token token;
        // Peeking after Parse shows the first token it left behind, which tells how much a failed
        // parse consumed. kTokenEnd means the whole text was used.
        int32_t kind = tokens.PeekToken(token);
        if (nextKind)
            *nextKind = kind;
        return parsed;
    }

    static std::string WriteText(CVar* variable)
    {
        MemoryStream output;
        // EXPECT rather than ASSERT, since gtest's fatal checks return without a value and cannot
        // be used in a function that returns a string.
        EXPECT_TRUE(variable->Write(&output));
        return std::string(reinterpret_cast<const char*>(output.GetData()), size_t(output.DataSize()));
    }
};

} // namespace

// A plain TEST without the fixture, because the first half needs the registry as it is before
// Init.
TEST(CVarTableTest, EveryVariableIsRegisteredInOrderWithKindDefaultAndFlags)
{
    // Current values stay zero or empty until the manager starts.
    ASSERT_EQ(CVarManager::Get(), nullptr);
    int32_t row = 0;
    for (CVar* variable = g_cvarRegistry.head; variable; variable = variable->GetNext()) {
        // Before Init only the construction name is set, so the messages and the table lookup use
        // that one.
        EXPECT_TRUE(variable->GetName().IsEmpty());
        const char* expectedZero = variable->GetKind() == CVAR_STRING ? "\"\"" : "0";
        EXPECT_EQ(variable->GetValueText(false), expectedZero) << variable->GetConstructionName();
        // The cursor moves only on a match, so variables outside the table, such as the four
        // above, are passed over. A row that is absent or out of order stops it: without "mods" it
        // would stay at 6 and the message would name that row. The bound is tested first so that
        // kTable is not read past its end.
        if (row < int32_t(std::size(kTable)) && std::strcmp(variable->GetConstructionName(), kTable[row].name) == 0)
            row++;
    }
    EXPECT_EQ(row, int32_t(std::size(kTable))) << "rows found in registration order; next missing: "
                                               << (row < int32_t(std::size(kTable)) ? kTable[row].name : "");

    CVarManager::Init();
    for (const TableRow& expected : kTable) {
        CVar* variable = CVarManager::Get()->Find(String::StringFromCStr(expected.name));
        ASSERT_NE(variable, nullptr) << expected.name;
        EXPECT_EQ(variable->GetKind(), expected.kind) << expected.name;
        EXPECT_EQ(variable->GetFlags(), expected.flags) << expected.name;
        // With true GetValueText gives the default, with false the current value; right after Init
        // both must agree.
        EXPECT_EQ(variable->GetValueText(true), expected.defaultText) << expected.name;
        EXPECT_EQ(variable->GetValueText(false), expected.defaultText) << expected.name;
    }
    CVarManager::Shutdown();
}

TEST_F(CVarTest, InitGivesDefaultsAndShutdownClearsThem)
{
    EXPECT_EQ(s_testInt.value, 7);
    EXPECT_EQ(s_testString.value, "start");
    EXPECT_EQ(Find("test_cvar_int"), &s_testInt);
    // Lookup is case-sensitive.
    EXPECT_EQ(Find("TEST_CVAR_INT"), nullptr);
    int calls = 0;
    // The lambda refers to a local while the variable is static, so the binding must not outlive
    // the manager's run.
    s_testInt.onChange = CVar::ChangeDelegate::FromLambda([&calls] { calls++; });
    CVarManager::Shutdown();
    EXPECT_EQ(s_testInt.value, 0);
    EXPECT_TRUE(s_testString.value.IsEmpty());
    EXPECT_TRUE(s_testInt.GetName().IsEmpty());
    s_testInt.Reset(); // the delegate was unbound
    // Zero also shows that Shutdown cleared the value without running the delegate.
    EXPECT_EQ(calls, 0);
    CVarManager::Init();
    EXPECT_EQ(s_testInt.value, 7);
}

TEST_F(CVarTest, IntegerValues)
{
    // A sign may stand apart from its number. Values too large for 32 bits keep their low 32 bits:
    // 4294967297 is 2^32 + 1 and becomes 1, while 2147483648 is 2^31 and becomes INT_MIN. Reals,
    // names and quoted numbers are refused.
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"-5", true, -5},
        {"+ 5", true, 5},
        {"4294967297", true, 1},
        {"-2147483648", true, INT_MIN},
        {"2147483648", true, INT_MIN},
        {"3.5", false, 42},
        {"x", false, 42},
        {"\"3\"", false, 42},
    };
    for (const Case& c : cases) {
        // Set anew for each case, so that a refused text can be seen to leave the old value in
        // place.
        s_testInt.value = 42;
        EXPECT_EQ(ParseText(&s_testInt, c.text), c.ok) << c.text;
        EXPECT_EQ(s_testInt.value, c.value) << c.text;
    }
    // A failed sign consumes both tokens.
    int32_t next = -1;
    // Only the end remains, although the x was refused: the sign had already been taken when the
    // next token turned out not to be a number.
    EXPECT_FALSE(ParseText(&s_testInt, "-x", &next));
    EXPECT_EQ(next, kTokenEnd);
}

TEST_F(CVarTest, RealValuesAcceptIntegersAndWriteSixDigits)
{
    EXPECT_TRUE(ParseText(&s_testFloat, "3"));
    EXPECT_EQ(s_testFloat.value, 3.0f);
    EXPECT_TRUE(ParseText(&s_testFloat, "- 0.25"));
    EXPECT_EQ(s_testFloat.value, -0.25f);
    EXPECT_TRUE(ParseText(&s_testDouble, "1e3"));
    EXPECT_EQ(s_testDouble.value, 1000.0);
    EXPECT_FALSE(ParseText(&s_testDouble, "abc"));
    // Still the result of 1e3, since a failed parse does not touch the value.
    EXPECT_EQ(s_testDouble.value, 1000.0);

    // The nearest float is slightly above 0.1; six significant digits hide the difference.
    s_testFloat.value = 0.1f;
    EXPECT_EQ(WriteText(&s_testFloat), "test_cvar_float = 0.1");
    // Seven digits do not fit into six, so the text is rounded and switches to an exponent.
    // Reading it back would give 1234570, so writing can lose precision.
    s_testFloat.value = 1234567.0f;
    EXPECT_EQ(WriteText(&s_testFloat), "test_cvar_float = 1.23457e+06");
    s_testDouble.value = 1.0 / 3.0;
    EXPECT_EQ(WriteText(&s_testDouble), "test_cvar_double = 0.333333");
    // The default is printed although the current value is now a third.
    EXPECT_EQ(s_testDouble.GetValueText(true), "2.25");
}

TEST_F(CVarTest, StringValuesBareQuotedOrKeyword)
{
    // Bare words, keywords and both kinds of quotes are accepted and lose their quotes. A number
    // is refused and "old" stays.
    struct Case {
        const char* text;
        bool ok;
        const char* value;
    } cases[] = {
        {"abc", true, "abc"},
        {"\"two words\"", true, "two words"},
        {"'single'", true, "single"},
        {"yes", true, "yes"},
        {"12", false, "old"},
    };
    for (const Case& c : cases) {
        s_testString.value = String::StringFromCStr("old");
        EXPECT_EQ(ParseText(&s_testString, c.text), c.ok) << c.text;
        EXPECT_EQ(s_testString.value, c.value) << c.text;
    }
    // The quote, the backslash and the newline must each come out as a two-character escape, so
    // that the written value stays on one line inside its quotes.
    s_testString.value = String::StringFromCStr("a\"b\\c\n");
    EXPECT_EQ(WriteText(&s_testString), "test_cvar_string = \"a\\\"b\\\\c\\n\"");
}

TEST_F(CVarTest, ChangeDelegateRunsAfterParseAndResetOnly)
{
    int calls = 0;
    s_testInt.onChange = CVar::ChangeDelegate::FromLambda([&calls] { calls++; });
    EXPECT_TRUE(ParseText(&s_testInt, "9"));
    EXPECT_EQ(calls, 1);
    // An integer variable refuses 9.5, and a refused text must not count as a change.
    EXPECT_FALSE(ParseText(&s_testInt, "9.5"));
    EXPECT_EQ(calls, 1);
    s_testInt.Reset();
    EXPECT_EQ(s_testInt.value, 7);
    EXPECT_EQ(calls, 2);
    // Setting from text runs the delegate just as a direct parse does.
    CVar::SetFromText(&s_testInt, "11");
    EXPECT_EQ(s_testInt.value, 11);
    EXPECT_EQ(calls, 3);
    // A null variable must be accepted and ignored.
    CVar::SetFromText(nullptr, "11");
}

TEST_F(CVarTest, ListVisibleLeavesOutHiddenVariables)
{
    Array<CVar*> visible = CVarManager::Get()->ListVisible();
    std::vector<std::string> names;
    for (int32_t i = 0; i < visible.Count(); i++)
        names.push_back(visible[i]->GetName().CStr());
    // These are the table's rows with flags 4. The count of 1 for s_mastervol below keeps an empty
    // list from passing.
    for (const char* hidden : {"r_no_norm_buffer", "r_no_spec_buffer", "save_folder_mod"})
        EXPECT_EQ(std::count(names.begin(), names.end(), hidden), 0) << hidden;
    EXPECT_EQ(std::count(names.begin(), names.end(), "s_mastervol"), 1);
}

TEST_F(CVarTest, AddOwnedUnderAnExistingNameReplacesTheMapping)
{
    CVarManager* manager = CVarManager::Get();
    // Taken before adding, so the check below holds whatever number of variables the program
    // registers.
    int32_t before = manager->GetAll().Count();
    DoubleCVar* first = new DoubleCVar(String::StringFromCStr("test_owned"), 0, 1.0);
    DoubleCVar* second = new DoubleCVar(String::StringFromCStr("test_owned"), 0, 2.0);
    manager->AddOwned(first);
    manager->AddOwned(second);
    // Null adds nothing, which is why the count grows by 2 and not 3.
    manager->AddOwned(nullptr);
    EXPECT_EQ(Find("test_owned"), second);
    EXPECT_EQ(second->value, 2.0);
    // The replaced variable stays in the manager's list, although lookup by name now gives the
    // second one.
    EXPECT_EQ(manager->GetAll().Count(), before + 2);
    // Read after both were added, so it includes them. Once Shutdown has run, first and second
    // point to deleted objects and must not be used.
    int32_t listed = g_cvarRegistry.count;
    CVarManager::Shutdown(); // deletes both, which leave the list
    EXPECT_EQ(g_cvarRegistry.count, listed - 2);
    CVarManager::Init();
}

TEST_F(CVarTest, RunTimeRegistration)
{
    SinkCapture capture;
    CVarManager* manager = CVarManager::Get();
    // One buffer serves as the caller's text in several calls and is overwritten between them. A
    // default that merely pointed to it would show "changed" after Reset.
    char text[16];
    std::strcpy(text, "first");
    CVar* created = manager->RegisterString(String::StringFromCStr("test_reg_string"), 1, text);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->GetValueText(false), "\"first\"");
    // The default is the variable's own copy: the caller's text may change.
    std::strcpy(text, "changed");
    created->Reset();
    EXPECT_EQ(created->GetValueText(false), "\"first\"");
    std::strcpy(text, "second");
    // Registering the same name and kind again returns the existing variable with the new default
    // and flags.
    EXPECT_EQ(manager->RegisterString(String::StringFromCStr("test_reg_string"), 2, text), created);
    std::strcpy(text, "xx");
    EXPECT_EQ(created->GetValueText(true), "\"second\"");
    EXPECT_EQ(created->GetFlags(), 2);

    // A name already taken by another kind gives null and one log line.
    EXPECT_EQ(manager->RegisterDouble(String::StringFromCStr("test_reg_string"), 0, 1.0), nullptr);
    // ASSERT, because the next check reads lines[0]. Exactly one line also means that the calls
    // before it logged nothing.
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_NE(capture.lines[0].find("config var test_reg_string already registered as a different type"), std::string::npos);

    // A statically defined variable can be registered again too: the same object comes back with
    // the new default, and its current value stays.
    CVar* number = manager->RegisterDouble(String::StringFromCStr("test_cvar_double"), 16, 8.5);
    EXPECT_EQ(number, &s_testDouble);
    EXPECT_EQ(s_testDouble.defaultValue, 8.5);
    EXPECT_EQ(s_testDouble.value, 2.25); // until reset
    // The variable outlives this test and Init starts from defaultValue, so leaving 8.5 here would
    // break the tests that expect 2.25.
    s_testDouble.defaultValue = 2.25;
}
