// Switch statements: the checks of case labels with their messages, the
// choice between a jump table and a comparison chain (against a Python
// rendering of the rule), dispatch on the VM for every value family (against
// a Python dict), golden listings and the switch on a constant.
#include "tests/script/compiler/ExpressionFixture.h"

#include "script/compiler/SwitchNodes.h"
#include "tests/Support/OracleProcess.h"

#include <random>
#include <sstream>

// Tests here parse one statement, generate it, and compare the listing, the messages or a run on
// the VM. Parsing is a step of its own, so a test can tell a syntax error, which gives null, from
// a refusal during generation, which Generate() answers with "failed".
class SwitchNodesTest : public ExpressionTest {
protected:
    // Parses one statement in the current statement scope; null on error.
    AstNode* ParseStatementText(const std::string& text)
    {
        // A test that sets no statement scope parses at global scope.
        compiler.currentScope = statementScope ? statementScope : compiler.globalScope.Get();
        if (!Begin(text))
            return nullptr;
        AstNode* statement = compiler.ParseStatement(0);
        // The statement joins the children of holder, so tests use the returned pointer without
        // deleting it.
        if (statement)
            holder.AddChild(statement);
        return statement;
    }

    std::string Listing(const std::string& text) { return Generate(ParseStatementText(text)); }

    std::string FirstMessage() const { return messages.empty() ? "" : messages[0].text; }
};

TEST(SwitchJumpTable, ChoosesTablesByCountAndSpan)
{
    struct Case { int32_t count; int64_t smallest; int64_t largest; bool table; int64_t span; };
    // A table needs more than two cases, a span of at most three times the count and at most
    // 16777215 entries. Three cases from 1 to 9 span 9 = 3 * 3 and just pass; 1 to 10 spans 10 and
    // fails. Six million cases over 18000000 values are dense enough but too wide, and 16777215 is
    // the widest span allowed. The full int32 range spans 4294967296, which is why the span must
    // be 64 bits wide.
    for (const Case& c : {Case{3, 0, 2, true, 3}, {3, 10, 12, true, 3}, {3, 1, 9, true, 9}, {3, 1, 10, false, 10},
                          {2, 0, 1, false, 2}, {3, INT32_MIN, INT32_MAX, false, 4294967296ll},
                          {6000000, 0, 17999999, false, 18000000}, {6000000, 0, 16777214, true, 16777215}}) {
        int64_t span = 0;
        EXPECT_EQ(ChooseJumpTable(true, c.count, c.smallest, c.largest, &span), c.table) << c.smallest << " " << c.largest;
        // The span comes back even when the table is refused: the two cases 0 and 1 still give 2.
        EXPECT_EQ(span, c.span);
    }
    int64_t span = 0;
    // The first argument overrules the density: three cases from 0 to 2 make a table in the first
    // row above and none here.
    EXPECT_FALSE(ChooseJumpTable(false, 3, 0, 2, &span));
}

TEST_F(SwitchNodesTest, GoldenTableAndChainListings)
{
    struct Case { const char* source; const char* listing; };
    for (const Case& c : {
             // The table is indexed from zero, so cases 10 to 12 first add -10, and the operand of
             // switch is the span 12 - 10 + 1 = 3. Cases that start at 0 need no such step. Cases
             // 1, 5 and 10 span 10, more than 3 * 3, so the values are compared one after another.
             Case{"switch (g) { case 10: r += 1; case 11: r += 2; case 12: r += 4; }",
                  "gload32 64\niadd_iconst -10\nswitch 3\n"},
             Case{"switch (g) { case 0: r += 1; case 1: r += 2; case 2: r += 4; }", "gload32 64\nswitch 3\n"},
             Case{"switch (g) { case 1: r += 1; case 5: r += 2; case 10: r += 4; }",
                  "gload32 64\nlpush32 0\npush_iconst 1\nibeq"},
         }) {
        Reset();
        Global("g", AST_TYPE_INT);
        Global("r", AST_TYPE_INT);
        std::string listing = Listing(c.source);
        // Just the start of the listing is compared, up to the dispatch, so a change in the code
        // for the case bodies does not disturb this test.
        EXPECT_EQ(listing.substr(0, strlen(c.listing)), c.listing) << c.source << "\n" << listing;
    }
}

