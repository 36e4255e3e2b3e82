// Properties, events and lists, also from several threads.
#include "fbsdk/fbsdk.h"
#include "orhost/host_side.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <atomic>
#include <mutex>
#include <thread>

using namespace ORSDK2019;

namespace {

// OnEvent adds a "+" to the name when a sender was passed, so one log shows the order of calls and
// which firing made them. The event pointer is needed only by RemoveSelf.
struct Listener {
    std::vector<std::string>* log;
    std::string name;
    FBPropertyEvent* event = nullptr;
    void OnEvent(HISender sender, HKEvent) { log->push_back(name + (sender ? "+" : "")); }
    void RemoveSelf(HISender, HKEvent)
    {
        log->push_back(name);
        event->Remove(this, &Listener::RemoveSelf);
    }
};

// The hook reads the property it is attached to, so the new value must already be stored and
// readable when it runs. The three assignments pass a literal, a std::string and an FBString, and
// each must reach the hook.
TEST(Property, ChangeHookRunsAfterEverySetAndSeesTheNewValue)
{
    FBPropertyString text;
    std::vector<std::string> seen;
    orhost::HostSide::SetChangeHook(text, [&] { seen.push_back(text.Get().str()); });
    text = "Initialized";
    text = std::string("Started");
    text = FBString(" ");
    EXPECT_EQ(seen, (std::vector<std::string>{"Initialized", "Started", " "}));
    EXPECT_STREQ(static_cast<FBString>(text), " ");
}

TEST(Event, CallsHandlersInOrderOnceEachAndStopsAfterRemove)
{
    std::vector<std::string> log;
    FBPropertyEvent event;
    Listener a{&log, "a"}, b{&log, "b"};
    event.Add(&a, &Listener::OnEvent);
    event.Add(&b, &Listener::OnEvent);
    // The same object and method are already registered, so this adds nothing and does not move
    // "a" behind "b". One Remove is then enough to silence it.
    event.Add(&a, &Listener::OnEvent);
    EXPECT_EQ(event.GetCount(), 2);
    int sender = 0;
    orhost::HostSide::Fire(event, &sender);
    event.Remove(&a, &Listener::OnEvent);
    orhost::HostSide::Fire(event);
    EXPECT_EQ(log, (std::vector<std::string>{"a+", "b+", "b"}));
}

// "a" leaves from the front while the event is being fired. If the loop walked the changing list
// by index, "b" would slide into the place just visited and be skipped. The first firing must log
// "a" and "b", the second only "b".
TEST(Event, AHandlerMayRemoveItselfWhileTheEventFires)
{
    std::vector<std::string> log;
    FBPropertyEvent event;
    Listener a{&log, "a", &event}, b{&log, "b", &event};
    event.Add(&a, &Listener::RemoveSelf);
    event.Add(&b, &Listener::OnEvent);
    orhost::HostSide::Fire(event);
    orhost::HostSide::Fire(event);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "b"}));
}

// Once Remove returns, the caller may destroy the handler's object, so Remove has to wait for a
// call running on another thread. The handler is held inside by the release flag, and the finished
// flag is set as its last act.
TEST(Event, RemoveOnAnotherThreadWaitsForARunningHandler)
{
    FBPropertyEvent event;
    std::atomic<bool> inside{false}, release{false}, finished{false}, removed{false};
    struct Slow {
        std::atomic<bool>*inside, *release, *finished;
        void Run(HISender, HKEvent)
        {
            inside->store(true);
            while (!release->load()) std::this_thread::yield();
            finished->store(true);
        }
    } slow{&inside, &release, &finished};
    event.Add(&slow, &Slow::Run);

    std::thread firing([&] { orhost::HostSide::Fire(event); });
    while (!inside.load()) std::this_thread::yield();
    // Started only after the handler is known to be inside. An earlier Remove could take the
    // handler out before it was ever called, and finished would then still be false.
    std::thread remover([&] {
        event.Remove(&slow, &Slow::Run);
        // The flag is sampled directly after Remove returns, on the same thread, so it records
        // whether the handler was done at that moment.
        removed.store(finished.load());
    });
    // The remover may or may not have reached Remove by now. Both orders must give the same
    // result: it waits for the handler or finds it finished.
    release.store(true);
    firing.join();
    remover.join();
    EXPECT_TRUE(removed.load()) << "Remove returned before the running handler finished";
    EXPECT_EQ(event.GetCount(), 0);
}

// The two values differ in length and in every character, so a reader that caught a half-written
// string would get something equal to neither.
TEST(Property, ConcurrentWritersAndReadersSeeWholeValues)
{
    FBPropertyString text;
    // The reader may run before the writer's first assignment, so the starting value has to be one
    // of the two accepted ones.
    text = "aaaa";
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) text = (i % 2) ? "aaaa" : "bbbbbbbb";
        stop = true;
    });
    int torn = 0;
    while (!stop.load()) {
        const std::string value = text.Get().str();
        if (value != "aaaa" && value != "bbbbbbbb") ++torn;
    }
    writer.join();
    EXPECT_EQ(torn, 0);
}

