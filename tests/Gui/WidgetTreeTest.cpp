// Widget tree: ids, child order, geometry, visibility, hit testing, drawing
// with clipping, broadcasting, dirty flags, and the reference-counted
// deletion that lets holders outside the tree keep widgets safely.
#include "Gui/Widget.h"
#include "tests/Gui/GuiHarness.h"

#include <gtest/gtest.h>

using WidgetTree = GuiHarness;

// The downcast is unchecked, so each child of parent must be a ProbeWidget. The names come back in
// child order, which lets one comparison check both membership and order.
static std::vector<std::string> ChildNames(const Widget* parent)
{
    std::vector<std::string> names;
    for (int32_t i = 0; i < parent->GetChildCount(); i++)
        names.push_back(static_cast<ProbeWidget*>(parent->GetChild(i))->name);
    return names;
}

TEST_F(WidgetTree, IdsAreConsecutiveAndZeroIsNeverFound)
{
    RefPtr<Widget> a = new Widget(nullptr);
    RefPtr<Widget> b = new Widget(nullptr);
    // This holds only while nothing creates another widget between a and b.
    EXPECT_EQ(b->id, a->id + 1);
    EXPECT_EQ(a->FindById(0), nullptr);
    EXPECT_EQ(a->FindById(a->id), a.Get());
}

