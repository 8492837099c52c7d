/*
 * Exercises the locks from several threads and checks who gets in, who waits and what state is
 * left behind. The blocking tests share one pattern: the main thread holds the lock, a second
 * thread tries to enter and sets an atomic flag once inside, and the flag must stay clear until
 * the release. Many checks also read the lock's own word, where 0 means free. The stress tests
 * then let four threads change plain counters under a lock and compare the totals. Mutexes set up
 * with Init or InitRecursive are ended with Destroy, after all threads using them have been
 * joined.
 */
#include "Core/Locks/LightMutex.h"
#include "Core/Locks/Mutex.h"
#include "Core/Locks/OwnerSpinLock.h"
#include "Core/Locks/ReadWriteMutex.h"
#include "Core/Locks/SpinLock.h"
#include "Core/Threads/GlobalMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace {

// The word is a plain integer that other threads may be changing, so it is read through
// atomic_ref; an ordinary read would be a data race.
uint32_t LoadWord(uint32_t& word)
{
    return std::atomic_ref<uint32_t>(word).load();
}

// Gives a thread that should stay blocked plenty of chances to get through
// wrongly before the test looks; a correct lock keeps it out however long
// this takes.
void LetOthersRun()
{
    for (int i = 0; i < 2000; ++i)
        std::this_thread::yield();
}

// Has no timeout: if the other thread never sets the flag, the test hangs. Once this returns,
// whatever that thread wrote before setting the flag is visible here.
void WaitFor(const std::atomic<bool>& flag)
{
    while (!flag.load())
        std::this_thread::yield();
}

// Watches the lock's word itself, for states a blocked thread cannot announce with a flag, such as
// a writer having registered as waiting.
void WaitForWord(uint32_t& word, uint32_t value)
{
    while (LoadWord(word) != value)
        std::this_thread::yield();
}

// Runs body(threadIndex) on several threads at once.
void RunOnThreads(int threadCount, const std::function<void(int)>& body)
{
    // All threads must be joined before the vector goes away, since destroying a joinable
    // std::thread ends the program. The join also lets callers read plain results afterwards.
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i)
        threads.emplace_back(body, i);
    for (std::thread& t : threads)
        t.join();
}

// Tells whether the mutex is free for others. The question has to come from a new thread because
// the owner may lock again and would get true. A successful try is undone at once, so the probe
// leaves the mutex as it was.
bool TryLockFromOtherThread(Mutex* mutex)
{
    bool taken = false;
    std::thread([&] {
        taken = mutex->TryLock();
        if (taken)
            mutex->Unlock();
    }).join();
    return taken;
}

} // namespace

TEST(Mutex, DisabledMutexIsHeldByTwoThreadsAtOnce)
{
    Mutex mutex;
    mutex.Init(false);
    // This success is never paired with an Unlock: a disabled mutex records no owner, so nothing
    // has to be given back.
    EXPECT_TRUE(mutex.TryLock());

    std::atomic<bool> firstInside{false};
    std::atomic<bool> secondDone{false};
    // The first thread stays inside both guards until the second has finished. If the disabled
    // mutex excluded anyone, the second could not finish and both would wait forever.
    std::thread first([&] {
        MutexLock guard(&mutex);
        MutexLockProfile profiled(&mutex);
        firstInside = true;
        WaitFor(secondDone);
    });
    WaitFor(firstInside);
    std::thread second([&] {
        MutexLock guard(&mutex);
        mutex.Lock();
        EXPECT_TRUE(mutex.TryLock());
        mutex.Unlock();
        secondDone = true;
    });
    second.join();
    first.join();
    mutex.Destroy();
}

TEST(Mutex, TryLockFailsWhileAnotherThreadHoldsIt)
{
    // Both ways of setting up the mutex must keep other threads out.
    for (bool recursive : {false, true}) {
        Mutex mutex;
        if (recursive)
            mutex.InitRecursive(true);
        else
            mutex.Init(true);
        mutex.Lock();
        EXPECT_FALSE(TryLockFromOtherThread(&mutex)) << recursive;
        mutex.Unlock();
        EXPECT_TRUE(TryLockFromOtherThread(&mutex)) << recursive;
        mutex.Destroy();
    }
}

