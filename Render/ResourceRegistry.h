// ResourceRegistry: the list of a render device's live resources. It tells
// listeners (the device, command buffers) when a resource is destroyed so
// they drop cached bindings, prints the memory report, and at its own end
// warns about and deletes the resources still alive, newest first.
// Reference counted; lives as long as its last holder, normally the device.
// Main thread only, no lock.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/RefCounted.h"

#include <cstdint>

class Resource;

class ResourceRegistry : public RefCounted {
public:
    using Listener = Delegate<void(Resource*)>;

    ResourceRegistry() : firstRegistered(nullptr), lastRegistered(nullptr), count(0) {}
    ~ResourceRegistry() override;

    // Appends the resource to the list and points it at this registry.
    void Register(Resource* resource);
    // Unlinks the resource, then tells every listener in addition order.
    // Resource destruction calls it.
    void Unregister(Resource* resource);

    // False when an equal delegate (same function, adjustment and object)
    // is already present.
    bool AddListener(const Listener& listener);
    // Removes the first equal delegate, keeping the order of the rest; false
    // when absent.
    bool RemoveListener(const Listener& listener);

    int32_t GetCount() const { return count; }
    // Logs one line per resource, in registration order or smallest first;
    // each line keeps the resource's registration position as its number.
    void ListResources(bool sortBySize) const;
    // Logs, per kind in the order kinds first appear, "%s: %d, %0.2lfMb"
    // (count and memory), then "resources: %d, %0.2lfMb" for all of them.
    void PrintStats() const;

    Resource* firstRegistered;
    Resource* lastRegistered;
    int32_t count;
    Array<Listener> listeners;
};