TEST_F(WidgetTree, AddChildAppendsInsertsAndMovesBetweenParents)
{
    ProbeWidget* p = AddProbe("p", {0, 0, 100, 100});
    ProbeWidget* q = AddProbe("q", {0, 0, 100, 100});
    AddProbe("a", {0, 0, 1, 1}, p);
    ProbeWidget* c = AddProbe("c", {0, 0, 1, 1}, p);
    ProbeWidget* b = new ProbeWidget(&log, "b");
    // The index names the child to insert after: p holds a and c, and 0 puts b behind a, not in
    // front of it. An index of -1 appends, as with d below.
    p->AddChild(b, 0.0f, 0);
    EXPECT_EQ(ChildNames(p), (std::vector<std::string>{"a", "b", "c"}));
    p->AddChild(new ProbeWidget(&log, "d"), 1.0f, -1);
    EXPECT_EQ(ChildNames(p), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(p->GetChild(3)->layoutWeight, 1.0f);

    // Uses up the dirty state left by the adds above, so that the flags checked below can be
    // credited to the move.
    gui->ConsumeDirty();
    // c still belongs to p here. Adding it to q takes it out of p without a RemoveChild first, and
    // both parents have to be redrawn.
    q->AddChild(c, 0.0f, -1);
    EXPECT_EQ(ChildNames(p), (std::vector<std::string>{"a", "b", "d"}));
    EXPECT_EQ(c->GetParent(), q);
    EXPECT_TRUE(p->flags & kWidgetDirty);
    EXPECT_TRUE(q->flags & kWidgetDirty);
    EXPECT_TRUE(c->flags & kWidgetNeedsLayout);
    EXPECT_EQ(c->counts.strong, 1) << "a moved child holds one reference, its new parent's";
    EXPECT_EQ(p->AddChild(nullptr, 0.0f, -1), nullptr);
    // p now holds a, b and d, so the sibling after b is index 2. The bool picks the direction,
    // true for forward; stepping back from the first child gives null.
    EXPECT_EQ(p->GetSibling(b, true), p->GetChild(2));
    EXPECT_EQ(p->GetSibling(p->GetChild(0), false), nullptr);
    EXPECT_TRUE(TakeLog().empty()) << "nothing was destroyed";
}

TEST_F(WidgetTree, SizeAndPositionRules)
{
    RefPtr<Widget> w = new Widget(nullptr);
    w->SetPosition(5, 6);
    EXPECT_EQ(w->rect.x, 0) << "a widget with an empty size keeps its position";
    // One zero dimension is enough to count as empty, so the position is still refused with a
    // width of 10.
    w->SetSize(10, 0);
    w->SetPosition(5, 6);
    EXPECT_EQ(w->rect.x, 0);
    w->SetSize(10, 20);
    w->SetPosition(5, 6);
    EXPECT_EQ(w->rect.x, 5);
    EXPECT_EQ(w->rect.y, 6);
    // The return value is the previous set of joined edges: 0 at first, then 0x2000 on the second
    // call. The extra 0x400 does not show up among the join and align flags.
    EXPECT_EQ(w->SetJoinedEdges(0x2000 | 0x400), 0u);
    EXPECT_EQ(w->flags & (kWidgetJoinMask | kWidgetAlignMask), 0x2000u);
    EXPECT_EQ(w->SetJoinedEdges(0x4000), 0x2000u);
}

TEST_F(WidgetTree, VisibleThroughChildNeedsAVisibleChild)
{
    ProbeWidget* holder = AddProbe("holder", {0, 0, 50, 50}, nullptr, kWidgetVisibleThroughChild | kWidgetFocusable);
    ProbeWidget* child = AddProbe("child", {0, 0, 10, 10}, holder);
    child->SetVisible(false);
    EXPECT_FALSE(holder->IsVisible());
    // The point lies inside both holder and child, but with its only child hidden the holder
    // counts as hidden too, so the hit falls through to the root.
    EXPECT_EQ(gui->GetRoot()->FindWidgetAt(5, 5, 0), gui->GetRoot());
    gui->GetRoot()->DrawTree(cb.Get(), nullptr);
    EXPECT_FALSE(Logged("holder draw"));
    child->SetVisible(true);
    EXPECT_TRUE(holder->IsVisible());
    EXPECT_EQ(gui->GetRoot()->FindWidgetAt(5, 5, 0), child);
}

TEST_F(WidgetTree, HitTestingHonoursNoDrawScrollAndStopMask)
{
    // Child rects are relative to the parent. With panel at 100,100, inner covers 110 to 130 on
    // both axes and stop covers 150 to 190, so 115,115 lands in inner while 105,105 touches only
    // the panel.
    ProbeWidget* panel = AddProbe("panel", {100, 100, 100, 100}, nullptr, kWidgetNoDraw);
    ProbeWidget* inner = AddProbe("inner", {10, 10, 20, 20}, panel);
    ProbeWidget* stop = AddProbe("stop", {50, 50, 40, 40}, panel, kWidgetWheelStop);
    AddProbe("deep", {0, 0, 40, 40}, stop);
    Widget* root = gui->GetRoot();
    EXPECT_EQ(root->FindWidgetAt(115, 115, 0), inner);
    EXPECT_EQ(root->FindWidgetAt(105, 105, 0), root) << "a no-draw widget is never the hit itself";
    // deep fills stop completely, so 160,160 lies in both. A mask matching stop's flag ends the
    // descent there; with mask 0 the search goes on past it.
    EXPECT_EQ(root->FindWidgetAt(160, 160, kWidgetWheelStop), stop);
    EXPECT_NE(root->FindWidgetAt(160, 160, 0), stop);
    // Scrolled content: a no-draw widget moved up by 50 with its rows.
    ProbeWidget* content = AddProbe("content", {0, 0, 100, 300}, panel, kWidgetNoDraw);
    ProbeWidget* row = AddProbe("row", {0, 60, 100, 20}, content);
    content->SetScrollOffset(0, -50);
    // 100 from the panel, plus 60 for the row, minus 50 of scroll gives 110. The row then spans
    // 110 to 130, which contains the y of 115 tested next.
    EXPECT_EQ(row->GetScreenRect().y, 110);
    EXPECT_EQ(root->FindWidgetAt(150, 115, 0), row);
}

TEST_F(WidgetTree, DrawTreeClipsAndSkipsEmptyIntersections)
{
    ProbeWidget* outer = AddProbe("outer", {10, 10, 50, 50});
    AddProbe("inside", {5, 5, 10, 10}, outer);
    // away starts at 110,110 on screen, beyond outer's edge at 60, so its intersection is empty.
    // Its child reaches back to 10,10 and would overlap outer, yet it must not draw either: an
    // empty intersection drops the whole subtree.
    ProbeWidget* away = AddProbe("away", {100, 100, 10, 10}, outer);
    AddProbe("awaychild", {-100, -100, 300, 300}, away);
    AddProbe("noclip", {0, 0, 5, 5}, outer, kWidgetNoClip);
    Restart();
    gui->GetRoot()->DrawTree(cb.Get(), nullptr);
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"outer draw", "inside draw", "noclip draw"}));
    // Scissor rects in first use: root, none, outer, inside; the unclipped
    // widget pushes none.
    std::vector<std::string> rects;
    // A rect that is used again adds no new entry. The last one, {15 15 10 10}, is inside's own
    // 5,5 offset by outer's 10,10.
    for (int32_t i = 0; i < cb->rects.Count(); i++)
        rects.push_back(RecordingDevice::Text(cb->rects.KeyAt(i)));
    // A widget's clip is popped before its children draw.
    EXPECT_EQ(rects, (std::vector<std::string>{"{0 0 400 300}", "{0 0 0 0}", "{10 10 50 50}", "{15 15 10 10}"}));
}