TEST_F(SwitchNodesTest, ReportsCaseMessages)
{
    struct Case { const char* source; const char* message; int32_t line; int32_t column; };
    for (const Case& c : {
             // A repeated or non-constant label is reported at its value: column 34 is the second
             // 1, column 36 the second "a", column 19 the r. A label of the wrong type is reported
             // at the case word, column 14.
             Case{"switch (g) { case 1: r = 1; case 1: r = 2; }", "case value already taken", 1, 34},
             Case{"switch (s) { case \"a\": r = 1; case \"a\": r = 2; }", "case value already taken", 1, 36},
             Case{"switch (g) { case r: r = 1; }", "constant expression required", 1, 19},
             Case{"switch (n) { case 5: r = 1; }", "cannot convert case expresssion to switch type", 1, 14},
         }) {
        Reset();
        Global("g", AST_TYPE_INT);
        Global("r", AST_TYPE_INT);
        Global("s", AST_TYPE_STRING);
        Global("n", AST_TYPE_NAME);
        AstNode* statement = ParseStatementText(c.source);
        ASSERT_NE(statement, nullptr) << c.source;
        // The statement parsed, so the refusal has to come from generation and not from the
        // parser.
        EXPECT_EQ(Generate(statement), "failed") << c.source;
        bool found = false;
        // The expected message need not come first. Each message with the expected text must carry
        // the expected position, as the loop does not stop at the first match.
        for (const CompileMessage& m : messages)
            if (m.text == c.message) {
                found = true;
                EXPECT_EQ(m.line, c.line) << c.source;
                EXPECT_EQ(m.column, c.column) << c.source;
            }
        EXPECT_TRUE(found) << c.source << " gave: " << FirstMessage();
    }
}

TEST_F(SwitchNodesTest, ConstantSwitchKeepsOnlyTheSelectedCase)
{
    Global("r", AST_TYPE_INT);
    // The break after case 2 closes the selected part, so the switch can shrink to r = 22 with
    // neither a table nor a comparison left.
    std::string listing = Listing("switch (2) { case 1: r = 1; break; case 2: r = 22; break; case 3: r = 3; }");
    EXPECT_EQ(listing.find("switch"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("ibeq"), std::string::npos) << listing;
    EXPECT_NE(listing.find("22"), std::string::npos) << listing;
    // This text would show up if the body of case 3 stayed, and also if a table of span 3 were
    // written.
    EXPECT_EQ(listing.find(" 3\n"), std::string::npos) << listing;
    EXPECT_TRUE(messages.empty()) << FirstMessage();

    Reset();
    Global("r", AST_TYPE_INT);
    // Without its break case 2 runs on into case 3, and the switch is kept whole. The message does
    // not stop generation: values 1 to 3 still give a table.
    listing = Listing("switch (2) { case 1: r = 1; break; case 2: r = 22; case 3: r = 3; }");
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0].text, "couldn't optimize switch(const) due to fallthrough");
    EXPECT_EQ(messages[0].number, 9);
    EXPECT_NE(listing.find("switch"), std::string::npos) << listing;
}

// ---------------------------------------------------------------------------
// Random case sets on the VM

struct SwitchFamily {
    const char* name;
    int16_t typeKind;
};

// One random set of distinct case values of a family, as source literals
// and as Python literals of the same values.
struct CaseSet {
    // The three lists run in parallel. A uint case 2147483650 is stored as 2147483650u, 2147483650
    // and the number itself; string case 7 as "s7", 's7' and 7.
    std::vector<std::string> literals;
    std::vector<std::string> python;
    std::vector<int64_t> numbers;
};

