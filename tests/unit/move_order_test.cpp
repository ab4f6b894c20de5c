/*
 * Tests ForEachMove and NeedsMove over a listing's ListedName states. ForEachMove calls back first
 * for the named index, then for every other kListed place in listing order, passing over kRepeat
 * places. It returns Done, NamedGone or Failed. NeedsMove says whether any listed place comes
 * before the named one. Case stands each name for one letter and scripts each move's outcome.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "move_order.h"

using namespace qsetup;

namespace {

// Names by one letter each; `repeats` marks the places that are repeats.
struct Case {
    std::string listed;
    std::string repeats; // 'r' at a repeat's place, '.' elsewhere
    std::vector<ListedName> names;
    explicit Case(std::string l, std::string r = "") : listed(std::move(l)), repeats(std::move(r))
    {
        // Name i sits at offset i with length 1; a place is kRepeat where repeats holds 'r'.
        for (std::size_t i = 0; i < listed.size(); ++i)
            names.push_back(
                {static_cast<std::uint32_t>(i), 1, i < repeats.size() && repeats[i] == 'r' ? kRepeat : kListed});
    }
    // The names moved, in order, with what became of each move in `outcomes`
    // (by name: 'g' gone, 'f' failed, anything else done).
    std::string Moves(std::size_t named, const std::string& outcomes, qsetup::Moves* result = nullptr)
    {
        std::string moved;
        const qsetup::Moves r = ForEachMove(names.data(), names.size(), named, [&](std::size_t i) {
            moved += listed[i];
            // The outcome is the letter after the name in outcomes. In "Pf", for example, P fails;
            // a name not mentioned is done.
            const std::size_t at = outcomes.find(listed[i]);
            const char o = at == std::string::npos ? 'd' : outcomes[at + 1];
            return o == 'g' ? Move::Gone : o == 'f' ? Move::Failed : Move::Done;
        });
        if (result != nullptr)
            *result = r;
        return moved;
    }
};

} // namespace

TEST(MoveOrder, NamedFirstThenEveryOtherInTheOrderListedOnce)
{
    struct Row {
        const char* what;
        const char* listed;
        const char* repeats;
        std::size_t named;
        const char* moved;
    } const rows[] = {
        {"P, Q, X, R with X named", "PQXR", "", 2, "XPQR"},
        {"named last", "PQRX", "", 3, "XPQR"},
        {"named first still moves when asked", "XPQ", "", 0, "XPQ"},
        {"only the named value", "X", "", 0, "X"},
        {"repeats move nothing", "PXQP", "r...", 1, "XQP"},
        {"the named value's own earlier place is a repeat", "XPQX", "r...", 3, "XPQ"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Case c(row.listed, row.repeats);
        qsetup::Moves result{};
        EXPECT_EQ(c.Moves(row.named, "", &result), row.moved);
        EXPECT_EQ(result, qsetup::Moves::Done);
    }
}

// A value gone when its turn comes is passed over; a failed move stops the
// run; the named value gone leaves nothing to be first and moves nothing more.
TEST(MoveOrder, GoneValuesArePassedOverAFailedMoveStops)
{
    struct Row {
        const char* what;
        const char* outcomes;
        const char* moved;
        qsetup::Moves result;
    } const rows[] = {
        {"all done", "", "XPQR", qsetup::Moves::Done},
        {"a value gone", "Qg", "XPQR", qsetup::Moves::Done},
        {"every other value gone", "PgQgRg", "XPQR", qsetup::Moves::Done},
        {"the named value gone", "Xg", "X", qsetup::Moves::NamedGone},
        {"the named value fails", "Xf", "X", qsetup::Moves::Failed},
        {"a middle value fails", "Pf", "XP", qsetup::Moves::Failed},
        {"the last fails", "Rf", "XPQR", qsetup::Moves::Failed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Case c("PQXR");
        qsetup::Moves result{};
        EXPECT_EQ(c.Moves(2, row.outcomes, &result), row.moved);
        EXPECT_EQ(result, row.result);
    }
}

TEST(MoveOrder, NeedsMoveOnlyWhenAnotherNameIsListedBeforeTheNamedOne)
{
    struct Row {
        const char* what;
        const char* listed;
        const char* repeats;
        std::size_t named;
        bool needs;
    } const rows[] = {
        {"named in the middle", "PXQ", "", 1, true},
        {"named first", "XPQ", "", 0, false},
        {"not found", "PQ", "", 2, false},
        {"an empty key", "", "", 0, false},
        {"only repeats before it", "PXQ", "r", 1, false},
        {"named listed again at the end", "XPX", "r", 2, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Case c(row.listed, row.repeats);
        EXPECT_EQ(NeedsMove(c.names.data(), c.names.size(), row.named), row.needs);
    }
}
