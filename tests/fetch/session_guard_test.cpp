// The session a run holds: opened by its guard, closed early on request, and closed at the
// guard's end however the run ends, but never a session the guard did not open.
#include "fetch/page_fetcher.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace harvester;

namespace {

class SessionGuardTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(page_fetcher::session_open()); }
    void TearDown() override { page_fetcher::close_session(); }
};

} // namespace

TEST_F(SessionGuardTest, TheGuardsEndClosesTheSessionItOpened)
{
    try {
        page_fetcher::SessionGuard guard;
        guard.open();
        EXPECT_TRUE(page_fetcher::session_open());
        throw std::runtime_error("the run fails");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(page_fetcher::session_open());
}

TEST_F(SessionGuardTest, CloseEndsTheSessionEarlyAndTheGuardsEndLeavesALaterOneOpen)
{
    {
        page_fetcher::SessionGuard guard;
        guard.open();
        guard.close();
        EXPECT_FALSE(page_fetcher::session_open());
        page_fetcher::open_session(); // someone else's
    }
    EXPECT_TRUE(page_fetcher::session_open());
}

TEST_F(SessionGuardTest, AGuardThatOpenedNothingClosesNothing)
{
    page_fetcher::open_session();
    {
        page_fetcher::SessionGuard guard;
        guard.close();
    }
    EXPECT_TRUE(page_fetcher::session_open());
}
