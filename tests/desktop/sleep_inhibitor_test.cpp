/*
 * Checks CSleepInhibitor by asking a mocked logind which locks it holds, instead of relying on the
 * object's own word. A lock must appear while the object lives and go when its scope ends or
 * Release is called. Taking it shows at once, but the mock notices a release later, so checks for
 * an empty list go through the polling helper.
 */
#include "support/desktop/sleep_inhibitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <tuple>

#include "desktop/bus_test_fixture.h"

namespace {

using namespace desktop;
using namespace std::chrono_literals;

using CInhibitor = std::tuple<std::string, std::string, std::string, std::string>;

class SleepInhibitorTest : public CDesktopBusTest {
protected:
    // What logind's mock holds: what, who, why and mode of each lock.
    std::vector<CInhibitor> Inhibitors() {
        std::vector<CInhibitor> inhibitors;
        Buses().Call(true, "org.freedesktop.login1", "/org/freedesktop/login1",
                     "org.freedesktop.login1.Manager", "ListInhibitors", nullptr,
                     [&](sd_bus_message* pReply) {
                         const char *pszWhat, *pszWho, *pszWhy, *pszMode;
                         std::uint32_t nUid = 0, nPid = 0;
                         // The reply is an array of six-field structs. The read returns 0 at the
                         // array's end, which stops the loop. The strings belong to the message,
                         // so they are copied into the tuple while it is still alive.
                         if (sd_bus_message_enter_container(pReply, 'a', "(ssssuu)") <= 0) return;
                         while (sd_bus_message_read(pReply, "(ssssuu)", &pszWhat, &pszWho, &pszWhy,
                                                    &pszMode, &nUid, &nPid) > 0) {
                             inhibitors.emplace_back(pszWhat, pszWho, pszWhy, pszMode);
                         }
                     });
        return inhibitors;
    }

    // The mock drops a lock when it sees its end of the pipe closed, in its
    // own time: ask until it has (bounded).
    std::vector<CInhibitor> InhibitorsOnceDropped() {
        std::vector<CInhibitor> inhibitors = Inhibitors();
        // At most 500 pauses of 10 ms, about 5 s plus the calls. If a lock outlasts that, the last
        // list is returned non-empty and the caller's check fails.
        for (int nTry = 0; nTry < 500 && !inhibitors.empty(); ++nTry) {
            std::this_thread::sleep_for(10ms);
            inhibitors = Inhibitors();
        }
        return inhibitors;
    }
};

TEST_F(SleepInhibitorTest, HoldsTheLockForTheScopeOnly) {
    ASSERT_TRUE(Buses().StartMock(true, "org.freedesktop.login1", "/org/freedesktop/login1",
                                  {"-t", "logind"}));
    {
        const CSleepInhibitor inhibitor;
        ASSERT_TRUE(inhibitor.IsHeld()) << inhibitor.Error().Text();
        const std::vector<CInhibitor> expected{
            {"sleep:shutdown", "Kestrel Updater", "Writing map data to the card", "block"}};
        EXPECT_EQ(Inhibitors(), expected);
    }
    EXPECT_TRUE(InhibitorsOnceDropped().empty());

    CSleepInhibitor inhibitor("Reducing charts");
    ASSERT_TRUE(inhibitor.IsHeld());
    // Entry 0 is this lock only because the first one was seen to be dropped above; at() throws if
    // nothing is held.
    EXPECT_EQ(std::get<2>(Inhibitors().at(0)), "Reducing charts");
    inhibitor.Release();
    EXPECT_FALSE(inhibitor.IsHeld());
    EXPECT_TRUE(InhibitorsOnceDropped().empty());
}

TEST_F(SleepInhibitorTest, HoldsNothingWithoutLogind) {
    const CSleepInhibitor inhibitor;
    EXPECT_FALSE(inhibitor.IsHeld());
    EXPECT_TRUE(inhibitor.Error().IsNoPeer()) << inhibitor.Error().Text();
}

}  // namespace