// Draws one to seven distinct numbers, from a narrow or a wide range by the toss of dense, and
// spells each for the script and for Python. String and name cases ignore dense and draw from
// twelve numbers.
static CaseSet MakeCaseSet(std::mt19937_64& random, const std::string& family)
{
    CaseSet set;
    int32_t count = int32_t(random() % 7) + 1;
    bool dense = random() % 2 == 0;
    std::vector<int64_t> seen;
    // The loop ends because even the smallest pool, nine dense values, is larger than the greatest
    // count, seven.
    while (int32_t(set.literals.size()) < count) {
        int64_t value;
        // Dense int values run from -3 to 5, so tables with a negative start occur; dense uint
        // values start at 2147483648, beyond the signed range. Both pools span at most 9, so three
        // or more dense cases make a table.
        if (family == "int")
            value = dense ? int64_t(random() % 9) - 3 : int64_t(int32_t(uint32_t(random())));
        else if (family == "uint")
            value = dense ? 2147483648ll + int64_t(random() % 9) : int64_t(uint32_t(random()));
        else if (family == "long")
            value = dense ? int64_t(random() % 9) : int64_t(random());
        else
            value = int64_t(random() % 12);
        // A repeated value is drawn again, since a second label with the same value would be
        // refused.
        if (std::find(seen.begin(), seen.end(), value) != seen.end())
            continue;
        seen.push_back(value);
        set.numbers.push_back(value);
        std::string text = std::to_string(value);
        if (family == "string") {
            set.literals.push_back("\"s" + text + "\"");
            set.python.push_back("'s" + text + "'");
        } else if (family == "name") {
            set.literals.push_back("'n" + text + "'");
            set.python.push_back("'n" + text + "'");
        } else {
            set.literals.push_back(family == "uint" ? text + "u" : value < 0 ? "(" + text + ")" : text);
            set.python.push_back(text);
        }
    }
    return set;
}

// Python renders the table rule and the dispatch: for each probe the sum of
// the additions from the matched case on (every case falls through), plus
// the default's 1000 at the end.
static const char* kSwitchModel = R"(
import sys, json
sets = json.loads(open(sys.argv[1]).read())
for s in sets:
    values, family, probes = s['values'], s['family'], s['probes']
    table = False
    span = 0
    if family in ('int', 'uint'):
        smallest, largest = min(values), max(values)
        span = largest - smallest + 1
        table = len(values) > 2 and 3 * len(values) >= span and span <= 0xFFFFFF
    index = {v: i for i, v in enumerate(values)}
    results = []
    for p in probes:
        i = index.get(p, len(values))
        results.append(sum(k + 1 for k in range(i, len(values))) + 1000)
    print(('table %d' % span) if table else 'chain', ' '.join(str(r) for r in results))
)";