TEST(Mutex, OwnerMayReenter)
{
    Mutex mutex;
    mutex.Init(true);
    {
        // With the TryLock below, this thread holds the mutex three times. The single Unlock takes
        // back the TryLock, two holds remain and others stay out until both guards have ended.
        MutexLock outer(&mutex);
        MutexLock inner(&mutex);
        EXPECT_TRUE(mutex.TryLock());
        mutex.Unlock();
        EXPECT_FALSE(TryLockFromOtherThread(&mutex));
    }
    EXPECT_TRUE(TryLockFromOtherThread(&mutex));
    mutex.Destroy();
}

TEST(Mutex, GuardsHoldUntilScopeEnds)
{
    Mutex mutex;
    mutex.Init(true);
    {
        MutexLock guard(&mutex);
        EXPECT_FALSE(TryLockFromOtherThread(&mutex));
    }
    EXPECT_TRUE(TryLockFromOtherThread(&mutex));
    {
        MutexLockProfile guard(&mutex);
        EXPECT_FALSE(TryLockFromOtherThread(&mutex));
    }
    EXPECT_TRUE(TryLockFromOtherThread(&mutex));
    mutex.Destroy();
}

TEST(Mutex, SkippingGuardsNeitherLockNorUnlock)
{
    Mutex mutex;
    mutex.Init(true);
    {
        // With true as second argument a guard does nothing, so the other thread can take the
        // mutex while both guards are alive.
        MutexLock guard(&mutex, true);
        MutexLockProfile profiled(&mutex, true);
        EXPECT_TRUE(TryLockFromOtherThread(&mutex));
    }
    // Held by this thread once: a skipping guard that unlocked on its way out
    // would free it for the other thread.
    mutex.Lock();
    {
        MutexLock guard(&mutex, true);
        MutexLockProfile profiled(&mutex, true);
    }
    EXPECT_FALSE(TryLockFromOtherThread(&mutex));
    mutex.Unlock();
    mutex.Destroy();
}

TEST(GlobalMutex, CreateAndDestroy)
{
    // Starts from a known state, whether or not a global mutex already exists. Destroy without one
    // must do nothing, as the last call of the test checks again.
    GlobalMutex::Destroy();
    EXPECT_EQ(GlobalMutex::Get(), nullptr);
    GlobalMutex::Create();
    Mutex* mutex = GlobalMutex::Get();
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(mutex->enabled, 1);
    // A second Create keeps the existing mutex; replacing it would leave pointers like the one
    // held here dangling.
    GlobalMutex::Create();
    EXPECT_EQ(GlobalMutex::Get(), mutex);
    {
        MutexLock guard(GlobalMutex::Get());
        EXPECT_FALSE(TryLockFromOtherThread(mutex));
    }
    EXPECT_TRUE(TryLockFromOtherThread(mutex));
    GlobalMutex::Destroy();
    EXPECT_EQ(GlobalMutex::Get(), nullptr);
    GlobalMutex::Destroy();
}

TEST(SpinLock, TryLockOnHeldLockFails)
{
    SpinLock lock;
    lock.Init();
    EXPECT_TRUE(lock.TryLock());
    EXPECT_EQ(LoadWord(lock.word), 1u);
    // Unlike Mutex, the spin lock knows no owner, so even the thread that holds it is refused.
    EXPECT_FALSE(lock.TryLock());
    // Starts as true so that the false checked below must have come from the refused TryLock.
    bool otherTook = true;
    std::thread([&] { otherTook = lock.TryLock(); }).join();
    EXPECT_FALSE(otherTook);
    EXPECT_EQ(LoadWord(lock.word), 1u);
    lock.Unlock();
    EXPECT_EQ(LoadWord(lock.word), 0u);
    EXPECT_TRUE(lock.TryLock());
    lock.Unlock();
}

TEST(SpinLock, GuardHoldsUntilScopeEnds)
{
    SpinLock lock;
    lock.Init();
    {
        SpinLockGuard guard(&lock);
        EXPECT_EQ(LoadWord(lock.word), 1u);
    }
    EXPECT_EQ(LoadWord(lock.word), 0u);
}

TEST(SpinLock, SkippingGuardNeitherLocksNorUnlocks)
{
    SpinLock lock;
    lock.Init();
    {
        SpinLockGuard guard(&lock, true);
        EXPECT_EQ(LoadWord(lock.word), 0u);
    }
    // Held by hand: a skipping guard that unlocked at the end of its scope would bring the word
    // back to 0.
    lock.Lock();
    {
        SpinLockGuard guard(&lock, true);
    }
    EXPECT_EQ(LoadWord(lock.word), 1u);
    lock.Unlock();
}

