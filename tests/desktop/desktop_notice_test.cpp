/*
 * Runs CDesktopNotice against a mocked notification service on the test's private session bus. A
 * test shows a notice, plays the service's part by emitting signals that carry a notice id, and
 * reads the outcome from WaitForAnswer. The mock has to be on the bus before Show is called:
 * without it Show fails and the wait reports Gone.
 */
#include "support/desktop/desktop_notice.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/bus_test_fixture.h"

namespace {

using namespace desktop;
using namespace std::chrono_literals;

constexpr const char* kNotices = "org.freedesktop.Notifications";
constexpr const char* kNoticesPath = "/org/freedesktop/Notifications";
// Long enough for any signal to arrive; an answer returns at once.
constexpr auto kAnswerBound = 20s;

class DesktopNoticeTest : public CDesktopBusTest {
protected:
    void StartNotificationService() {
        ASSERT_TRUE(
            Buses().StartMock(false, kNotices, kNoticesPath, {"-t", "notification_daemon"}));
    }

    // The signature follows pszKey. With a key the signal is "us", the id and the action's key, as
    // ActionInvoked carries; with null it is "uu", the id and nReason, as NotificationClosed
    // carries. nReason has no effect when a key is given.
    bool Emit(const char* pszSignal, std::uint32_t nId, const char* pszKey,
              std::uint32_t nReason = 2) {
        return Buses().EmitSignal(
            false, kNotices, kNoticesPath, kNotices, pszSignal, pszKey != nullptr ? "us" : "uu",
            [&](sd_bus_message* pCall) {
                return pszKey != nullptr
                           ? sd_bus_message_append(pCall, "av", 2, "u", nId, "s", pszKey)
                           : sd_bus_message_append(pCall, "av", 2, "u", nId, "u", nReason);
            });
    }

    // The mock's log lines of the calls of Notify.
    std::vector<std::string> NotifyCalls() {
        std::vector<std::string> calls;
        for (const std::string& strLine : Buses().MockLog(kNotices)) {
            if (strLine.find(" Notify ") != std::string::npos) calls.push_back(strLine);
        }
        return calls;
    }
};

TEST_F(DesktopNoticeTest, ShowsTheNoticeAndSeesItsActionTaken) {
    StartNotificationService();
    CDesktopNotice notice;
    // The product's words are shown as they are, not read as markup.
    ASSERT_TRUE(notice.Show("Update finished", "12 files of <b>Alps & Co</b> for KESTREL", "Open"))
        << notice.Error().Text();
    ASSERT_NE(notice.Id(), 0U);

    const std::vector<std::string> calls = NotifyCalls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_NE(calls[0].find("\"Kestrel Updater\" 0 \"kestrel-update\" \"Update finished\" "
                            "\"12 files of &lt;b&gt;Alps &amp; Co&lt;/b&gt; for KESTREL\" "
                            "[\"default\", \"Open\"]"),
              std::string::npos)
        << calls[0];

    // Answers about another notice are not this one's.
    ASSERT_TRUE(Emit("NotificationClosed", notice.Id() + 1, nullptr));
    // The order is part of the test: a notice that ignored the id would already have answered
    // Closed to the signal before this one, and the close that follows the right action must not
    // replace Action. All four signals go out before the wait begins, so they have to be kept
    // until it reads them.
    ASSERT_TRUE(Emit("ActionInvoked", notice.Id() + 1, "default"));
    ASSERT_TRUE(Emit("ActionInvoked", notice.Id(), "default"));
    ASSERT_TRUE(Emit("NotificationClosed", notice.Id(), nullptr));
    EXPECT_EQ(notice.WaitForAnswer(kAnswerBound), ENoticeAnswer::Action);
}

TEST_F(DesktopNoticeTest, SeesTheNoticeClosedWithoutTheAction) {
    StartNotificationService();
    CDesktopNotice notice;
    ASSERT_TRUE(notice.Show("Update finished", "", "Open")) << notice.Error().Text();
    // Running out of time does not end the notice: the same object must still report the close
    // that comes later.
    EXPECT_EQ(notice.WaitForAnswer(300ms), ENoticeAnswer::TimedOut);

    ASSERT_TRUE(Emit("NotificationClosed", notice.Id(), nullptr));
    EXPECT_EQ(notice.WaitForAnswer(kAnswerBound), ENoticeAnswer::Closed);
}

TEST_F(DesktopNoticeTest, ShowsNothingWithoutANotificationService) {
    CDesktopNotice notice;
    EXPECT_FALSE(notice.Show("Update finished", "", "Open"));
    EXPECT_TRUE(notice.Error().IsNoPeer()) << notice.Error().Text();
    EXPECT_EQ(notice.WaitForAnswer(kAnswerBound), ENoticeAnswer::Gone);
}

}  // namespace
