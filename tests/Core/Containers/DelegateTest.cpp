/*
 * Checks how a Delegate binds, calls, copies and releases its target, and how the main-thread
 * hooks use it. The object and closure pointers tell its states apart: unbound has object pointing
 * at the delegate itself and a null closure, an object binding has closure pointing at the
 * delegate itself, and a lambda or function closure has both pointing at one shared, counted
 * wrapper. Because two of these states contain self-references, copies and array moves must
 * rewrite the pointers, which many tests here check. Live-instance counts, strong counts and pool
 * item counts show when a closure is freed.
 */
#include "Core/Containers/Delegate.h"

#include "Core/Containers/RingQueue.h"
#include "Core/Threads/MainThreadHooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Counts live instances, so captures and arguments show when they die.
struct Tracked {
    // Shared by the tests, so each test that counts instances first sets it to zero.
    static int live;
    int value;
    explicit Tracked(int v = 0) : value(v) { live++; }
    // Declaring a copy constructor suppresses the implicit move constructor, so moving a Tracked
    // also comes through here and is counted.
    Tracked(const Tracked& other) : value(other.value) { live++; }
    // Assignment creates no instance, so the count stays as it is.
    Tracked& operator=(const Tracked&) = default;
    ~Tracked() { live--; }
};
int Tracked::live = 0;

// A class-type result, for checking that the default target returns it with its fields zeroed.
struct Vec3 {
    float x, y, z;
};

// Offers a plain, a const and a virtual method, the three forms that the tests pass to BindMethod.
class Counter {
public:
    virtual ~Counter() = default;
    void Add(int n) { total += n; }
    int Get() const { return total; }
    virtual int Scale(int n) { return n * 2; }
    int total = 0;
};

class TripleCounter : public Counter {
public:
    int Scale(int n) override { return n * 3; }
};

// Takes the object as its first parameter, which is the form Bind expects of a free function.
int AddToCounter(Counter* counter, int n)
{
    counter->total += n;
    return counter->total;
}

int Twice(int n)
{
    return n * 2;
}

// Valid only for a closure made from a lambda or function pointer. In an object binding closure
// points at the delegate itself, which is no RefCounted, so the cast would read unrelated memory.
int StrongCount(const void* closure)
{
    return static_cast<const RefCounted*>(closure)->counts.strong;
}

} // namespace

TEST(Delegate, DefaultTargetsDoNothingAndReturnZero)
{
    Delegate<void()> nothing;
    nothing.Invoke();
    EXPECT_FALSE(Delegate<bool(int)>().Invoke(5));
    EXPECT_EQ(Delegate<int(int, int)>().Invoke(1, 2), 0);
    EXPECT_EQ(Delegate<double()>().Invoke(), 0.0);
    Vec3 v = Delegate<Vec3(float)>().Invoke(1.0f);
    EXPECT_EQ(v.x, 0.0f);
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_EQ(v.z, 0.0f);

    // An argument taken by value is released by the default target.
    Tracked::live = 0;
    // The temporary ends with this statement, so a count other than zero would mean the default
    // target kept or lost a copy.
    Delegate<void(Tracked)>().Invoke(Tracked(3));
    EXPECT_EQ(Tracked::live, 0);

    Delegate<int()> fresh;
    EXPECT_FALSE(fresh.IsBound());
    EXPECT_EQ(fresh.object, &fresh);
    EXPECT_EQ(fresh.closure, nullptr);
}

