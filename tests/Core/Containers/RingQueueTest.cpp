/*
 * Tests RingQueue and Deque on small cases with exact slot layouts and on long random runs against
 * std::deque. Counted and the local Guard track constructions and destructions, which shows
 * whether growth, rotation and popping treat elements as objects rather than bytes. The two
 * containers keep different rules: a RingQueue slot inside the ring holds a constructed element
 * even when it is not queued, while a Deque constructs only the elements it counts.
 */
#include "Core/Containers/Delegate.h"
#include "Core/Containers/Deque.h"
#include "Core/Containers/RingQueue.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

// An element that is not plain data: counts constructions and destructions
// and carries a heap string, so a slot moved by a byte copy or destroyed
// twice shows up (and the sanitizer build sees the string's memory).
struct Counted {
    // Shared by all instances, so a test calls ResetCounts before it builds a container and
    // expects Live to be 0 after the container is gone.
    static int constructed;
    static int destroyed;
    std::string text;
    Counted() { constructed++; }
    explicit Counted(const std::string& t) : text(t) { constructed++; }
    Counted(const Counted& other) : text(other.text) { constructed++; }
    // Assignment changes no count, because it neither creates nor ends an object. The declared
    // copy constructor also suppresses implicit moves, so a moved Counted is copied and counted.
    Counted& operator=(const Counted& other) = default;
    ~Counted() { destroyed++; }
    static int Live() { return constructed - destroyed; }
    static void ResetCounts() { constructed = destroyed = 0; }
};
int Counted::constructed = 0;
int Counted::destroyed = 0;

std::string Name(int i)
{
    return "element number " + std::to_string(i) + " with a long enough text to live on the heap";
}

std::vector<int> Slots(const RingQueue<int>& queue)
{
    return std::vector<int>(queue.storage.begin(), queue.storage.end());
}

} // namespace

TEST(RingQueue, RotatesWhenFullAndKeepsOrder)
{
    RingQueue<int> queue;
    queue.Push('a');
    queue.Push('b');
    queue.Push('c');
    queue.Pop();
    queue.Pop();
    EXPECT_EQ(queue.Front(), 'c');
    EXPECT_EQ(queue.RingSize(), 3);
    // Two pops moved head to slot 2 without shrinking the ring, so the next two pushes wrap into
    // slots 0 and 1.
    EXPECT_EQ(queue.head, 2);

    queue.Push('d');
    queue.Push('e');
    EXPECT_EQ(Slots(queue), (std::vector<int>{'d', 'e', 'c'}));
    // The ring is full with head in the middle. Growing it in place would put the new slot between
    // e and c, so the elements are first rotated to c, d, e and f is appended.
    queue.Push('f');
    EXPECT_EQ(Slots(queue), (std::vector<int>{'c', 'd', 'e', 'f'}));
    EXPECT_EQ(queue.head, 0);
    // Tail is the index of the last element, not one past it.
    EXPECT_EQ(queue.tail, 3);

    std::string order;
    while (!queue.IsEmpty()) {
        order += char(queue.Front());
        queue.Pop();
    }
    EXPECT_EQ(order, "cdef");
}

TEST(RingQueue, GrowsByHalfOfTheCount)
{
    RingQueue<int> queue;
    std::vector<int> sizes;
    for (int i = 0; i < 20; i++) {
        queue.Push(i);
        if (sizes.empty() || sizes.back() != queue.RingSize())
            sizes.push_back(queue.RingSize());
    }
    // Each step adds half the count, rounded down but at least 1: 1 gives 2, 3 gives 4, 9 gives
    // 13, and 19 gives 28 on the twentieth push.
    EXPECT_EQ(sizes, (std::vector<int>{1, 2, 3, 4, 6, 9, 13, 19, 28}));
}

