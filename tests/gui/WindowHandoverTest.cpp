// The cross-thread edge of module windows, without a toolkit: the queue of
// changed ids (try-lock, fixed storage) and the module's hand-over of its
// window pointer while other threads queue updates. Run under
// ThreadSanitizer (label tsan) and AddressSanitizer.
#include "ModuleTestSupport.h"
#include "support/TestModules.h"

#include "core/CoreServices.h"
#include "core/Modlet.h"
#include "core/Parameter.h"
#include "gui/ParameterIdQueue.h"

#include <atomic>
#include <thread>

namespace taviro::test {
namespace {

TEST(ParameterIdQueue, KeepsEachIdOnceInOrderAndBuiltinsApart)
{
    ParameterIdQueue q;
    for (int i = 0; i < 1000; ++i)
        EXPECT_TRUE(q.push(7));
    for (int id : {3, -2, 900000, -5, 3, -2})
        EXPECT_TRUE(q.push(id));
    std::vector<int> builtins, ids;
    bool all = true;
    ASSERT_TRUE(q.take(builtins, ids, all));
    EXPECT_EQ(ids, (std::vector<int>{3, 7, 900000}));
    EXPECT_EQ(builtins, (std::vector<int>{-5, -2}));
    EXPECT_FALSE(all);
    EXPECT_FALSE(q.take(builtins, ids, all)) << "taking empties the queue";
    EXPECT_FALSE(q.push(-64)) << "built-in ids end at -63";
}

TEST(ParameterIdQueue, AFullTableAsksForEverythingAndClosingStopsIt)
{
    ParameterIdQueue q;
    for (int i = 0; i < static_cast<int>(ParameterIdQueue::capacity) * 2; ++i)
        q.push(i);
    std::vector<int> builtins, ids;
    bool all = false;
    ASSERT_TRUE(q.take(builtins, ids, all));
    EXPECT_TRUE(all);
    EXPECT_LT(ids.size(), ParameterIdQueue::capacity);
    q.close();
    EXPECT_FALSE(q.push(1));
    EXPECT_FALSE(q.take(builtins, ids, all));
}

TEST(ParameterIdQueue, PushersOnOtherThreadsNeverWaitForTheTaker)
{
    ParameterIdQueue q;
    std::atomic<bool> stop{false};
    std::atomic<long> accepted{0}, dropped{0};
    std::vector<std::thread> pushers;
    for (int t = 0; t < 3; ++t)
        pushers.emplace_back([&, t] {
            for (int i = 0; !stop.load(); ++i)
                (q.push((i + t * 100) % 300) ? accepted : dropped).fetch_add(1);
        });
    std::vector<int> builtins, ids, seen;
    bool all = false;
    // Take while the pushers run, until they got many ids through.
    while (accepted.load() < 5000)
        if (q.take(builtins, ids, all))
            seen.insert(seen.end(), ids.begin(), ids.end());
    stop = true;
    for (std::thread& t : pushers)
        t.join();
    while (q.take(builtins, ids, all))
        seen.insert(seen.end(), ids.begin(), ids.end());
    EXPECT_GT(accepted.load(), 0);
    for (int id : seen)
        EXPECT_TRUE(id >= 0 && id < 300);
}

// A window that only counts what reaches it.
class CountingWindow : public ModuleWindow {
public:
    explicit CountingWindow(std::atomic<int>& live) : live_(live) { live_.fetch_add(1); }
    ~CountingWindow() override
    {
        alive_ = false;
        live_.fetch_sub(1);
    }
    bool show(bool v) override
    {
        visible_ = v;
        return true;
    }
    bool isVisible() const override { return visible_; }
    void queueParameterUpdate(int) override
    {
        // A freed window would fail here under the sanitizers.
        EXPECT_TRUE(alive_);
        queued_.fetch_add(1, std::memory_order_relaxed);
    }
    void setTitle(const std::string&) override {}
    void refreshPresets() override {}
    bool handleUICommand(const std::string&, const std::string&) override { return false; }
    WindowGeometry getGeometry() const override { return {}; }
    void* getParentWindow() const override { return nullptr; }
    void onGuiIdle(double) override {}

private:
    std::atomic<int>& live_;
    bool visible_ = false;
    bool alive_ = true;
    std::atomic<int> queued_{0};
};

class CountingFactory : public ModuleWindowFactory {
public:
    ModuleWindow* createContainer(Modlet*, const WindowGeometry*, void*) override { return new CountingWindow(live); }
    void openMonitor(Modlet*) override {}
    std::atomic<int> live{0};
};

TEST(ModuleWindowHandover, ClosingWhileOtherThreadsQueueUpdatesNeverFreesAWindowInUse)
{
    CountingFactory factory;
    services::setModuleWindowFactory(&factory);
    Harness h;
    auto* m = h.add<PassThrough>();
    Parameter* p = m->getParameter(ModletParameterId::useFades);
    ASSERT_NE(p, nullptr);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        // What a module does on the audio thread: change a value, queue it.
        bool v = false;
        while (!stop.load(std::memory_order_relaxed)) {
            m->setParameter(p, v);
            v = !v;
        }
    });
    for (int round = 0; round < 300; ++round) {
        ASSERT_TRUE(m->openGUI(nullptr));
        m->closeGUI();
    }
    stop = true;
    audio.join();
    EXPECT_EQ(m->getGUI(), nullptr);
    EXPECT_EQ(factory.live.load(), 0);
    services::setModuleWindowFactory(nullptr);
}

TEST(ModuleWindowHandover, OpeningStartsTheWindowsOnFirstNeedOnly)
{
    static int starts = 0;
    static CountingFactory factory;
    starts = 0;
    services::setModuleWindowFactory(nullptr);
    services::setWindowStarter([] {
        ++starts;
        services::setModuleWindowFactory(&factory);
        return true;
    });
    Harness h;
    auto* a = h.add<PassThrough>();
    auto* b = h.add<PassThrough>();
    EXPECT_EQ(starts, 0) << "making modules starts no windows";
    ASSERT_TRUE(a->openGUI(nullptr));
    ASSERT_TRUE(b->openGUI(nullptr));
    EXPECT_EQ(starts, 1);
    a->closeGUI();
    b->closeGUI();
    services::setWindowStarter([] { return false; });
    services::setModuleWindowFactory(nullptr);
    Harness other;
    auto* c = other.add<PassThrough>();
    EXPECT_FALSE(c->openGUI(nullptr)) << "without windows a module keeps working with none";
    EXPECT_EQ(c->getGUI(), nullptr);
    services::setWindowStarter(nullptr);
}

}  // namespace
}  // namespace taviro::test
