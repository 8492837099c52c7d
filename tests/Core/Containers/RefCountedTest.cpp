/*
 * Checks the life of intrusively counted objects in its two stages: the last strong release
 * destroys the payload, and the last weak release frees the memory. The strong holders together
 * own one weak count, which is why a new object starts at strong 0, weak 1. Node exercises the
 * virtual base class, while Material and PoolMaterial exercise the SharedRef template. Destructors
 * and deallocation hooks write to variables outside the objects, so the tests can read the outcome
 * after an object is gone.
 */
#include "Core/Containers/RefCounted.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

// Counts the two stages separately, so a test can tell an object that is destroyed but not yet
// freed. The fixture zeroes it before each test.
struct Tally {
    int destroyed = 0;
    int freed = 0;
};
Tally tally;

void CountingDeallocate(void* block)
{
    tally.freed++;
    RefCounted::HeapDeallocate(block);
}

class Node : public RefCounted {
public:
    ~Node() override { tally.destroyed++; }
    Deallocator GetDeallocator() const override { return &CountingDeallocate; }
    RefPtr<Node> child;
};

class RefCountedTest : public ::testing::Test {
protected:
    void SetUp() override { tally = Tally(); }
};

} // namespace

TEST_F(RefCountedTest, NewObjectStartsWithStrongZeroWeakOne)
{
    Node* node = new Node;
    EXPECT_EQ(node->counts.strong, 0);
    EXPECT_EQ(node->counts.weak, 1);
    EXPECT_EQ(node->AddRef(), 1);
    EXPECT_EQ(node->counts.weak, 1);
    // Strong goes from 1 to 0, which destroys the node; the weak count shared by the strong
    // holders then goes from 1 to 0, which frees it. The node must not be read after this line.
    EXPECT_EQ(node->Release(), 0);
    EXPECT_EQ(tally.destroyed, 1);
    EXPECT_EQ(tally.freed, 1);
}

TEST_F(RefCountedTest, DecRefNeverDestroys)
{
    RefPtr<Node> held(new Node);
    held->AddRef();
    EXPECT_EQ(held->DecRef(), 1);
    EXPECT_EQ(tally.destroyed, 0);
}

TEST_F(RefCountedTest, WeakHolderFreesHuskThroughStoredDeallocator)
{
    Node* node = new Node;
    node->AddRef();
    // Adds a weak holder by hand: weak goes from 1 to 2, Release takes back one, and the counts
    // stay readable in the remaining memory.
    AtomicIncrement(&node->counts.weak);

    EXPECT_EQ(node->Release(), 0);
    EXPECT_EQ(tally.destroyed, 1);
    EXPECT_EQ(tally.freed, 0) << "a weak holder keeps the memory";
    EXPECT_EQ(node->counts.strong, 0);
    EXPECT_EQ(node->counts.weak, 1);
    RefCounted::Deallocator stored;
    // The destructor has run, so a virtual call can no longer find the deallocator; its address
    // has to lie in the memory itself. Copying the bytes avoids using the node as a live object.
    std::memcpy(&stored, static_cast<void*>(node), sizeof stored);
    EXPECT_EQ(stored, &CountingDeallocate) << "the first word holds the deallocator, not the virtual table";

    int32_t weak = -1;
    // A true result only tells the caller that the memory may go; the caller then has to free it
    // through CallDeallocator.
    ASSERT_TRUE(RefCounted::ReleaseWeak(&node->counts, &weak));
    EXPECT_EQ(weak, 0);
    RefCounted::CallDeallocator(node);
    EXPECT_EQ(tally.freed, 1);
}

TEST_F(RefCountedTest, ReleaseWeakWhileStrongHeldDoesNotFree)
{
    // Strong 1, weak 2. The first call leaves weak at 1, the second at 0, and both return false
    // because strong is still 1.
    RefCounts counts = {1, 2};
    EXPECT_FALSE(RefCounted::ReleaseWeak(&counts));
    EXPECT_EQ(counts.weak, 1);
    // Weak reaches 0 but a strong holder is still there (an unbalanced caller).
    EXPECT_FALSE(RefCounted::ReleaseWeak(&counts));
    counts = {0, 1};
    EXPECT_TRUE(RefCounted::ReleaseWeak(&counts));
}