TEST(RingQueue, EmptiedQueueResetsButKeepsItsBuffer)
{
    RingQueue<int> queue;
    for (int i = 0; i < 6; i++)
        queue.Push(i);
    queue.Pop();
    // The ring has 6 slots and is full before the pop, so this push wraps into slot 0 and the
    // drain below has to cross the end of the ring.
    queue.Push(6);
    int capacity = queue.storage.Capacity();
    const int* buffer = queue.storage.Data();
    while (!queue.IsEmpty())
        queue.Pop();
    EXPECT_EQ(queue.RingSize(), 0);
    EXPECT_EQ(queue.head, 0);
    EXPECT_EQ(queue.tail, 0);
    EXPECT_EQ(queue.storage.Capacity(), capacity);
    queue.Push(7);
    EXPECT_EQ(queue.RingSize(), 1);
    EXPECT_EQ(queue.storage.Data(), buffer) << "the next push starts a new ring in the old buffer";
    EXPECT_EQ(queue.Front(), 7);
}

TEST(RingQueue, NonPlainElementsAreConstructedAndDestroyedInPairs)
{
    Counted::ResetCounts();
    {
        RingQueue<Counted> queue;
        std::deque<std::string> model;
        std::mt19937 random(5);
        for (int step = 0; step < 3000; step++) {
            // Pushes about two times in three, so the queue keeps growing, and always pushes when
            // empty, since there is no front to compare or pop.
            if (model.empty() || random() % 3 != 0) {
                queue.Push(Counted(Name(step)));
                model.push_back(Name(step));
            } else {
                ASSERT_EQ(queue.Front().text, model.front());
                // Saved because Pop moves head on. The slot is checked only while elements remain:
                // popping the last one resets the ring to size 0, and the slot no longer exists.
                int head = queue.head;
                queue.Pop();
                model.pop_front();
                if (!model.empty()) {
                    EXPECT_TRUE(queue.storage[head].text.empty()) << "a popped slot holds a default element";
                }
            }
            ASSERT_EQ(queue.Count(), int(model.size()));
            ASSERT_EQ(Counted::Live(), queue.RingSize()) << "every slot and nothing else is constructed";
        }
        // A value taken from the full queue itself survives the rotation.
        while (queue.Count() < queue.RingSize())
            queue.Push(Counted(Name(-1)));
        std::string front = queue.Front().text;
        // The argument refers to a slot in the buffer that this push rotates and grows, so the
        // value must be secured before the slots move.
        queue.Push(queue.Front());
        EXPECT_EQ(queue.storage[queue.tail].text, front);
    }
    EXPECT_EQ(Counted::Live(), 0);
}

TEST(RingQueue, PopReleasesADelegateClosureAtOnce)
{
    int alive = 0;
    // Counts live copies of itself, so alive equals the number of closures still held once the
    // temporaries of each push are gone.
    struct Guard {
        int* alive;
        explicit Guard(int* a) : alive(a) { ++*alive; }
        Guard(const Guard& other) : alive(other.alive) { ++*alive; }
        ~Guard() { --*alive; }
    };
    RingQueue<Delegate<int()>> queue;
    for (int i = 0; i < 10; i++)
        queue.Push(Delegate<int()>::FromLambda([g = Guard(&alive), i] { return i; }));
    EXPECT_EQ(alive, 10);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(queue.Front().Invoke(), i);
        queue.Pop();
    }
    EXPECT_EQ(alive, 6) << "popped closures are released at Pop time";
    // The ring has 13 slots with 6 in use. Seven pushes fill it, wrapping into slots 0 to 3; the
    // eighth rotates it and grows it to 19, which leaves 3 default slots at the end.
    for (int i = 10; i < 20; i++)
        queue.Push(Delegate<int()>::FromLambda([g = Guard(&alive), i] { return i; }));
    for (int i = 0; i < queue.RingSize(); i++) {
        const Delegate<int()>& slot = queue.storage[i];
        if (!slot.IsBound()) {
            // An unbound delegate points at itself, so moving one by a byte copy would leave it
            // pointing at its old slot.
            EXPECT_EQ(slot.object, &slot) << "rotated default slots refer to themselves";
        }
    }
    for (int i = 4; i < 20; i++) {
        EXPECT_EQ(queue.Front().Invoke(), i);
        queue.Pop();
    }
    EXPECT_EQ(alive, 0);
}