TEST(Delegate, BindsObjectsWithFunctionsAndMethods)
{
    Counter counter;
    Delegate<int(int)> function;
    function.Bind(&counter, &AddToCounter);
    EXPECT_EQ(function.Invoke(4), 4);
    // The call operator does the same as Invoke: the total goes from 4 to 9, and the Add below
    // brings it to 19.
    EXPECT_EQ(function(5), 9);
    EXPECT_EQ(function.closure, &function) << "an object binding owns nothing";

    Delegate<void(int)> add;
    add.BindMethod(&counter, &Counter::Add);
    add.Invoke(10);
    EXPECT_EQ(counter.total, 19);

    const Counter& constCounter = counter;
    Delegate<int()> get;
    get.BindMethod(&constCounter, &Counter::Get);
    EXPECT_EQ(get.Invoke(), 19);

    // Virtual methods dispatch on the bound object.
    TripleCounter triple;
    Counter* base = &triple;
    Delegate<int(int)> scale;
    // Bound through a base pointer, yet the override runs: 5 * 3 = 15. Rebinding to the plain
    // Counter then gives 5 * 2 = 10.
    scale.BindMethod(base, &Counter::Scale);
    EXPECT_EQ(scale.Invoke(5), 15);
    scale.BindMethod(&counter, &Counter::Scale);
    EXPECT_EQ(scale.Invoke(5), 10);

    // A null object gives the default state.
    scale.BindMethod(static_cast<Counter*>(nullptr), &Counter::Scale);
    EXPECT_EQ(scale.Invoke(5), 0);
    EXPECT_FALSE(scale.IsBound());
    function.Bind(static_cast<Counter*>(nullptr), &AddToCounter);
    EXPECT_EQ(function.Invoke(1), 0);
}

TEST(Delegate, CopiesKeepTheirOwnSelfReferences)
{
    Delegate<int()> source;
    // A memberwise copy would leave object pointing at source, and the copy would dangle once
    // source is gone.
    Delegate<int()> copy(source);
    EXPECT_EQ(copy.object, &copy) << "a copied default delegate refers to itself";
    EXPECT_EQ(copy.closure, nullptr);

    Counter counter;
    counter.total = 7;
    Delegate<int()> bound;
    bound.BindMethod(&counter, &Counter::Get);
    Delegate<int()> boundCopy;
    boundCopy = bound;
    // The object pointer is copied as it is, while the closure marker has to be redirected to the
    // copy.
    EXPECT_EQ(boundCopy.object, &counter);
    EXPECT_EQ(boundCopy.closure, &boundCopy);
    EXPECT_EQ(boundCopy.Invoke(), 7);

    // Self-assignment must neither clear the binding nor disturb the self-reference.
    boundCopy.Assign(boundCopy);
    EXPECT_EQ(boundCopy.closure, &boundCopy);
    EXPECT_EQ(boundCopy.Invoke(), 7);
}

TEST(Delegate, LambdaClosuresAreSharedAndFreedOnce)
{
    Tracked::live = 0;
    Tracked captured(20);
    auto lambda = [captured](int n) { return captured.value + n; };
    using Wrapper = LambdaWrapper<decltype(lambda)>;
    // The pool belongs to this lambda's wrapper type, so the item counts below are not affected by
    // other closures.
    Pool& pool = Wrapper::GetPool();
    EXPECT_STREQ(pool.GetName(), "LambdaWrapper");
    EXPECT_EQ(pool.GetItemsPerBlock(), 64);
    EXPECT_EQ(pool.GetAlignment(), 8u);
    EXPECT_EQ(pool.GetItemSize(), sizeof(Wrapper));
    uint64_t before = pool.GetItemCount();
    // Two instances are alive here: captured itself and the copy inside lambda.
    int liveBefore = Tracked::live;
    {
        auto first = Delegate<int(int)>::FromLambda(lambda);
        EXPECT_EQ(first.Invoke(1), 21);
        ASSERT_TRUE(first.IsBound());
        // The wrapper is both the object that gets called and the block whose references are
        // counted.
        EXPECT_EQ(first.object, first.closure);
        EXPECT_EQ(StrongCount(first.closure), 1);
        EXPECT_EQ(static_cast<RefCounted*>(first.closure)->counts.weak, 1);
        EXPECT_EQ(pool.GetItemCount(), before + 1);
        // The block found from the item's address leads back to the owning pool.
        EXPECT_EQ(Pool::FindBlock(first.closure)->owner, &pool);

        Delegate<int(int)> second = first;
        EXPECT_EQ(second.closure, first.closure);
        EXPECT_EQ(StrongCount(first.closure), 2);
        EXPECT_EQ(second.Invoke(2), 22);
        EXPECT_EQ(Tracked::live, liveBefore + 1) << "copies share one set of captures";
    }
    EXPECT_EQ(pool.GetItemCount(), before) << "the closure went back to its pool once";
    EXPECT_EQ(Tracked::live, liveBefore);
}