TEST_F(WidgetTree, BroadcastSkipsDisabledAndFocusableSubtrees)
{
    ProbeWidget* plain = AddProbe("plain", {0, 0, 10, 10});
    ProbeWidget* disabled = AddProbe("disabled", {0, 0, 10, 10}, nullptr, kWidgetDisabled);
    AddProbe("underdisabled", {0, 0, 5, 5}, disabled);
    ProbeWidget* focusable = AddProbe("focusable", {0, 0, 10, 10}, nullptr, kWidgetFocusable);
    AddProbe("underfocusable", {0, 0, 5, 5}, focusable);
    AddProbe("child", {0, 0, 5, 5}, plain);
    // The child gets the character before its parent, and 'x' is logged as its code, 120.
    gui->GetRoot()->BroadcastChar('x');
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"child char 120", "plain char 120"}));
}

TEST_F(WidgetTree, ClearDirtyReportsAnyFlagInTheSubtree)
{
    ProbeWidget* a = AddProbe("a", {0, 0, 10, 10});
    ProbeWidget* b = AddProbe("b", {0, 0, 5, 5}, a);
    EXPECT_TRUE(gui->GetRoot()->ClearDirty());
    EXPECT_FALSE(gui->GetRoot()->ClearDirty());
    // The ancestors are clean at this point, so ClearDirty has to walk down to the leaf and cannot
    // stop at a clean parent.
    b->flags |= kWidgetDirty;  // set without Invalidate: only the leaf has it
    EXPECT_TRUE(gui->GetRoot()->ClearDirty());
    b->SetChecked(true);
    EXPECT_TRUE(a->flags & kWidgetDirty);
}

TEST_F(WidgetTree, ElementNamesResolveThroughRemapAndPrefix)
{
    RefPtr<Widget> w = new Widget(nullptr);
    const String button = String::StringFromCStr("button");
    EXPECT_STREQ(w->ResolveElementName(button).CStr(), "button");
    w->SetElementRemap(button, String::StringFromCStr("big_button"));
    w->SetElementPrefix(String::StringFromCStr("dark_"));
    // The remap is applied first and the prefix goes on its result: button, big_button,
    // dark_big_button. A name without a remap, such as edit, gets just the prefix.
    EXPECT_STREQ(w->ResolveElementName(button).CStr(), "dark_big_button");
    EXPECT_STREQ(w->ResolveElementName(String::StringFromCStr("edit")).CStr(), "dark_edit");
}

TEST_F(WidgetTree, HidingADeleteWhenHiddenWidgetDeletesItOnceLater)
{
    ProbeWidget* w = AddProbe("w", {0, 0, 10, 10}, nullptr, kWidgetDeleteWhenHidden);
    w->SetVisible(false);
    // Showing the widget again does not cancel the queued deletion. Two tasks are therefore
    // pending when the queue is drained, and the second must not destroy the widget again. After
    // Drain, w is dangling.
    w->SetVisible(true);
    w->SetVisible(false);  // a second task for the same widget
    EXPECT_EQ(gui->GetRoot()->GetChildCount(), 1) << "deletion waits for the queue";
    Drain();
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"w destroyed"}));
    EXPECT_EQ(gui->GetRoot()->GetChildCount(), 0);
}

TEST_F(WidgetTree, AWidgetDeletedBeforeItsTaskRunsIsDeletedOnce)
{
    ProbeWidget* w = AddProbe("w", {0, 0, 10, 10}, nullptr, kWidgetDeleteWhenHidden);
    w->SetVisible(false);
    gui->GetRoot()->DeleteChildren();
    EXPECT_TRUE(TakeLog().empty()) << "the task's reference keeps it";
    Drain();
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"w destroyed"}));
}