TEST(SpinLock, LockWaitsForHolder)
{
    SpinLock lock;
    lock.Init();
    lock.Lock();
    // Set inside the guard, so it turns true just when the waiter has the lock.
    std::atomic<bool> entered{false};
    std::thread waiter([&] {
        SpinLockGuard guard(&lock);
        entered = true;
    });
    LetOthersRun();
    EXPECT_FALSE(entered.load());
    lock.Unlock();
    waiter.join();
    EXPECT_TRUE(entered.load());
    EXPECT_EQ(LoadWord(lock.word), 0u);
}

TEST(ByteSpinLock, LockWaitsForHolder)
{
    // The lock takes a single byte between two marked neighbours. An atomic operation wider than
    // the lock would disturb one of them, which the checks at the end would show.
    struct {
        uint8_t before = 0xAA;
        ByteSpinLock lock;
        uint8_t after = 0x55;
    } s;
    s.lock.Init();
    s.lock.Lock();
    EXPECT_EQ(std::atomic_ref<uint8_t>(s.lock.word).load(), 1);
    std::atomic<bool> entered{false};
    std::thread waiter([&] {
        s.lock.Lock();
        entered = true;
        s.lock.Unlock();
    });
    LetOthersRun();
    EXPECT_FALSE(entered.load());
    s.lock.Unlock();
    waiter.join();
    EXPECT_TRUE(entered.load());
    EXPECT_EQ(std::atomic_ref<uint8_t>(s.lock.word).load(), 0);
    EXPECT_EQ(s.before, 0xAA);
    EXPECT_EQ(s.after, 0x55);
}

TEST(ReadWriteMutex, ReadersShareTheLock)
{
    ReadWriteMutex mutex;
    mutex.Init();
    {
        // Each reader adds one to the word, even two from the same thread: two guards here and one
        // in the other thread make 3, and 2 remain once that thread is done.
        ReadMutexLock first(&mutex);
        ReadMutexLockProfile second(&mutex);
        std::thread([&] { ReadMutexLock third(&mutex); EXPECT_EQ(LoadWord(mutex.word), 3u); }).join();
        EXPECT_EQ(LoadWord(mutex.word), 2u);
    }
    EXPECT_EQ(LoadWord(mutex.word), 0u);
    {
        WriteMutexLock writer(&mutex);
        EXPECT_EQ(LoadWord(mutex.word), ReadWriteMutex::kWriterHolds);
    }
    {
        WriteMutexLockProfile writer(&mutex);
        EXPECT_EQ(LoadWord(mutex.word), ReadWriteMutex::kWriterHolds);
    }
    EXPECT_EQ(LoadWord(mutex.word), 0u);
}

TEST(ReadWriteMutex, WriterWaitsUntilBothReadersLeave)
{
    ReadWriteMutex mutex;
    mutex.Init();
    mutex.ReadLock();
    mutex.ReadLock();
    std::atomic<bool> writing{false};
    std::thread writer([&] {
        WriteMutexLockProfile guard(&mutex);
        writing = true;
    });
    // The writer must have set its waiting bit before the test goes on; otherwise the flag could
    // be clear simply because the thread had not started yet.
    WaitForWord(mutex.word, ReadWriteMutex::kWriterWaiting | 2);
    LetOthersRun();
    EXPECT_FALSE(writing.load());
    // One of the two readers leaves. The count drops from 2 to 1 with the waiting bit kept, and
    // the writer must still stay out.
    mutex.ReadUnlock();
    LetOthersRun();
    EXPECT_FALSE(writing.load());
    EXPECT_EQ(LoadWord(mutex.word), ReadWriteMutex::kWriterWaiting | 1);
    mutex.ReadUnlock();
    writer.join();
    EXPECT_TRUE(writing.load());
    EXPECT_EQ(LoadWord(mutex.word), 0u);
}

