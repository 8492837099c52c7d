/*
 * Keeps finished groups of commands in a ring, oldest first, with position as the border: groups
 * below it are applied, those from it on can be redone. BeginGroup opens a group outside the ring,
 * Add and AddDone fill it, and EndGroup drops the redo steps, pushes the group and trims to the
 * limit. Undo and Redo replay one group and move position by one. The save point is a position
 * too, with a flag telling whether it can still be reached. Ring, position and save point are
 * worked on under the state's lock; openGroup and the nesting counters are used without it.
 */
#include "Core/Undo/UndoHistory.h"

namespace {

// The group at position p is the ring element p places after the head.
UndoGroup* GroupAt(const RingQueue<UndoGroup*>& groups, int32_t p)
{
    // With a ring of 8, head 6 and p 3, slot 9 becomes 1. One subtraction is enough because p is
    // below the ring size.
    int32_t slot = groups.head + p;
    if (slot >= groups.RingSize())
        slot -= groups.RingSize();
    return groups.storage[slot];
}

// Deletes the newest group.
void DeleteNewest(RingQueue<UndoGroup*>& groups)
{
    delete groups.storage[groups.tail];
    groups.storage[groups.tail] = nullptr;
    groups.count--;
    if (groups.count == 0) {
        groups.Clear();
        return;
    }
    // The tail is the newest element itself, not the slot behind it, so stepping back from slot 0
    // lands on the last slot.
    groups.tail = groups.tail == 0 ? groups.RingSize() - 1 : groups.tail - 1;
}

void DeleteOldest(RingQueue<UndoGroup*>& groups)
{
    delete groups.Front();
    groups.Pop();
}

// Keeps at most limit groups. Redo steps go first, newest first: dropping an
// applied group while a redo step stays would let that step be redone
// without the edit it was made on. Then the oldest applied groups go.
void TrimToLimit(UndoState* s)
{
    // With 5 groups, position 3 and limit 2, this loop drops both redo steps and the next one
    // drops the oldest group, leaving 2 groups and position 2.
    while (s->groups.Count() > s->limit && s->groups.Count() > s->position) {
        DeleteNewest(s->groups);
        if (s->savePoint > s->groups.Count())
            s->savePointReachable = false;
    }
    while (s->groups.Count() > s->limit) {
        if (s->position > 0)
            s->position--;
        // Positions count from the oldest group, so both shift down with it. Save point 0 is the
        // state before that group, which can no longer be undone to.
        if (s->savePoint == 0)
            s->savePointReachable = false;
        else
            s->savePoint--;
        DeleteOldest(s->groups);
    }
}

} // namespace

UndoGroup::~UndoGroup()
{
    for (UndoCommand* command : commands)
        delete command;
}

UndoHistory::UndoHistory() : state(new UndoState), openGroup(nullptr), joinDepth(0), nestAllowance(0)
{
    state->position = 0;
    state->limit = kDefaultLimit;
    state->savePoint = 0;
    state->lock.Init();
    state->savePointReachable = true;
}

UndoHistory::~UndoHistory()
{
    // Clear ends by notifying, so the listener goes first and is not called for a history being
    // destroyed.
    state->changeListener.Reset();
    Clear(false);
    delete state;
    delete openGroup;
}

UndoState* UndoHistory::GetState() { return state; }

// The listener runs outside the lock: it refreshes menus and the modified
// flag, which means asking this history again.
void UndoHistory::NotifyChange()
{
    UndoState* s = GetState();
    s->lock.Lock();
    int32_t position = s->position;
    Delegate<void(int32_t)> listener = s->changeListener;
    s->lock.Unlock();
    listener(position);
}

void UndoHistory::SetChangeListener(const Delegate<void(int32_t)>& listener)
{
    UndoState* s = GetState();
    s->lock.Lock();
    s->changeListener = listener;
    s->lock.Unlock();
}

bool UndoHistory::BeginGroup(const String& name)
{
    // While a nested group is allowed, a second begin joins the open group: its name is dropped
    // and only the depth is counted. Otherwise the open group is ended first and becomes an undo
    // step of its own.
    if (openGroup) {
        if (nestAllowance > 0) {
            joinDepth++;
            return true;
        }
        EndGroup();
    }
    openGroup = new UndoGroup;
    openGroup->name = name;
    openGroup->owner = this;
    return true;
}

bool UndoHistory::BeginUnnamedGroup() { return BeginGroup(String()); }

bool UndoHistory::BeginNestedGroup(const String& name)
{
    nestAllowance++;
    return BeginGroup(name);
}

bool UndoHistory::EndNestedGroup()
{
    nestAllowance--;
    return EndGroup();
}