TEST_F(SwitchNodesTest, RandomCaseSetsDispatchLikeAPythonDict)
{
    // The fixed seed gives the same sets on every run, so a failure can be repeated.
    std::mt19937_64 random(20261214);
    const char* families[] = {"int", "uint", "long", "string", "name"};
    struct Built {
        std::string family;
        CaseSet set;
        std::vector<std::string> probes; // source values of the probes
        std::vector<std::string> pythonProbes;
    };
    std::vector<Built> built;
    std::ostringstream json;
    json << "[";
    for (int32_t round = 0; round < 40; round++) {
        Built b{families[round % 5], {}, {}, {}};
        b.set = MakeCaseSet(random, b.family);
        for (size_t i = 0; i < b.set.literals.size(); i++) {
            // Probes are kept as bare digits; the loop that fills the global turns them into a
            // number, or puts the s or n in front.
            b.probes.push_back(std::to_string(b.set.numbers[i]));
            b.pythonProbes.push_back(b.set.python[i]);
        }
        // A value no case has.
        b.probes.push_back("99991");
        b.pythonProbes.push_back(b.family == "string" ? "'s99991'" : b.family == "name" ? "'n99991'" : "99991");
        json << (round ? "," : "") << "{\"family\":\"" << b.family << "\",\"values\":[";
        // String and name values lose their Python quotes and get the double quotes JSON needs:
        // 's7' becomes "s7". Numbers are written bare.
        for (size_t i = 0; i < b.set.python.size(); i++)
            json << (i ? "," : "") << (b.family == "string" || b.family == "name" ? "\"" + b.set.python[i].substr(1, b.set.python[i].size() - 2) + "\"" : b.set.python[i]);
        json << "],\"probes\":[";
        for (size_t i = 0; i < b.pythonProbes.size(); i++)
            json << (i ? "," : "") << (b.family == "string" || b.family == "name" ? "\"" + b.pythonProbes[i].substr(1, b.pythonProbes[i].size() - 2) + "\"" : b.pythonProbes[i]);
        json << "]}";
        built.push_back(b);
    }
    json << "]";
    // One Python run answers for all forty sets, with one line for each in the order they were
    // built.
    std::string oracle = OracleProcess::RunPythonOnInput("switch_model.py", kSwitchModel, json.str());
    ASSERT_FALSE(oracle.empty());
    std::istringstream lines(oracle);
    for (const Built& b : built) {
        std::string line;
        std::getline(lines, line);
        Reset();
        int16_t typeKind = b.family == "int" ? AST_TYPE_INT : b.family == "uint" ? AST_TYPE_UINT
                         : b.family == "long" ? AST_TYPE_LONG : b.family == "string" ? AST_TYPE_STRING : AST_TYPE_NAME;
        AstNode* g = Global("g", typeKind);
        AstNode* r = Global("r", AST_TYPE_INT);
        std::string source = "switch (g) {";
        // Case i adds i + 1 and falls through, so the sum tells where the dispatch landed. With
        // three cases, a match on the second gives 2 + 3 + 1000 = 1005, and no match gives 1000.
        for (size_t i = 0; i < b.set.literals.size(); i++)
            source += " case " + b.set.literals[i] + ": r += " + std::to_string(i + 1) + ";";
        source += " default: r += 1000; }";
        std::string listing = Listing(source);
        ASSERT_NE(listing, "failed") << source << "\n" << FirstMessage();
        size_t at = listing.find("switch ");
        // Cuts the operand out of the listing: "switch 9" up to the line end becomes "table 9",
        // the form the model prints.
        std::string shape = at == std::string::npos ? "chain" : "table " + listing.substr(at + 7, listing.find('\n', at) - at - 7);
        std::istringstream fields(line);
        std::string kind, span;
        fields >> kind;
        // Chain lines have no span; reading one there would swallow the first expected sum.
        if (kind == "table")
            fields >> span;
        EXPECT_EQ(shape, kind == "table" ? "table " + span : "chain") << source;
        for (size_t p = 0; p < b.probes.size(); p++) {
            int64_t expected = 0;
            fields >> expected;
            uint8_t* slot = rig.Globals() + g->slot;
            if (b.family == "string") {
                // The String is built right in the global's memory, so it must be destroyed by
                // hand after the runs, before the next probe builds another in the same place.
                new (slot) String(String::Printf("s%s", b.probes[p].c_str()));
            } else if (b.family == "name") {
                uint64_t bits = Name::FromCStr(("n" + b.probes[p]).c_str()).value;
                memcpy(slot, &bits, 8);
            } else {
                int64_t value = std::stoll(b.probes[p]);
                // Eight bytes are written even for the four-byte int and uint, so the write can
                // reach past g. r is cleared after it for that reason too.
                memcpy(slot, &value, 8);
            }
            for (int32_t mode : kAllModes) {
                // The cases add to r, so each mode has to start from zero or it would add to the
                // sum of the mode before.
                memset(rig.Globals() + r->slot, 0, 4);
                ASSERT_EQ(rig.RunFrom("f", mode), VmResult_Halt) << source;
                EXPECT_EQ(ReadGlobal(r), uint64_t(uint32_t(expected))) << source << " probe " << b.probes[p];
                // The switch value must be off the stack whichever way the dispatch went.
                EXPECT_EQ(rig.Depth(), 0) << source;
            }
            if (b.family == "string")
                reinterpret_cast<String*>(slot)->~String();
        }
    }
}