TEST(RingQueue, SwapHandsTheWholeQueueOver)
{
    RingQueue<int> pending, running;
    for (int i = 0; i < 5; i++)
        pending.Push(i);
    running.Swap(pending);
    EXPECT_TRUE(pending.IsEmpty());
    EXPECT_EQ(pending.RingSize(), 0);
    // Pushing to the emptied side while the other is drained shows that the two queues share no
    // storage after the swap.
    pending.Push(100);
    std::vector<int> order;
    while (!running.IsEmpty()) {
        order.push_back(running.Front());
        running.Pop();
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(pending.Front(), 100);
}

TEST(Deque, MatchesAStandardDequeAtBothEnds)
{
    Counted::ResetCounts();
    {
        Deque<Counted> deque;
        std::deque<std::string> model;
        std::mt19937 random(11);
        for (int step = 0; step < 4000; step++) {
            // An empty deque gets only the two push cases, because reading or popping an end needs
            // an element.
            switch (model.empty() ? random() % 2 : random() % 5) {
            case 0:
                deque.PushBack(Counted(Name(step)));
                model.push_back(Name(step));
                break;
            case 1:
                deque.PushFront(Counted(Name(step)));
                model.push_front(Name(step));
                break;
            case 2:
                ASSERT_EQ(deque.Front().text, model.front());
                deque.PopFront();
                model.pop_front();
                break;
            case 3:
                ASSERT_EQ(deque.Back().text, model.back());
                deque.PopBack();
                model.pop_back();
                break;
            default:
                if (!model.empty()) {
                    size_t k = random() % model.size();
                    ASSERT_EQ(deque[int32_t(k)].text, model[k]);
                }
            }
            ASSERT_EQ(deque.Count(), int32_t(model.size()));
            ASSERT_EQ(Counted::Live(), deque.Count()) << "only live slots hold elements";
        }
        for (int32_t i = 0; i < deque.Count(); i++)
            ASSERT_EQ(deque[i].text, model[size_t(i)]);
        // A value taken from the full deque itself survives growth.
        while (deque.Count() < deque.Capacity())
            deque.PushBack(Counted(Name(-2)));
        std::string front = deque.Front().text;
        deque.PushFront(deque.Back());
        // After the PushFront, index 1 is the former front, so the last element must now equal the
        // saved text.
        deque.PushBack(deque[1]);
        EXPECT_EQ(deque.Back().text, front);
    }
    EXPECT_EQ(Counted::Live(), 0);
}

TEST(Deque, GrowsByHalfAfterRotatingIntoOrder)
{
    Deque<int> deque;
    std::vector<int> capacities;
    for (int i = 0; i < 30; i++) {
        if (i % 2)
            deque.PushFront(-i);
        else
            deque.PushBack(i);
        if (capacities.empty() || capacities.back() != deque.Capacity())
            capacities.push_back(deque.Capacity());
    }
    // Same growth rule as the ring queue; the 29th push finds 28 slots full and adds 14.
    EXPECT_EQ(capacities, (std::vector<int>{1, 2, 3, 4, 6, 9, 13, 19, 28, 42}));
    std::vector<int> expected;
    // Odd steps went to the front, so the latest comes first: -29, -27 down to -1, then 0, 2 up to
    // 28.
    for (int i = 29; i > 0; i -= 2)
        expected.push_back(-i);
    for (int i = 0; i < 30; i += 2)
        expected.push_back(i);
    for (int32_t i = 0; i < deque.Count(); i++)
        EXPECT_EQ(deque[i], expected[size_t(i)]);
}