TEST(Delegate, FunctionPointerClosures)
{
    static_assert(sizeof(FuncWrapper<int(int)>) == 24, "a function wrapper is 24 bytes");
    Pool& pool = FuncWrapper<int(int)>::GetPool();
    EXPECT_STREQ(pool.GetName(), "FuncWrapper");
    EXPECT_EQ(pool.GetItemSize(), 24u);
    EXPECT_EQ(pool.GetItemsPerBlock(), 16);
    uint64_t before = pool.GetItemCount();
    {
        auto twice = Delegate<int(int)>::FromFunctionPointer(&Twice);
        EXPECT_EQ(twice.Invoke(21), 42);
        EXPECT_EQ(pool.GetItemCount(), before + 1);
        // Copying shares the wrapper, so the pool count stays at one item above the start.
        auto copy = twice;
        EXPECT_EQ(copy.Invoke(4), 8);
        EXPECT_EQ(pool.GetItemCount(), before + 1);
    }
    EXPECT_EQ(pool.GetItemCount(), before);
    // A null function pointer yields the unbound state rather than a wrapper around null.
    EXPECT_FALSE(Delegate<int(int)>::FromFunctionPointer(nullptr).IsBound());
}

TEST(Delegate, RebindingReleasesTheClosure)
{
    Tracked::live = 0;
    Counter counter;
    {
        Tracked captured(1);
        auto d = Delegate<void(int)>::FromLambda([captured](int) {});
        // One instance is the local, the other lives in the closure; the lambda temporary is
        // already gone.
        ASSERT_EQ(Tracked::live, 2);
        d.BindMethod(&counter, &Counter::Add);
        EXPECT_EQ(Tracked::live, 1) << "binding an object released the closure";
        d.Invoke(3);
        EXPECT_EQ(counter.total, 3);

        // The right-hand temporary dies at the end of the statement, leaving d as the closure's
        // sole holder.
        d = Delegate<void(int)>::FromLambda([captured](int) {});
        EXPECT_EQ(Tracked::live, 2);
        // The unary plus converts the lambda to a plain function pointer, which is what Bind
        // takes.
        d.Bind(static_cast<Counter*>(nullptr), +[](Counter*, int) {});
        EXPECT_EQ(Tracked::live, 1) << "a null object releases the closure too";
        EXPECT_FALSE(d.IsBound());

        d = Delegate<void(int)>::FromLambda([captured](int) {});
        // Dropping the reference alone would leave object pointing into the freed wrapper, so the
        // delegate must also return to the unbound state.
        d.ReleaseClosure();
        EXPECT_EQ(Tracked::live, 1);
        EXPECT_FALSE(d.IsBound()) << "a released delegate calls nothing freed";
        d.Invoke(1);
    }
    EXPECT_EQ(Tracked::live, 0);
}

TEST(Delegate, LambdaCapturingAnotherDelegate)
{
    using IntFn = Delegate<int(int)>;
    Counter counter;
    IntFn inner;
    inner.BindMethod(&counter, &Counter::Scale);
    IntFn lambdaInner = IntFn::FromLambda([](int n) { return n + 100; });
    IntFn defaultInner;

    IntFn outerObject = IntFn::FromLambda([inner](int n) { return inner.Invoke(n) + 1; });
    IntFn outerClosure = IntFn::FromLambda([lambdaInner](int n) { return lambdaInner(n) * 10; });
    IntFn outerDefault = IntFn::FromLambda([defaultInner](int n) { return defaultInner(n) - 1; });
    // Counter::Scale doubles 4 to 8 and the outer lambda adds 1. The next line gives (4 + 100) *
    // 10, and the default one 0 - 1.
    EXPECT_EQ(outerObject.Invoke(4), 9);
    EXPECT_EQ(outerClosure.Invoke(4), 1040);
    EXPECT_EQ(outerDefault.Invoke(4), -1) << "a captured default delegate still refers to itself";
    // The holders are lambdaInner and the copy captured by outerClosure; resetting the latter
    // destroys its captures and with them one reference.
    EXPECT_EQ(StrongCount(lambdaInner.closure), 2);
    outerClosure.Reset();
    EXPECT_EQ(StrongCount(lambdaInner.closure), 1);
}