TEST_F(RefCountedTest, AssignFromOwnChildKeepsChildAlive)
{
    RefPtr<Node> p(new Node);
    Node* child = new Node;
    p->child = child;
    EXPECT_EQ(child->counts.strong, 1);

    // The source pointer lives inside the parent that this assignment destroys. The child must
    // gain its new reference first: its strong count goes 1, 2, and back to 1 when the parent
    // dies. Releasing the parent first would destroy the child too.
    p = p->child;
    EXPECT_EQ(tally.destroyed, 1) << "only the parent dies";
    ASSERT_EQ(p.Get(), child);
    EXPECT_EQ(child->counts.strong, 1);

    p = nullptr;
    EXPECT_EQ(tally.destroyed, 2);
    EXPECT_EQ(tally.freed, 2);
}

TEST_F(RefCountedTest, RefPtrCopyMoveAndSelfAssign)
{
    Node* node = new Node;
    RefPtr<Node> a(node);
    {
        RefPtr<Node> b(a);
        EXPECT_EQ(node->counts.strong, 2);
        b = a;
        b = node;
        EXPECT_EQ(node->counts.strong, 2) << "assigning the held pointer changes no count";
        RefPtr<Node> c(std::move(b));
        EXPECT_EQ(node->counts.strong, 2);
        EXPECT_FALSE(b);
        // Both pointers hold the same node, so one of the two references is given up and the count
        // drops from 2 to 1. With b and c empty, the end of the scope releases nothing.
        a = std::move(c);
        EXPECT_EQ(node->counts.strong, 1);
    }
    EXPECT_EQ(tally.destroyed, 0);
    RefPtr<Node> other(new Node);
    a = other;
    EXPECT_EQ(tally.destroyed, 1);
    EXPECT_EQ(other->counts.strong, 2);
}

TEST_F(RefCountedTest, ConcurrentReferencesDestroyExactlyOnce)
{
    Node* node = new Node;
    // This reference keeps the count at 1 or more while the threads run, so none of their 4 *
    // 20000 * 2 releases may destroy the node.
    node->AddRef();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([node] {
            for (int i = 0; i < 20000; i++) {
                RefPtr<Node> local(node);
                RefPtr<Node> copy(local);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(node->counts.strong, 1);
    EXPECT_EQ(tally.destroyed, 0);
    node->Release();
    EXPECT_EQ(tally.destroyed, 1);
    EXPECT_EQ(tally.freed, 1);
}

namespace {

struct Material : SharedRef<Material> {
    RefPtr<Node> texture;
    int* payloadAlive = nullptr;
    ~Material()
    {
        if (payloadAlive)
            *payloadAlive = 0;
    }
};

// Starts at -1, which neither payload state uses, so a deallocation that never ran cannot pass for
// one that saw a dead payload.
int materialPayloadAliveAtFree = -1;
int* materialPayloadFlag = nullptr;

struct PoolMaterial : SharedRef<PoolMaterial> {
    int* payloadAlive = nullptr;
    // Writes without a null check, so payloadAlive must be set before the last strong release.
    ~PoolMaterial() { *payloadAlive = 0; }
    static void Deallocate(void* block)
    {
        // Reads the flag through a global because the record's own fields are already destroyed
        // here.
        materialPayloadAliveAtFree = *materialPayloadFlag;
        RefCounted::HeapDeallocate(block);
    }
};

} // namespace

TEST_F(RefCountedTest, SharedRefDestroysPayloadBeforeFreeing)
{
    int alive = 1;
    materialPayloadFlag = &alive;
    PoolMaterial* record = new PoolMaterial;
    record->payloadAlive = &alive;
    EXPECT_EQ(record->counts.strong, 0);
    EXPECT_EQ(record->counts.weak, 1);
    {
        RefPtr<PoolMaterial> a(record);
        RefPtr<PoolMaterial> b(a);
        EXPECT_EQ(record->counts.strong, 2);
    }
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(materialPayloadAliveAtFree, 0) << "the record's own deallocation ran after its payload died";
}

TEST_F(RefCountedTest, SharedRefWeakHolderKeepsRecordMemory)
{
    int alive = 1;
    Material* record = new Material;
    record->payloadAlive = &alive;
    record->texture = new Node;
    record->AddRef();
    AtomicIncrement(&record->counts.weak);
    EXPECT_EQ(record->Release(), 0);
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(tally.destroyed, 1) << "payload members are destroyed with the record";
    EXPECT_EQ(record->counts.weak, 1);
    EXPECT_EQ(record->ReleaseWeak(), 0);
}
