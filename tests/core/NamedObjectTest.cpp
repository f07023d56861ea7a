/*
 * Checks how a rename reaches listeners: setName puts the new name in place, then the shared
 * broadcaster calls the listeners in the order they were added, and they write to one log. The
 * broadcaster outlives a single test, so the fixture takes its listeners off again, and the
 * shutdown test has to bring the service back.
 */
#include "core/NamedObject.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace taviro;

namespace {

struct Told {
    std::string who;
    NamedObject* object;
    // nameInside is read from the object during the call, apart from the newName argument, and so
    // shows whether the object was already renamed.
    std::string oldName, newName, nameInside;
};

class Listener : public NameChangeListener {
public:
    Listener(std::string who, std::vector<Told>* log) : who_(std::move(who)), log_(log) {}
    void nameChanged(NamedObject* object, const std::string& oldName, const std::string& newName) override
    {
        log_->push_back({who_, object, oldName, newName, object->getName()});
        // Runs after the entry is logged, so a listener that removes itself here has still
        // recorded its call.
        if (onTold)
            onTold();
    }
    std::function<void()> onTold;

private:
    std::string who_;
    std::vector<Told>* log_;
};

class NamedObjectTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The instance can be null after a shutdown, and then there is nothing to take off.
        if (NameChangeBroadcaster* b = NameChangeBroadcaster::peekInstance()) {
            b->removeListener(&a);
            // One removal takes off one registration, and a test may have added this listener
            // twice.
            b->removeListener(&a);
            b->removeListener(&b_);
        }
    }
    // Declared before the listeners, which keep its address.
    std::vector<Told> log;
    Listener a{"a", &log};
    Listener b_{"b", &log};
};

}  // namespace

TEST_F(NamedObjectTest, RenameTellsEachListenerOnceInOrderWithTheNewNameInPlace)
{
    NamedObject object;
    NameChangeBroadcaster::add(&a);
    NameChangeBroadcaster::add(&b_);
    object.setName("A");
    log.clear();

    object.setName("B");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].who, "a");
    EXPECT_EQ(log[1].who, "b");
    for (const Told& t : log) {
        EXPECT_EQ(t.object, &object);
        EXPECT_EQ(t.oldName, "A");
        EXPECT_EQ(t.newName, "B");
        EXPECT_EQ(t.nameInside, "B");
    }

    log.clear();
    object.setName("B");
    EXPECT_TRUE(log.empty());
}

TEST_F(NamedObjectTest, DuplicateRegistrationsAreToldTwiceAndRemovedOneAtATime)
{
    NamedObject object;
    NameChangeBroadcaster* broadcaster = NameChangeBroadcaster::getInstance();
    ASSERT_NE(broadcaster, nullptr);
    broadcaster->addListener(&a);
    broadcaster->addListener(&a);
    broadcaster->addListener(nullptr);
    object.setName("x");
    EXPECT_EQ(log.size(), 2u);

    broadcaster->removeListener(&a);
    broadcaster->removeListener(&b_);  // never added: nothing changes
    log.clear();
    object.setName("y");
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(NamedObjectTest, AListenerThatLeavesWhileToldDoesNotCostAnotherItsCall)
{
    NamedObject object;
    NameChangeBroadcaster::add(&a);
    NameChangeBroadcaster::add(&b_);
    // The list changes while it is being walked; b must still get its turn.
    a.onTold = [this] { NameChangeBroadcaster::remove(&a); };
    object.setName("renamed");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].who, "b");

    // A listener removed by an earlier one during the same rename is skipped.
    log.clear();
    a.onTold = [this] { NameChangeBroadcaster::remove(&b_); };
    NameChangeBroadcaster::add(&a);
    // After the first rename b was alone in the list, so adding a put it last. Taking b out and
    // adding it again gives the order a, b, so a removes b before its turn.
    NameChangeBroadcaster::remove(&b_);
    NameChangeBroadcaster::add(&b_);
    object.setName("again");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].who, "a");
}

TEST_F(NamedObjectTest, AfterShutdownRenamesTellNobody)
{
    NamedObject object;
    NameChangeBroadcaster::add(&a);
    // After this, getInstance returns null and does not create a new broadcaster.
    NameChangeBroadcaster::destroyInstance();
    EXPECT_EQ(NameChangeBroadcaster::getInstance(), nullptr);

    object.setName("late");
    EXPECT_EQ(object.getName(), "late");
    EXPECT_TRUE(log.empty());
    NameChangeBroadcaster::add(&a);  // does nothing
    NameChangeBroadcaster::remove(&a);
    EXPECT_EQ(NameChangeBroadcaster::peekInstance(), nullptr);

    // A new application start-up brings the service back.
    singletons::rearmAll();
    EXPECT_NE(NameChangeBroadcaster::getInstance(), nullptr);
}
