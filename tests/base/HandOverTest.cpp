#include "base/HandOver.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

using namespace taviro;

namespace {

// A table that counts how many copies of it were ever made.
struct Counted {
    static inline int made = 0;
    Counted() { ++made; }
    Counted(const Counted& o) : values(o.values) { ++made; }
    Counted& operator=(const Counted&) = default;
    std::vector<int> values = std::vector<int>(8, 0);
};

}  // namespace

TEST(HandOver, TheReaderKeepsItsTableUntilItTakesTheNextFinishedOne)
{
    HandOver<std::vector<int>> h;
    EXPECT_EQ(h.acquire(), nullptr) << "nothing before the first publish";
    h.draft().assign(4, 1);
    EXPECT_EQ(h.acquire(), nullptr) << "an open draft is not handed over";
    h.publish();
    const std::vector<int>* first = h.acquire();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(*first, std::vector<int>(4, 1));

    std::vector<int>& d = h.draft();
    EXPECT_EQ(d, *first) << "a draft starts as a copy of the newest table";
    EXPECT_NE(&d, first) << "and never is the reader's";
    d.assign(4, 2);
    EXPECT_EQ(*h.current(), std::vector<int>(4, 1)) << "the reader's table stays as it was";
    EXPECT_EQ(*h.latest(), std::vector<int>(4, 2));
    h.publish();
    EXPECT_EQ(*h.current(), std::vector<int>(4, 1)) << "taken only at the reader's next acquire";
    EXPECT_EQ(*h.acquire(), std::vector<int>(4, 2));
}

// Edits between two reads of the reader go into the copy it has not seen;
// copies it let go are reused: steady use allocates nothing.
TEST(HandOver, SteadyEditingReusesTwoCopies)
{
    Counted::made = 0;
    {
        HandOver<Counted> h;
        std::set<const Counted*> seen;
        for (int round = 0; round < 50; ++round) {
            for (int edit = 0; edit < round % 4 + 1; ++edit) {
                Counted& d = h.draft();
                d.values.assign(8, round);
                h.publish();
            }
            const Counted* t = h.acquire();
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->values, std::vector<int>(8, round)) << "the newest edit, whole";
            seen.insert(t);
        }
        EXPECT_EQ(seen.size(), 2u);
        EXPECT_EQ(Counted::made, 2);
    }
}

TEST(HandOver, TryDraftOnlyReusesACopyThatFits)
{
    HandOver<std::vector<int>> h;
    EXPECT_EQ(h.tryDraft([](const auto&, const auto&) { return true; }), nullptr) << "no copy yet";
    h.draft().assign(4, 1);
    h.publish();
    ASSERT_NE(h.tryDraft([](const auto&, const auto&) { return true; }), nullptr)
        << "the untaken copy is taken back";
    h.publish();
    h.acquire();
    EXPECT_EQ(h.tryDraft([](const auto&, const auto&) { return true; }), nullptr)
        << "the only other copy is the reader's";

    h.draft().assign(1000, 3);  // a second copy, larger than the first
    h.publish();
    h.acquire();  // the small one is let go
    auto fits = [](const std::vector<int>& into, const std::vector<int>& from) {
        return into.capacity() >= from.size();
    };
    EXPECT_EQ(h.tryDraft(fits), nullptr) << "copying into the small one would allocate";
    std::vector<int>& d = h.draft();
    EXPECT_EQ(d, std::vector<int>(1000, 3));
    h.publish();
    h.acquire();
    std::vector<int>* again = h.tryDraft(fits);
    ASSERT_NE(again, nullptr) << "both copies hold the large size now";
    EXPECT_EQ(*again, std::vector<int>(1000, 3));
}

// After any number of rounds, however many edits each, a draft starts from
// the newest table (a reused copy is refreshed, not left as it was two
// rounds ago), and nothing the writer does touches the table the reader
// holds until its next acquire; the same for tryDraft.
TEST(HandOver, ADraftAfterManyRoundsHoldsTheNewestTableAndTheReadersIsNeverWritten)
{
    HandOver<std::vector<int>> h;
    const auto alwaysFits = [](const auto&, const auto&) { return true; };
    int tryDrafts = 0;
    std::vector<int> newest(8, 0);  // what the writer published last
    h.draft() = newest;
    h.publish();
    h.acquire();
    for (int round = 1; round <= 40; ++round) {
        const std::vector<int>* held = h.current();
        ASSERT_NE(held, nullptr);
        const std::vector<int> heldWas = *held;
        // One, two or three edits, each changing a single entry: a stale
        // copy shows as an entry of an older round.
        for (int edit = 0; edit < round % 3 + 1; ++edit) {
            // The audio thread's tryDraft reuses the spare too: it must be
            // refreshed from the newest table as draft's copy is.
            std::vector<int>* tried = (round + edit) % 2 ? h.tryDraft(alwaysFits) : nullptr;
            std::vector<int>& d = tried ? *tried : h.draft();
            ASSERT_NE(&d, held) << "round " << round;
            ASSERT_EQ(d, newest) << "round " << round << " edit " << edit << (tried ? " (tryDraft)" : "");
            tryDrafts += tried != nullptr;
            const size_t at = static_cast<size_t>(round * 3 + edit) % 8;
            d[at] = round * 10 + edit;
            newest[at] = round * 10 + edit;
            h.publish();
            ASSERT_EQ(*h.latest(), newest);
            ASSERT_EQ(*held, heldWas) << "the reader's table was written in round " << round;
        }
        // Every other round the reader takes nothing: the edits pile up in
        // the copy it has not seen.
        if (round % 2 == 0) {
            ASSERT_EQ(*h.acquire(), newest) << "round " << round;
        }
    }
    EXPECT_GT(tryDrafts, 10) << "tryDraft found a free copy in most of its rounds";
}
