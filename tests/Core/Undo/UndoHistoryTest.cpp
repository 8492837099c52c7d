/*
 * Drives an undo history over a small text, where the text shows which commands are applied and a
 * counter shows which command objects still exist. Add runs a command and stores it in the open
 * group, AddDone stores one whose effect is already in place, and closing the group turns its
 * commands into one step. Undo and Redo move a position through these steps. The limit, the save
 * point and the change listener all depend on that position, so the tests mostly check what
 * happens to steps on either side of it.
 */
#include "Core/Undo/UndoHistory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The document under edit: a text that commands append to.
struct Document {
    std::string text;
    // Raised by the command's constructor and lowered by its destructor, so it reveals when the
    // history deletes a command.
    int32_t liveCommands = 0;
};

// Appends its piece on Do and cuts the same length on Undo. It keeps a plain pointer to the
// document, so the document must outlive the history; the tests declare it first for that reason
// of destruction order.
class AppendCommand : public UndoCommand {
public:
    AppendCommand(Document* target, const char* piece) : document(target), text(piece) { document->liveCommands++; }
    ~AppendCommand() override { document->liveCommands--; }
    void Do(UndoHistory*) override { document->text += text; }
    // Right only while this piece is the last one applied: "abc" with piece "c" is cut to 3 - 1 =
    // 2 characters, "ab". Undone out of order, it would remove another command's text.
    void Undo(UndoHistory*) override { document->text.resize(document->text.size() - text.size()); }

private:
    Document* document;
    std::string text;
};

String Text(const char* text) { return String::StringFromCStr(text); }

// One closed group of one append.
void Edit(UndoHistory& history, Document& document, const char* piece)
{
    history.BeginGroup(Text(piece));
    // The history takes over the new command and deletes it, so callers keep no pointer to it.
    history.Add(new AppendCommand(&document, piece));
    history.EndGroup();
}

} // namespace

TEST(UndoHistory, GroupsUndoAndRedoAsOneStep)
{
    Document document;
    UndoHistory history;
    history.BeginGroup(Text("typing"));
    EXPECT_TRUE(history.Add(new AppendCommand(&document, "a")));
    EXPECT_TRUE(history.Add(new AppendCommand(&document, "b")));
    EXPECT_TRUE(history.EndGroup());
    Edit(history, document, "c");
    EXPECT_EQ(document.text, "abc");
    EXPECT_STREQ(history.GetUndoName().CStr(), "c");
    EXPECT_TRUE(history.Undo());
    EXPECT_TRUE(history.Undo());
    EXPECT_EQ(document.text, "");
    EXPECT_FALSE(history.Undo());
    EXPECT_FALSE(history.CanUndo());
    // The redo name belongs to the step that Redo would apply next, which at the bottom is the
    // first one made.
    EXPECT_STREQ(history.GetRedoName().CStr(), "typing");
    EXPECT_TRUE(history.Redo());
    EXPECT_EQ(document.text, "ab");
    EXPECT_TRUE(history.Redo());
    EXPECT_FALSE(history.Redo());
    EXPECT_FALSE(history.CanRedo());
    EXPECT_EQ(document.text, "abc");
}

TEST(UndoHistory, NestedGroupsMakeOneStep)
{
    Document document;
    UndoHistory history;
    history.BeginNestedGroup(Text("outer"));
    history.Add(new AppendCommand(&document, "a"));
    history.BeginNestedGroup(Text("inner"));
    // With two groups open the inner one is current; ending it makes the outer group the outermost
    // again without creating a step.
    EXPECT_FALSE(history.IsOutermost());
    history.Add(new AppendCommand(&document, "b"));
    history.EndNestedGroup();
    EXPECT_TRUE(history.IsOutermost());
    history.EndNestedGroup();
    EXPECT_STREQ(history.GetUndoName().CStr(), "outer");
    history.Undo();
    EXPECT_EQ(document.text, "");
    EXPECT_FALSE(history.CanUndo());
}

TEST(UndoHistory, PlainBeginClosesTheOpenGroup)
{
    Document document;
    UndoHistory history;
    history.BeginGroup(Text("first"));
    history.Add(new AppendCommand(&document, "a"));
    // Unlike a nested begin, this ends "first" as a step of its own, so the single Undo below
    // takes back "b" and leaves "a".
    history.BeginGroup(Text("second"));
    history.Add(new AppendCommand(&document, "b"));
    history.EndGroup();
    history.Undo();
    EXPECT_EQ(document.text, "a");
    EXPECT_STREQ(history.GetUndoName().CStr(), "first");
}

TEST(UndoHistory, CommandsOutsideGroupsAndEmptyGroups)
{
    Document document;
    {
        UndoHistory history;
        // Without an open group the command still runs, but it is deleted at once and false tells
        // the caller that it cannot be undone.
        EXPECT_FALSE(history.Add(new AppendCommand(&document, "a")));
        EXPECT_EQ(document.text, "a");
        EXPECT_EQ(document.liveCommands, 0);
        // AddDone does not run the command, so no "x" reaches the text.
        EXPECT_FALSE(history.AddDone(new AppendCommand(&document, "x")));
        EXPECT_EQ(document.liveCommands, 0);
        EXPECT_FALSE(history.EndGroup());

        history.BeginUnnamedGroup();
        // A null command is accepted in an open group but adds nothing, and closing a group
        // without commands leaves no step to undo.
        EXPECT_TRUE(history.AddDone(nullptr));
        EXPECT_TRUE(history.EndGroup());
        EXPECT_FALSE(history.CanUndo());

        history.BeginUnnamedGroup();
        document.text += "b";
        EXPECT_TRUE(history.AddDone(new AppendCommand(&document, "b")));
        history.EndGroup();
        history.Undo();
        EXPECT_EQ(document.text, "a");
        history.BeginGroup(Text("left open"));
        history.Add(new AppendCommand(&document, "c"));
        // One is the undone "b", still kept for redo because no later group has closed, the other
        // is "c" in the open group. Destroying the history must delete both.
        EXPECT_EQ(document.liveCommands, 2);
    }
    EXPECT_EQ(document.liveCommands, 0);
}

