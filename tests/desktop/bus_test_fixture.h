#pragma once
// The fixture of the tests of the desktop's services: a folder of the test's
// own, a private system and session bus in it, and a mocked UDisks2 with
// cards on the system bus where a test wants one.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "common/private_bus.h"
#include "common/udisks_mock.h"
#include "support/desktop/udisks.h"
#include "support/temp_folder.h"

// Long enough for any signal to arrive; a change returns at once.
inline constexpr std::chrono::seconds kChangeBound{20};
// How long nothing is expected to happen.
inline constexpr std::chrono::milliseconds kQuiet{300};

class CDesktopBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string strMissing = PrivateBusesMissing();
        if (!strMissing.empty()) GTEST_SKIP() << "no private buses: " << strMissing;
        ASSERT_FALSE(m_folder.Path().empty());
        m_pBuses = std::make_unique<CPrivateBuses>(m_folder.Path("buses"));
        m_strRoot = std::filesystem::canonical(m_folder.Path()).string();
        ASSERT_TRUE(m_pBuses->IsRunning()) << "dbus-daemon did not start";
    }

    CPrivateBuses& Buses() { return *m_pBuses; }

    // A real folder of the test (made with its parents), its path resolved.
    std::string MakeFolder(const std::string& strName) {
        std::filesystem::create_directories(m_folder.Path(strName));
        return std::filesystem::canonical(m_folder.Path(strName)).string();
    }
    // The test's folder, its path resolved, followed by "/" and strName.
    std::string PathOf(const std::string& strName) const { return m_strRoot + "/" + strName; }

    // UDisks2 on the system bus, with its object manager and no objects yet.
    void StartUDisks() {
        ASSERT_TRUE(StartUDisksMock(Buses())) << "the UDisks2 mock did not start";
    }
    void AddCard(const CMockCard& card) { ASSERT_TRUE(AddMockCard(Buses(), card)); }

private:
    CTempFolder m_folder;
    std::string m_strRoot;
    std::unique_ptr<CPrivateBuses> m_pBuses;
};
