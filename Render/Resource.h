// Resource: the base of every GPU object the render device creates (shaders,
// programs, textures, buffers, frame buffers, render buffers). Reference
// counted; carries a kind name, the file it was made from, a byte size for
// memory reports, a place in a parent's child list and a registration in the
// device's ResourceRegistry.
//
// A child added as owned is deleted by its parent. Destruction always
// unlinks the resource from its parent, its children and its registry and
// tells the registry's listeners before its memory goes. Main thread only.
#pragma once

#include "Core/Containers/RefCounted.h"
#include "Core/Text/String.h"

#include <cstdint>

class ResourceRegistry;

// resourceFlags bits.
enum : uint32_t { kResourceOwnedByParent = 1 };

class Resource : public RefCounted {
public:
    explicit Resource(const char* kindName);
    ~Resource() override;

    // Appends the child to the child list; owned children are deleted with
    // this resource or when removed. True.
    virtual bool AddChild(Resource* child, bool owned);
    // Unlinks the child and deletes it when it was owned. True.
    virtual bool RemoveChild(Resource* child);
    // Bytes the resource occupies [Units: bytes].
    virtual uint64_t GetMemorySize() const { return memorySize; }
    // A short text for the memory report; empty in the base.
    virtual void GetDescription(String& out) const { out = String(); }

    void SetPath(const String& newPath) { path = newPath; }
    void SetMemorySize(uint64_t bytes) { memorySize = bytes; }

    ResourceRegistry* registry;
    Resource* prevRegistered;
    Resource* nextRegistered;
    Resource* parent;
    Resource* firstChild;
    Resource* lastChild;
    Resource* prevSibling;
    Resource* nextSibling;
    const char* typeName; // a constant text; the device may name a finer kind
    String path;          // empty when not made from a file
    uint64_t memorySize;
    uint32_t resourceFlags;

private:
    // Clears the child's parent and sibling links and its place in this list.
    void UnlinkChild(Resource* child);
    void TearDown();
};