TEST(UndoHistory, ClosingAGroupDropsTheRedoSteps)
{
    Document document;
    UndoHistory history;
    Edit(history, document, "a");
    Edit(history, document, "b");
    Edit(history, document, "c");
    history.Undo();
    history.Undo();
    EXPECT_EQ(document.liveCommands, 3);
    Edit(history, document, "d");
    // Closing the group of "d" deletes the undone "b" and "c": 3 + 1 - 2 = 2.
    EXPECT_EQ(document.liveCommands, 2);
    EXPECT_FALSE(history.CanRedo());
    history.Undo();
    history.Undo();
    EXPECT_EQ(document.text, "");
    EXPECT_FALSE(history.CanUndo());
}

TEST(UndoHistory, LimitDropsTheOldestSteps)
{
    Document document;
    UndoHistory history;
    history.SetLimit(3);
    Edit(history, document, "a");
    history.MarkSaved();
    EXPECT_TRUE(history.IsAtSavePoint());
    for (const char* piece : {"b", "c", "d", "e"})
        Edit(history, document, piece);
    // Five steps under a limit of 3 lose "a" and "b". The saved text "a" would need "b" undone, so
    // no position left can match it.
    EXPECT_EQ(document.liveCommands, 3);
    EXPECT_FALSE(history.IsAtSavePoint());
    while (history.Undo())
        EXPECT_FALSE(history.IsAtSavePoint());
    EXPECT_EQ(document.text, "ab");
}

TEST(UndoHistory, SavePoint)
{
    Document document;
    UndoHistory history;
    // A history without steps counts as saved from the start.
    EXPECT_TRUE(history.IsAtSavePoint());
    Edit(history, document, "a");
    EXPECT_FALSE(history.IsAtSavePoint());
    history.MarkSaved();
    Edit(history, document, "b");
    history.Undo();
    EXPECT_TRUE(history.IsAtSavePoint());
    history.Clear(true);
    EXPECT_TRUE(history.IsAtSavePoint());
    EXPECT_FALSE(history.CanUndo());
    Edit(history, document, "c");
    history.Clear(false);
    EXPECT_FALSE(history.IsAtSavePoint());
}

// Save, undo, edit: the saved state is gone with the redo step it needed.
TEST(UndoHistory, EditAfterUndoingPastTheSavePointLeavesItUnreachable)
{
    Document document;
    UndoHistory history;
    Edit(history, document, "a");
    history.MarkSaved();
    history.Undo();
    // This step takes the same position 1 that was marked as saved, but the text is "b" and not
    // "a". Comparing positions alone would report it as saved.
    Edit(history, document, "b");
    EXPECT_EQ(document.text, "b");
    EXPECT_FALSE(history.IsAtSavePoint());
    history.Undo();
    EXPECT_FALSE(history.IsAtSavePoint());
}

// Lowering the limit drops redo steps before applied ones, so every step
// left can still be redone on the edits it was made on.
TEST(UndoHistory, LoweringTheLimitDropsRedoStepsFirst)
{
    Document document;
    UndoHistory history;
    Edit(history, document, "a");
    Edit(history, document, "b");
    Edit(history, document, "c");
    history.Undo();
    history.Undo();
    history.Undo();
    // Steps "c" and "b" go and "a" stays, as it fits the empty text. Dropping from the front would
    // leave "c" to be redone on the wrong text.
    history.SetLimit(1);
    EXPECT_TRUE(history.Redo());
    EXPECT_EQ(document.text, "a");
    EXPECT_FALSE(history.Redo());

    history.SetLimit(10);
    Edit(history, document, "b");
    Edit(history, document, "c");
    history.Undo(); // "ab", one redo step
    // Three steps must become one: the redo step "c" goes first, then the oldest applied step "a",
    // which leaves "b" on top of a text that keeps its "a".
    history.SetLimit(1);
    EXPECT_FALSE(history.CanRedo());
    EXPECT_TRUE(history.Undo());
    EXPECT_EQ(document.text, "a");
    EXPECT_TRUE(history.Redo());
    EXPECT_EQ(document.text, "ab");
}

// The listener refreshes menus, so it asks the history while it runs.
TEST(UndoHistory, ListenerMayQueryTheHistory)
{
    Document document;
    UndoHistory history;
    std::vector<std::string> seen;
    history.SetChangeListener(Delegate<void(int32_t)>::FromLambda([&](int32_t position) {
        seen.push_back(std::to_string(position) + ":" + history.GetUndoName().CStr() + ":" +
                       history.GetRedoName().CStr() + (history.IsAtSavePoint() ? ":saved" : ""));
    }));
    Edit(history, document, "a");
    history.MarkSaved();
    Edit(history, document, "b");
    history.Undo();
    history.Redo();
    history.Clear(false);
    // An edit reports once, when its group closes. MarkSaved reports too, at an unchanged
    // position, which explains the two entries starting with 1:a.
    std::vector<std::string> expected = {"1:a:", "1:a::saved", "2:b:", "1:a:b:saved", "2:b:", "0::"};
    EXPECT_EQ(seen, expected);
    // The lambda refers to seen, which was declared after the history and is destroyed before it,
    // so the listener is taken off first.
    history.SetChangeListener(Delegate<void(int32_t)>());
}