// A delegate is assigned from a delegate that lives inside its own closure:
// the captured delegate must be read before the closure holding it is freed.
TEST(Delegate, AssignFromADelegateCapturedInItsOwnClosure)
{
    using Fn = Delegate<intptr_t(int)>;
    Tracked::live = 0;
    Fn outer;
    {
        Tracked payload(21);
        Fn inner = Fn::FromLambda([payload](int n) { return intptr_t(payload.value * n); });
        // Returns the address of the captured copy, which is why Fn returns intptr_t: the test
        // gets a pointer to a delegate living inside outer's closure.
        outer = Fn::FromLambda([inner](int) { return reinterpret_cast<intptr_t>(&inner); });
    }
    const Fn* captured = reinterpret_cast<const Fn*>(outer.Invoke(0));
    ASSERT_EQ(StrongCount(captured->closure), 1) << "only the captured copy holds the inner closure";
    // Saved now because captured points into memory that the assignment below frees.
    void* innerClosure = captured->closure;

    // Dropping outer's closure first would destroy *captured and the last reference to the inner
    // closure with it. The inner reference has to be taken before that.
    outer.Assign(*captured);
    EXPECT_EQ(outer.closure, innerClosure);
    EXPECT_EQ(StrongCount(outer.closure), 1);
    // The inner lambda now answers directly: 21 * 2.
    EXPECT_EQ(outer.Invoke(2), 42);
    outer.Reset();
    EXPECT_EQ(Tracked::live, 0);
}

TEST(Delegate, EqualityComparesTargetAndObject)
{
    Counter a, b;
    Delegate<void(int)> first, second;
    first.BindMethod(&a, &Counter::Add);
    second.BindMethod(&a, &Counter::Add);
    EXPECT_TRUE(first == second);
    second.BindMethod(&b, &Counter::Add);
    EXPECT_TRUE(first != second);

    Delegate<int(int)> scale, add;
    scale.BindMethod(&a, &Counter::Scale);
    add.Bind(&a, &AddToCounter);
    // Same object and signature, so only the target tells these two apart.
    EXPECT_TRUE(scale != add);

    auto lambda = Delegate<int(int)>::FromLambda([](int n) { return n; });
    auto sameClosure = lambda;
    // Identical source text still makes a separate closure, so it compares unequal to the first.
    auto otherClosure = Delegate<int(int)>::FromLambda([](int n) { return n; });
    EXPECT_TRUE(lambda == sameClosure);
    EXPECT_TRUE(lambda != otherClosure);
    // Each default delegate's object is its own address, so comparing the raw object pointers
    // would wrongly call these different.
    EXPECT_TRUE(Delegate<int(int)>() == Delegate<int(int)>());
}

TEST(Delegate, ArraysMoveDelegatesWithTheirClosures)
{
    Tracked::live = 0;
    {
        Array<Delegate<int()>> delegates;
        Counter counter;
        counter.total = 5;
        // The remainder of i picks the state: 0 stays unbound, 1 binds an object, 2 owns a lambda
        // closure. Growing to 50 elements relocates all three kinds.
        for (int i = 0; i < 50; i++) {
            Delegate<int()> d;
            if (i % 3 == 1)
                d.BindMethod(&counter, &Counter::Get);
            else if (i % 3 == 2)
                d = Delegate<int()>::FromLambda([t = Tracked(i)] { return t.value; });
            delegates.Add(d);
        }
        // Lambdas sit at 2, 5, ..., 47, which makes 16. Their locals are gone, so just the array's
        // closures hold a Tracked.
        EXPECT_EQ(Tracked::live, 16);
        for (int i = 0; i < 50; i++) {
            // Taken by reference, because a copy would have its own self-references and would
            // raise the strong count.
            const Delegate<int()>& d = delegates[i];
            int expected = i % 3 == 0 ? 0 : i % 3 == 1 ? 5 : i;
            EXPECT_EQ(d.Invoke(), expected) << i;
            if (i % 3 == 0) {
                EXPECT_EQ(d.object, &d) << "a moved default delegate refers to its new slot";
            } else if (i % 3 == 1) {
                EXPECT_EQ(d.closure, &d);
            } else {
                EXPECT_EQ(StrongCount(d.closure), 1) << "moving neither leaked nor dropped a reference";
            }
        }
        // Index 2 holds the first lambda, so its closure dies and the later elements shift down.
        delegates.RemoveAt(2);
        EXPECT_EQ(Tracked::live, 15);
    }
    EXPECT_EQ(Tracked::live, 0);
}