// The lock of every property and list: threads that find it taken sleep and are each woken,
// and no increment made under it is lost (a waiter never woken hangs the test).
TEST(CompactMutex, ContendedLockersLoseNoUpdateAndAllFinish)
{
    orsdk::CompactMutex mutex;
    // A plain long on purpose: only the mutex keeps the increments apart, so a failure of mutual
    // exclusion can show as a total below 8 * 20000 = 160000.
    long counter = 0;  // guarded by mutex
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                std::lock_guard lock(mutex);
                ++counter;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(counter, long{kThreads} * kRounds);
}

// Add returns the item's index, whether it was just appended or was there before, and -1 when the
// item is not taken. Adding "a" again therefore returns 0 and leaves the count alone.
TEST(List, HoldsEachItemOnceNeverNullAndRemovesByIndexOrItem)
{
    FBComponent a, b, c;
    FBPropertyList<FBComponent> list;
    EXPECT_EQ(list.Add(&a), 0);
    EXPECT_EQ(list.Add(&b), 1);
    EXPECT_EQ(list.Add(&a), 0);
    EXPECT_EQ(list.Add(nullptr), -1);
    EXPECT_EQ(list.Add(&c), 2);
    EXPECT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list[1], &b);
    EXPECT_EQ(list[3], nullptr);
    EXPECT_EQ(list[-1], nullptr);

    // Later items move down by one, so "b" goes from index 1 to 0. An index out of range, as in
    // the RemoveAt(7) below, does nothing.
    list.RemoveAt(0);
    EXPECT_EQ(list.Find(&b), 0);
    EXPECT_EQ(list.Find(&a), -1);
    list.RemoveAt(7);
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_TRUE(list.Remove(&c));
    EXPECT_FALSE(list.Remove(&c));
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0);
}

// A long list (a group of many markers) answers as a short one: indices after removals in
// the middle and at the end, an item added twice, and the list shrinking short again.
TEST(List, LongListsKeepIndicesThroughRemovals)
{
    // The vector owns the components and the list only points to them. Being declared first, the
    // vector is destroyed last, so the items outlive the list.
    std::vector<std::unique_ptr<FBComponent>> items;
    FBPropertyList<FBComponent> list;
    for (int i = 0; i < 100; ++i) {
        items.push_back(std::make_unique<FBComponent>());
        ASSERT_EQ(list.Add(items.back().get()), i);
    }
    EXPECT_EQ(list.Add(items[40].get()), 40);
    // Items before the gap keep their index and those after it move down by one: 9 stays at 9, 11
    // goes to 10 and 98 to 97. With item 99 gone too, 98 items are left, so item 10 comes back at
    // index 98.
    list.RemoveAt(10);
    EXPECT_TRUE(list.Remove(items[99].get()));
    EXPECT_EQ(list.Find(items[10].get()), -1);
    EXPECT_EQ(list.Find(items[9].get()), 9);
    EXPECT_EQ(list.Find(items[11].get()), 10);
    EXPECT_EQ(list.Find(items[98].get()), 97);
    EXPECT_EQ(list.Add(items[10].get()), 98);
    EXPECT_EQ(list[98], items[10].get());
    while (list.GetCount() > 3) list.RemoveAt(0);
    // Removing from the front leaves the last three: items 97, 98 and 10, at indices 0, 1 and 2.
    // Item 5 went with the front, so adding it appends at 3.
    EXPECT_EQ(list.Find(items[97].get()), 0);
    EXPECT_EQ(list.Find(items[10].get()), 2);
    EXPECT_EQ(list.Find(items[5].get()), -1);
    EXPECT_EQ(list.Add(items[5].get()), 3);
}

TEST(List, HooksSeeAddsAndRemovalsAndMayRefuse)
{
    FBComponent a, b;
    FBPropertyList<FBComponent> list;
    std::vector<const FBComponent*> removed;
    // The first hook decides whether an item may enter, the second is told of each item that
    // leaves. A refusal gives -1, as for null, and "b" never appears among the removals because it
    // was never in the list.
    orhost::HostSide::SetHooks(
        list, [&](FBComponent* item) { return item != &b; }, [&](FBComponent* item) { removed.push_back(item); });
    EXPECT_EQ(list.Add(&b), -1);
    EXPECT_EQ(list.Add(&a), 0);
    list.RemoveAll();
    EXPECT_EQ(removed, (std::vector<const FBComponent*>{&a}));
}

}  // namespace