TEST_F(WidgetTree, AHolderOutsideTheTreeOutlivesTheContext)
{
    // A bar keeps its menu by reference while the menu sits in the root.
    RefPtr<ProbeWidget> menu = AddProbe("menu", {0, 0, 10, 10});
    AddProbe("item", {0, 0, 5, 5}, menu.Get());
    // Destroys the context and its root. The menu survives through the outside reference, its
    // parent link is cleared so that it cannot point at the dead root, and it keeps its own child.
    gui = nullptr;
    EXPECT_TRUE(TakeLog().empty());
    EXPECT_EQ(menu->GetParent(), nullptr);
    EXPECT_EQ(menu->GetChildCount(), 1);
    // Drops the last reference. The child goes as part of the menu's destruction, so its entry
    // comes second.
    menu = nullptr;
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"menu destroyed", "item destroyed"}));
}

TEST_F(WidgetTree, RemoveChildHandsTheWidgetBack)
{
    ProbeWidget* w = AddProbe("w", {0, 0, 10, 10});
    // Removal does not destroy the widget; the caller now has to dispose of it, here with
    // DeleteWidget. The second call returns false because w is no longer a child.
    EXPECT_TRUE(gui->GetRoot()->RemoveChild(w));
    EXPECT_FALSE(gui->GetRoot()->RemoveChild(w));
    EXPECT_TRUE(TakeLog().empty());
    Widget::DeleteWidget(w);
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"w destroyed"}));
}

TEST_F(WidgetTree, DeletingReleasesFocusAndCapture)
{
    ProbeWidget* w = AddProbe("w", {0, 0, 10, 10}, nullptr, kWidgetFocusable);
    w->SetFocus();
    w->SetCapture(false);
    EXPECT_TRUE(w->HasFocus());
    // Here the widget is deleted while still attached. w must not be used afterwards, so the
    // checks read the context's ids, where 0 means no widget.
    Widget::DeleteWidget(w);
    EXPECT_EQ(gui->focusedId, 0);
    EXPECT_EQ(gui->capturedId, 0);
}

TEST_F(WidgetTree, UpdateLayoutsRunsChildrenBeforeParents)
{
    struct LayoutProbe : ProbeWidget {
        using ProbeWidget::ProbeWidget;
        void Layout() override
        {
            // Logged before the base call, so that anything laid out by that call appears after
            // this entry.
            Note("layout");
            Widget::Layout();
        }
        void UpdateText() override { Note("text"); }
    };
    LayoutProbe* parentProbe = new LayoutProbe(&log, "parent");
    gui->GetRoot()->AddChild(parentProbe, 0.0f, -1);
    parentProbe->AddChild(new LayoutProbe(&log, "child"), 0.0f, -1);
    parentProbe->GetChild(0)->flags &= ~uint32_t(kWidgetNeedsLayout);
    gui->GetRoot()->UpdateLayouts();
    // Text is updated from the parent down, layout from the child up. The child is laid out
    // although its own flag was cleared, once before the parent and once more after it. A second
    // pass then finds nothing left to do.
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"parent text", "child text", "child layout", "parent layout",
                                                   "child layout"}));
    gui->GetRoot()->UpdateLayouts();
    EXPECT_TRUE(TakeLog().empty());
}

TEST_F(WidgetTree, PlaySkinSoundNeedsANameAndASound)
{
    // Without a parent or context there is nowhere to look up a sound, so the call has to return
    // false, not fail on a missing context.
    RefPtr<Widget> detached = new Widget(nullptr);
    EXPECT_FALSE(detached->PlaySkinSound(kElementButtonClick));
    ProbeWidget* w = AddProbe("w", {0, 0, 10, 10});
    EXPECT_FALSE(w->PlaySkinSound(kElementButtonClick)) << "no skin";
    EXPECT_FALSE(w->PlaySkinSound(99));
    EXPECT_TRUE(audio.calls.empty());
}

TEST_F(WidgetTree, AContextWhoseRootHoldsFocusAndCaptureIsDestroyedCleanly)
{
    AddProbe("child", {0, 0, 10, 10});
    gui->SetFocus(gui->GetRoot()->id);
    gui->SetCapture(gui->GetRoot()->id, false);
    // The root goes down while its id is still both focusedId and capturedId, so its teardown
    // meets the release of focus and capture while the context itself is being destroyed.
    gui = nullptr;
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"child destroyed"}));
}
