// Undo history: edits recorded as named groups of UndoCommands that are
// undone and redone a group at a time. The editor's map, the GUI text field
// and the code editor derive from UndoHistory; their menus ask it for the
// names of the next undo and redo steps and whether the document is at the
// state it was last saved in.
//
// Threads: group building (BeginGroup, Add, EndGroup and the counters) runs
// on the editing thread without a lock. The undo state is guarded by its
// spin lock in every operation; the change listener is called after the
// lock is released, so a listener may ask the history anything.
// Ownership: the history owns its groups, a group its commands.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/RingQueue.h"
#include "Core/Locks/SpinLock.h"
#include "Core/Text/String.h"

#include <cstdint>

class UndoHistory;

// One reversible edit. Do applies it, Undo takes it back; both receive the
// history that owns the group.
class UndoCommand {
public:
    virtual ~UndoCommand() {}
    virtual void Do(UndoHistory* owner) = 0;
    virtual void Undo(UndoHistory* owner) = 0;
};

struct UndoGroup {
    Array<UndoCommand*> commands; // owned, in the order they were added
    String name;
    UndoHistory* owner;

    ~UndoGroup();
};

struct UndoState {
    int32_t position;    // groups applied; groups from here on can be redone
    int32_t limit;       // the most groups kept
    RingQueue<UndoGroup*> groups; // owned, oldest at the head
    int32_t savePoint;   // the position at the last save
    SpinLock lock;       // held by every operation on this state
    bool savePointReachable;
    // Called after every change of the state with the new position.
    Delegate<void(int32_t)> changeListener;
};

class UndoHistory {
public:
    static constexpr int32_t kDefaultLimit = 100;

    UndoHistory();
    virtual ~UndoHistory();
    UndoHistory(const UndoHistory&) = delete;
    UndoHistory& operator=(const UndoHistory&) = delete;

    virtual UndoState* GetState();
    // Opens a group; an open group is joined when nesting allows it and
    // closed as its own step otherwise.
    virtual bool BeginGroup(const String& name);
    // Appends the command to the open group and runs it. Without an open
    // group it is run, deleted and false returned. Never null.
    virtual bool Add(UndoCommand* command);
    // Records a command whose effect is already applied.
    virtual bool AddDone(UndoCommand* command);
    // Closes the open group (or one join level) and makes it undoable.
    virtual bool EndGroup();

    bool BeginUnnamedGroup();
    bool BeginNestedGroup(const String& name);
    bool EndNestedGroup();
    bool IsOutermost() const { return joinDepth == 0; }
    // Whether Add records commands; without an open group it only runs them.
    bool IsGroupOpen() const { return openGroup != nullptr; }

    bool Undo();
    bool Redo();
    bool CanUndo();
    bool CanRedo();
    String GetUndoName();
    String GetRedoName();
    bool IsAtSavePoint();
    void MarkSaved();
    void Clear(bool markSaved);
    void SetLimit(int32_t limit);
    void SetChangeListener(const Delegate<void(int32_t)>& listener);

protected:
    UndoState* state;
    UndoGroup* openGroup;
    int32_t joinDepth;
    int32_t nestAllowance;

    // Runs after the commands of an undone or redone step, before listeners
    // hear of it: a place to finish work the commands deferred.
    virtual void AfterUndoOrRedo() {}

private:
    void NotifyChange();
};
