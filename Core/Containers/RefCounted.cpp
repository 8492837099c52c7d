#include "Core/Containers/RefCounted.h"

#include <atomic>
#include <cstring>

RefCounted::~RefCounted() {}

RefCounted::Deallocator RefCounted::GetDeallocator() const { return &RefCounted::HeapDeallocate; }

void RefCounted::HeapDeallocate(void* block) { OperatorDelete(block); }

int32_t RefCounted::Release()
{
    int32_t strong = AtomicDecrement(&counts.strong);
    if (strong == 0)
        Destroy();
    return strong;
}

// Runs the destructor without freeing and leaves a husk: the deallocation
// routine in the first word and the two counts. The count addresses are taken
// while the object is alive; after the destructor only raw memory is touched.
void RefCounted::Destroy()
{
    Deallocator deallocator = GetDeallocator();
    RefCounts* husk = &counts;
    void* block = this;
    this->~RefCounted();
    std::memcpy(block, &deallocator, sizeof deallocator);
    if (ReleaseWeak(husk))
        deallocator(block);
}

bool RefCounted::ReleaseWeak(RefCounts* counts, int32_t* newWeak)
{
    int32_t weak = AtomicDecrement(&counts->weak);
    if (newWeak)
        *newWeak = weak;
    if (weak != 0)
        return false;
    // An atomic read of strong: a compare-exchange that changes nothing.
    int32_t strong = 0;
    std::atomic_ref<int32_t>(counts->strong).compare_exchange_strong(strong, 0, std::memory_order_seq_cst);
    return strong == 0;
}

void RefCounted::CallDeallocator(RefCounted* object)
{
    Deallocator deallocator;
    std::memcpy(&deallocator, static_cast<void*>(object), sizeof deallocator);
    deallocator(object);
}
