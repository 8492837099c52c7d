/*
 * Keeps resources in a tree in which each parent holds a doubly linked list of children, threaded
 * through the children themselves. A flag on the child records whether the parent must delete it.
 * Removal and destruction both go through UnlinkChild, which keeps the two ends of the list and
 * the sibling links in step.
 */
#include "Render/Resource.h"

#include "Render/ResourceRegistry.h"

Resource::Resource(const char* kindName)
    : registry(nullptr), prevRegistered(nullptr), nextRegistered(nullptr), parent(nullptr), firstChild(nullptr),
      lastChild(nullptr), prevSibling(nullptr), nextSibling(nullptr), typeName(kindName), memorySize(0),
      resourceFlags(0)
{
}

Resource::~Resource()
{
    TearDown();
}

bool Resource::AddChild(Resource* child, bool owned)
{
    // The old links are overwritten, so the child must not be in a parent's list when it is passed
    // in.
    child->parent = this;
    child->prevSibling = lastChild;
    child->nextSibling = nullptr;
    if (lastChild)
        lastChild->nextSibling = child;
    else
        firstChild = child;
    lastChild = child;
    if (owned)
        child->resourceFlags |= kResourceOwnedByParent;
    else
        child->resourceFlags &= ~kResourceOwnedByParent;
    return true;
}

void Resource::UnlinkChild(Resource* child)
{
    if (child->prevSibling)
        child->prevSibling->nextSibling = child->nextSibling;
    else
        firstChild = child->nextSibling;
    if (child->nextSibling)
        child->nextSibling->prevSibling = child->prevSibling;
    else
        lastChild = child->prevSibling;
    child->parent = nullptr;
    child->prevSibling = nullptr;
    child->nextSibling = nullptr;
}

bool Resource::RemoveChild(Resource* child)
{
    bool owned = (child->resourceFlags & kResourceOwnedByParent) != 0;
    // Unlinking before the delete leaves the child without a parent, so its own TearDown does not
    // touch this list again.
    UnlinkChild(child);
    if (owned) {
        child->resourceFlags &= ~kResourceOwnedByParent;
        delete child;
    }
    return true;
}

// Owned children go first (newest first), then the link to the parent, then
// the registration, whose listeners learn of the resource last.
void Resource::TearDown()
{
    Resource* child = lastChild;
    while (child) {
        // Read ahead, because both branches end the child's links. A deleted child unlinks itself
        // through its parent pointer.
        Resource* previous = child->prevSibling;
        if (child->resourceFlags & kResourceOwnedByParent) {
            child->resourceFlags &= ~kResourceOwnedByParent;
            delete child;
        } else {
            UnlinkChild(child);
        }
        child = previous;
    }
    firstChild = nullptr;
    lastChild = nullptr;
    if (parent) {
        resourceFlags &= ~kResourceOwnedByParent;
        parent->UnlinkChild(this);
    }
    if (registry)
        registry->Unregister(this);
}
