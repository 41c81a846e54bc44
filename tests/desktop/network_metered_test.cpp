/*
 * Checks how NetworkMeteredState turns NetworkManager's Metered property, read from a mock on the
 * private system bus, into an EMetered value and a yes or no. It is called again after every
 * change of the mock, so each result must reflect the bus as it is at that moment. Failing to get
 * the value counts as not metered.
 */
#include "support/desktop/network_metered.h"

#include <gtest/gtest.h>

#include "desktop/bus_test_fixture.h"

namespace {

using namespace desktop;

constexpr const char* kNetworkManager = "org.freedesktop.NetworkManager";
constexpr const char* kNetworkManagerPath = "/org/freedesktop/NetworkManager";

class NetworkMeteredTest : public CDesktopBusTest {
protected:
    // Starts the mock without a Metered property. A test that wants a value adds it first and can
    // then update it.
    void StartNetworkManager() {
        ASSERT_TRUE(Buses().StartMock(true, kNetworkManager, kNetworkManagerPath,
                                      {"-t", "networkmanager"}));
    }
};

TEST_F(NetworkMeteredTest, MeteredIsYesOrGuessYes) {
    StartNetworkManager();
    ASSERT_TRUE(Buses().AddProperties(true, kNetworkManager, kNetworkManagerPath, kNetworkManager,
                                      {{"Metered", CBusValue::U32(0)}}));
    const struct {
        std::uint32_t nValue;
        EMetered eValue;
        bool bMetered;
    } cases[] = {
        {1, EMetered::Yes, true},      {3, EMetered::GuessYes, true},
        {2, EMetered::No, false},      {4, EMetered::GuessNo, false},
        {0, EMetered::Unknown, false}, {17, EMetered::Unknown, false},
    };
    // An answer counts as reached even when it says nothing useful: 0 and the undefined 17 both
    // give bReached true, Unknown and not metered, while 3 gives GuessYes and metered.
    for (const auto& testCase : cases) {
        ASSERT_TRUE(Buses().UpdateProperties(true, kNetworkManager, kNetworkManagerPath,
                                             kNetworkManager,
                                             {{"Metered", CBusValue::U32(testCase.nValue)}}));
        const CMeteredState state = NetworkMeteredState();
        EXPECT_TRUE(state.bReached) << testCase.nValue << ": " << state.error.Text();
        EXPECT_EQ(state.eValue, testCase.eValue) << testCase.nValue;
        EXPECT_EQ(state.IsMetered(), testCase.bMetered) << testCase.nValue;
    }
}

TEST_F(NetworkMeteredTest, NotMeteredWithoutAnAnswer) {
    // No NetworkManager on the bus, then one without the property.
    CMeteredState state = NetworkMeteredState();
    EXPECT_FALSE(state.bReached);
    EXPECT_TRUE(state.error.IsNoPeer()) << state.error.Text();
    EXPECT_FALSE(state.IsMetered());

    StartNetworkManager();
    // Now the service answers but lacks the property, so the error must differ from that of an
    // absent peer.
    state = NetworkMeteredState();
    EXPECT_FALSE(state.bReached);
    EXPECT_FALSE(state.error.IsNoPeer()) << state.error.Text();
    EXPECT_FALSE(state.IsMetered());
}

}  // namespace