TEST(Delegate, CopiesLiveAndDieOnManyThreads)
{
    std::atomic<int> calls{0};
    auto shared = Delegate<void()>::FromLambda([&calls] { calls++; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        // Each thread captures shared by reference, so it has to outlive the joins below.
        threads.emplace_back([&shared] {
            for (int i = 0; i < 5000; i++) {
                // Every pass takes and drops one reference while other threads do the same. A lost
                // update would leave the final strong count off 1 or free the closure early.
                Delegate<void()> copy(shared);
                copy.Invoke();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(calls.load(), 20000);
    EXPECT_EQ(StrongCount(shared.closure), 1);
}

namespace {

// A minimal application side of the main-thread hooks.
struct MainQueue {
    RingQueue<MainThreadHooks::Task> pending;
    void Post(const MainThreadHooks::Task& task) { pending.Push(task); }
    void Drain()
    {
        RingQueue<MainThreadHooks::Task> running;
        // Taking the whole queue first means that tasks posted by a running task land in pending
        // and wait, so a task that reposts itself cannot keep one Drain going forever.
        running.Swap(pending);
        while (!running.IsEmpty()) {
            // The copy keeps the closure alive through the call, since Pop removes the queue's own
            // entry before the task runs.
            MainThreadHooks::Task task = running.Front();
            running.Pop();
            task.Invoke();
        }
    }
};

} // namespace

TEST(MainThreadHooks, UnboundHooksDoNothingBoundHooksQueue)
{
    int runs = 0;
    auto task = MainThreadHooks::Task::FromLambda([&runs] { runs++; });
    // The hooks start out as default delegates, so the task is dropped rather than queued.
    MainThreadHooks::Post.Invoke(task);
    MainThreadHooks::PostSecond.Invoke(task);
    MainThreadHooks::Drain.Invoke();
    MainThreadHooks::DrainSecond.Invoke();
    EXPECT_EQ(runs, 0);

    // A local bound to hooks that outlive it, which is why the test unbinds them before returning.
    MainQueue queue;
    MainThreadHooks::Post.BindMethod(&queue, &MainQueue::Post);
    MainThreadHooks::Drain.BindMethod(&queue, &MainQueue::Drain);
    std::vector<int> order;
    for (int i = 0; i < 5; i++)
        MainThreadHooks::Post.Invoke(MainThreadHooks::Task::FromLambda([&order, i] {
            order.push_back(i);
            if (i == 2)
                MainThreadHooks::Post.Invoke(MainThreadHooks::Task::FromLambda([&order] { order.push_back(99); }));
        }));
    MainThreadHooks::Drain.Invoke();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4})) << "a task posted while draining waits for the next drain";
    MainThreadHooks::Drain.Invoke();
    EXPECT_EQ(order.back(), 99);

    // After this Post no longer reaches the queue: the task never runs and pending stays empty.
    MainThreadHooks::UnbindPostHooks();
    MainThreadHooks::Post.Invoke(task);
    MainThreadHooks::Drain.Invoke();
    EXPECT_EQ(runs, 0);
    // Clears the remaining pointer to the local queue.
    MainThreadHooks::Drain.Reset();
    EXPECT_TRUE(queue.pending.IsEmpty());
}