TEST(ReadWriteMutex, ReaderArrivingBehindWaitingWriterWaitsForIt)
{
    ReadWriteMutex mutex;
    mutex.Init();
    // Each thread that gets in takes the next number, so writerTurn and readerTurn record the
    // order of entry, with 0 meaning not yet inside.
    std::atomic<int> order{0};
    std::atomic<int> writerTurn{0};
    std::atomic<int> readerTurn{0};
    std::atomic<bool> releaseWriter{false};

    mutex.ReadLock();
    std::thread writer([&] {
        WriteMutexLock guard(&mutex);
        writerTurn = ++order;
        WaitFor(releaseWriter);
    });
    // The reader may start only after the writer is registered. Any earlier and it could rightly
    // join the first reader, and the order would prove nothing.
    WaitForWord(mutex.word, ReadWriteMutex::kWriterWaiting | 1);
    std::thread reader([&] {
        ReadMutexLockProfile guard(&mutex);
        readerTurn = ++order;
    });
    LetOthersRun();
    // The reader already inside is not turned out, the new one stays out.
    EXPECT_EQ(readerTurn.load(), 0);
    // The count is still 1, so the reader kept outside has not been added to it.
    EXPECT_EQ(LoadWord(mutex.word), ReadWriteMutex::kWriterWaiting | 1);

    mutex.ReadUnlock();
    // With the last reader gone the writer gets in first, and it holds the lock until
    // releaseWriter is set, so the reader can be checked once more.
    while (writerTurn.load() == 0)
        std::this_thread::yield();
    LetOthersRun();
    EXPECT_EQ(readerTurn.load(), 0);
    releaseWriter = true;
    writer.join();
    reader.join();
    EXPECT_EQ(writerTurn.load(), 1);
    EXPECT_EQ(readerTurn.load(), 2);
    EXPECT_EQ(LoadWord(mutex.word), 0u);
}

TEST(ReadWriteMutex, SecondWriterWaitsForFirst)
{
    ReadWriteMutex mutex;
    mutex.Init();
    mutex.WriteLock();
    std::atomic<bool> writing{false};
    std::thread writer([&] {
        mutex.WriteLock();
        writing = true;
        mutex.WriteUnlock();
    });
    // Both bits together show that one writer holds the lock while another is registered as
    // waiting.
    WaitForWord(mutex.word, ReadWriteMutex::kWriterHolds | ReadWriteMutex::kWriterWaiting);
    LetOthersRun();
    EXPECT_FALSE(writing.load());
    // Releasing keeps the waiting writer's bit, so readers still stay out.
    mutex.WriteUnlock();
    writer.join();
    EXPECT_TRUE(writing.load());
    EXPECT_EQ(LoadWord(mutex.word), 0u);
}

TEST(ReadWriteMutex, ReaderCountSaturates)
{
    ReadWriteMutex mutex;
    // Writes the full count straight into the word, as if that many readers were inside, which
    // spares the test from taking that many locks.
    mutex.word = ReadWriteMutex::kReaderMask;
    std::atomic<bool> reading{false};
    std::thread reader([&] {
        mutex.ReadLock();
        reading = true;
    });
    LetOthersRun();
    // One more reader would carry into the writer-waiting bit.
    EXPECT_FALSE(reading.load());
    EXPECT_EQ(LoadWord(mutex.word), ReadWriteMutex::kReaderMask);
    // One pretended reader leaves, which makes room for the waiting one. It enters and does not
    // unlock, so the count ends at the full mask again.
    mutex.ReadUnlock();
    reader.join();
    EXPECT_TRUE(reading.load());
    EXPECT_EQ(LoadWord(mutex.word), ReadWriteMutex::kReaderMask);
}

// Each lock guards two plain counters that every holder moves together; a
// lock that lets two holders in at once loses increments or shows a reader a
// torn pair.
namespace {

constexpr int kStressThreads = 4;
constexpr int kStressRounds = 100000;

struct GuardedPair {
    int64_t a = 0;
    int64_t b = 0;

    // Reads a once and writes both fields from that value, so outside a Bump a equals b. If two
    // threads both read a as 5, both write 6 and one increment is lost, which the final total
    // reveals.
    void Bump()
    {
        int64_t next = a + 1;
        a = next;
        b = next;
    }
};

// Runs lockedBump from four threads, 100000 times each, on a fresh pair, so both fields must end
// at 400000. The callable must take and release the lock itself; the name tells in a failure
// message which lock it was.
template <typename Body>
void ExpectNoLostUpdates(const char* name, Body lockedBump)
{
    GuardedPair pair;
    RunOnThreads(kStressThreads, [&](int) {
        for (int i = 0; i < kStressRounds; ++i)
            lockedBump(pair);
    });
    EXPECT_EQ(pair.a, int64_t(kStressThreads) * kStressRounds) << name;
    EXPECT_EQ(pair.b, pair.a) << name;
}

} // namespace

