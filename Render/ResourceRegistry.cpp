/*
 * Tracks live resources in a doubly linked list threaded through the resources, with the newest at
 * the end. Register and Unregister keep the links, both ends and the count in step, and Unregister
 * then passes the resource to the listeners. The two reports walk the same list from the oldest on
 * and change nothing in it.
 */
#include "Render/ResourceRegistry.h"

#include "Core/Containers/Sort.h"
#include "Core/Diag/Log.h"
#include "Render/Resource.h"

#include <cstring>

// Resources still alive here were never released by their holders; they
// are deleted so their GPU objects go with the device.
ResourceRegistry::~ResourceRegistry()
{
    if (count != 0)
        Log::PrintLevel(Log::LevelWarning, "Warning: %d resources still live, cleaning up", count);
    // The end is read again on each pass because a resource's destructor unregisters it, and
    // deleting a parent also takes its owned children off the list. The loop ends only because
    // every deletion shortens the list.
    while (lastRegistered)
        delete lastRegistered;
}

void ResourceRegistry::Register(Resource* resource)
{
    resource->registry = this;
    resource->prevRegistered = lastRegistered;
    resource->nextRegistered = nullptr;
    if (lastRegistered)
        lastRegistered->nextRegistered = resource;
    else
        firstRegistered = resource;
    lastRegistered = resource;
    count++;
}

void ResourceRegistry::Unregister(Resource* resource)
{
    if (resource->prevRegistered)
        resource->prevRegistered->nextRegistered = resource->nextRegistered;
    else
        firstRegistered = resource->nextRegistered;
    if (resource->nextRegistered)
        resource->nextRegistered->prevRegistered = resource->prevRegistered;
    else
        lastRegistered = resource->prevRegistered;
    // The registry pointer is cleared before the listeners run, which also stops a base destructor
    // from unregistering the resource a second time. Listeners see a count that no longer includes
    // it.
    resource->registry = nullptr;
    resource->prevRegistered = nullptr;
    resource->nextRegistered = nullptr;
    count--;
    for (int32_t i = 0; i < listeners.Count(); i++)
        listeners[i].Invoke(resource);
}

bool ResourceRegistry::AddListener(const Listener& listener)
{
    // Refusing duplicates means a listener is told once per resource and one RemoveListener call
    // is enough to silence it.
    for (const Listener& present : listeners)
        if (present == listener)
            return false;
    listeners.Add(listener);
    return true;
}

bool ResourceRegistry::RemoveListener(const Listener& listener)
{
    for (int32_t i = 0; i < listeners.Count(); i++) {
        if (listeners[i] == listener) {
            listeners.RemoveAt(i);
            return true;
        }
    }
    return false;
}

void ResourceRegistry::ListResources(bool sortBySize) const
{
    Array<Resource*> resources;
    for (Resource* r = firstRegistered; r; r = r->nextRegistered)
        resources.Add(r);
    // Positions are sorted instead of the resources, so each keeps its number: sizes of 3, 1 and 2
    // MB are listed as resources 1, 2, 0.
    Array<int32_t> order;
    for (int32_t i = 0; i < resources.Count(); i++)
        order.Add(i);
    if (sortBySize)
        Sort(order, [&resources](int32_t a, int32_t b) {
            return resources[a]->GetMemorySize() < resources[b]->GetMemorySize();
        });
    for (int32_t number : order) {
        const Resource* r = resources[number];
        // A megabyte is 1048576 bytes here, so 1572864 bytes print as 1.50Mb.
        double megabytes = double(r->GetMemorySize()) / 1048576.0;
        String description;
        r->GetDescription(description);
        if (r->path.IsEmpty())
            Log::Printf("resource %d (%s) %0.2lfMb %s", number, r->typeName, megabytes, description.CStr());
        else
            Log::Printf("resource %d (%s) %0.2lfMb %s file: %s", number, r->typeName, megabytes,
                        description.CStr(), r->path.CStr());
    }
}

void ResourceRegistry::PrintStats() const
{
    struct KindTotal {
        const char* kind;
        int32_t count;
        uint64_t bytes;
    };
    Array<KindTotal> kinds;
    int32_t total = 0;
    uint64_t totalBytes = 0;
    for (const Resource* r = firstRegistered; r; r = r->nextRegistered) {
        const char* kind = r->typeName ? r->typeName : "";
        int32_t at = 0;
        // Kinds are matched by text, not by pointer, so equal names held at different addresses
        // share one total.
        while (at < kinds.Count() && std::strcmp(kinds[at].kind, kind) != 0)
            at++;
        if (at == kinds.Count())
            kinds.Add(KindTotal{ kind, 0, 0 });
        kinds[at].count++;
        kinds[at].bytes += r->GetMemorySize();
        total++;
        totalBytes += r->GetMemorySize();
    }
    for (const KindTotal& k : kinds)
        Log::Printf("%s: %d, %0.2lfMb", k.kind, k.count, double(k.bytes) / 1048576.0);
    Log::Printf("resources: %d, %0.2lfMb", total, double(totalBytes) / 1048576.0);
}