bool UndoHistory::Add(UndoCommand* command)
{
    // The command still takes effect, but it is not kept and cannot be undone; false means
    // unrecorded.
    if (!openGroup) {
        command->Do(this);
        delete command;
        return false;
    }
    openGroup->commands.Add(command);
    command->Do(this);
    return true;
}

// Takes over a command whose effect is already in place, so Do is not called. The command is
// deleted when no group is open, and null is accepted.
bool UndoHistory::AddDone(UndoCommand* command)
{
    if (!openGroup) {
        delete command;
        return false;
    }
    if (command)
        openGroup->commands.Add(command);
    return true;
}

bool UndoHistory::EndGroup()
{
    // The end of a joined group only lowers the depth; the outermost end commits everything.
    if (joinDepth > 0) {
        joinDepth--;
        return true;
    }
    if (!openGroup)
        return false;
    UndoGroup* group = openGroup;
    openGroup = nullptr;
    // An empty group leaves the redo steps and the save point alone and notifies nobody.
    if (group->commands.Count() == 0) {
        delete group;
        return true;
    }
    UndoState* s = GetState();
    s->lock.Lock();
    // A save point among the redo steps about to go can never be reached again.
    if (s->savePoint > s->position)
        s->savePointReachable = false;
    while (s->groups.Count() > s->position)
        DeleteNewest(s->groups);
    s->groups.Push(group);
    s->position++;
    TrimToLimit(s);
    s->lock.Unlock();
    NotifyChange();
    return true;
}

bool UndoHistory::Undo()
{
    UndoState* s = GetState();
    s->lock.Lock();
    if (s->position <= 0) {
        s->lock.Unlock();
        return false;
    }
    s->position--;
    // After the decrement, position is the index of the group to undo. Its commands run backwards,
    // since later ones may build on earlier ones.
    UndoGroup* group = GroupAt(s->groups, s->position);
    for (int32_t i = group->commands.Count() - 1; i >= 0; i--)
        group->commands[i]->Undo(group->owner);
    s->lock.Unlock();
    AfterUndoOrRedo();
    NotifyChange();
    return true;
}

bool UndoHistory::Redo()
{
    UndoState* s = GetState();
    s->lock.Lock();
    if (s->position >= s->groups.Count()) {
        s->lock.Unlock();
        return false;
    }
    UndoGroup* group = GroupAt(s->groups, s->position);
    for (UndoCommand* command : group->commands)
        command->Do(group->owner);
    s->position++;
    s->lock.Unlock();
    AfterUndoOrRedo();
    NotifyChange();
    return true;
}

bool UndoHistory::CanUndo()
{
    UndoState* s = GetState();
    s->lock.Lock();
    bool can = s->position > 0;
    s->lock.Unlock();
    return can;
}

bool UndoHistory::CanRedo()
{
    UndoState* s = GetState();
    s->lock.Lock();
    bool can = s->position < s->groups.Count();
    s->lock.Unlock();
    return can;
}

String UndoHistory::GetUndoName()
{
    UndoState* s = GetState();
    s->lock.Lock();
    String name = s->position > 0 ? GroupAt(s->groups, s->position - 1)->name : String();
    s->lock.Unlock();
    return name;
}

String UndoHistory::GetRedoName()
{
    UndoState* s = GetState();
    s->lock.Lock();
    String name = s->position < s->groups.Count() ? GroupAt(s->groups, s->position)->name : String();
    s->lock.Unlock();
    return name;
}

bool UndoHistory::IsAtSavePoint()
{
    UndoState* s = GetState();
    s->lock.Lock();
    // Equal numbers are not enough: save at 3, undo to 2 and add a group, and position is 3 again
    // with other content. EndGroup has cleared the flag by then.
    bool at = s->savePointReachable && s->savePoint == s->position;
    s->lock.Unlock();
    return at;
}

void UndoHistory::MarkSaved()
{
    UndoState* s = GetState();
    s->lock.Lock();
    s->savePoint = s->position;
    s->savePointReachable = true;
    s->lock.Unlock();
    NotifyChange();
}

void UndoHistory::Clear(bool markSaved)
{
    UndoState* s = GetState();
    s->lock.Lock();
    // Must be worked out before both positions are zeroed below, or the test for 0 would hold
    // every time.
    s->savePointReachable = s->savePointReachable && s->position == 0 && s->savePoint == 0;
    while (s->groups.Count() > 0)
        DeleteNewest(s->groups);
    s->position = 0;
    s->savePoint = 0;
    if (markSaved)
        s->savePointReachable = true;
    s->lock.Unlock();
    NotifyChange();
}

void UndoHistory::SetLimit(int32_t limit)
{
    UndoState* s = GetState();
    s->lock.Lock();
    s->limit = limit;
    TrimToLimit(s);
    s->lock.Unlock();
}