TEST(Locks, StressedCountersLoseNoUpdates)
{
    Mutex mutex;
    mutex.Init(true);
    ExpectNoLostUpdates("MutexLock", [&](GuardedPair& p) { MutexLock guard(&mutex); p.Bump(); });
    ExpectNoLostUpdates("MutexLockProfile", [&](GuardedPair& p) { MutexLockProfile guard(&mutex); p.Bump(); });
    mutex.Destroy();

    SpinLock spin;
    spin.Init();
    ExpectNoLostUpdates("SpinLockGuard", [&](GuardedPair& p) { SpinLockGuard guard(&spin); p.Bump(); });
    ExpectNoLostUpdates("SpinLock::TryLock", [&](GuardedPair& p) {
        // Retrying until it succeeds makes threads collide often. A failed try must leave the
        // holder's lock alone, and a successful one must protect the counters just as Lock does.
        while (!spin.TryLock()) {
        }
        p.Bump();
        spin.Unlock();
    });

    ByteSpinLock byteLock;
    byteLock.Init();
    ExpectNoLostUpdates("ByteSpinLock", [&](GuardedPair& p) { byteLock.Lock(); p.Bump(); byteLock.Unlock(); });

    ReadWriteMutex rw;
    rw.Init();
    ExpectNoLostUpdates("WriteMutexLock", [&](GuardedPair& p) { WriteMutexLock guard(&rw); p.Bump(); });
    ExpectNoLostUpdates("WriteMutexLockProfile", [&](GuardedPair& p) { WriteMutexLockProfile guard(&rw); p.Bump(); });
    // A waiting bit or count left over after the last writer would show up here.
    EXPECT_EQ(LoadWord(rw.word), 0u);
}

TEST(Locks, LightAndOwnerLocksLoseNoUpdates)
{
    // LightMutex and OwnerSpinLock are used without an Init call, and their word is itself atomic,
    // so it is loaded directly.
    LightMutex light;
    ExpectNoLostUpdates("LightMutexLock", [&](GuardedPair& p) { LightMutexLock guard(&light); p.Bump(); });
    ExpectNoLostUpdates("LightMutex::TryLock", [&](GuardedPair& p) {
        while (!light.TryLock()) {
        }
        p.Bump();
        light.Unlock();
    });
    EXPECT_EQ(light.word.load(), 0u);
    OwnerSpinLock owner;
    ExpectNoLostUpdates("OwnerSpinLock", [&](GuardedPair& p) { owner.Lock(); p.Bump(); owner.Unlock(); });
    EXPECT_EQ(owner.word.load(), 0u);
}

// A waiter that outlasts its spin sleeps in the kernel (the word reads 2)
// and the holder's unlock wakes it.
TEST(LightMutex, SleepingWaiterIsWokenByUnlock)
{
    LightMutex mutex;
    mutex.Lock();
    EXPECT_FALSE(mutex.TryLock());
    std::atomic<bool> entered{false};
    std::thread waiter([&] {
        LightMutexLock guard(&mutex);
        entered = true;
    });
    // Waits for the sleeping state so that the unlock below has to wake someone. Without this the
    // waiter might still be spinning and would get in even if the wake-up were missing.
    while (mutex.word.load() != 2)
        std::this_thread::yield();
    LetOthersRun();
    EXPECT_FALSE(entered.load());
    mutex.Unlock();
    waiter.join();
    EXPECT_TRUE(entered.load());
    EXPECT_EQ(mutex.word.load(), 0u);
}

TEST(ReadWriteMutex, ReadersNeverSeeHalfWrittenPairs)
{
    ReadWriteMutex rw;
    rw.Init();
    GuardedPair pair;
    std::atomic<int> tornReads{0};
    std::atomic<int64_t> reads{0};
    RunOnThreads(kStressThreads, [&](int index) {
        for (int i = 0; i < kStressRounds / 4; ++i) {
            // Threads 0 and 2 write, 1 and 3 read. With 25000 rounds each, that makes 50000 bumps
            // and 50000 reads.
            if (index % 2 == 0) {
                WriteMutexLock guard(&rw);
                pair.Bump();
            } else {
                ReadMutexLock guard(&rw);
                // The fields are plain, so the read lock alone keeps a writer from being between
                // its two stores here. Both tallies are atomic because the two readers may be
                // inside together.
                if (pair.a != pair.b)
                    ++tornReads;
                ++reads;
            }
        }
    });
    EXPECT_EQ(tornReads.load(), 0);
    EXPECT_EQ(reads.load(), int64_t(kStressThreads / 2) * (kStressRounds / 4));
    EXPECT_EQ(pair.a, int64_t(kStressThreads / 2) * (kStressRounds / 4));
    EXPECT_EQ(LoadWord(rw.word), 0u);
}
