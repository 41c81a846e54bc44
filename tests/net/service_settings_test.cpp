/*
 * Checks how the service settings are filled in and turned into request URLs, without opening a
 * connection. Values come in as text, by ApplyEnvironment through a lookup function or by
 * ApplyOption as a name and a value, and are read back from the fields or from the URLs built from
 * them. Both change the settings object they are given, so the order of the calls decides which
 * value stands. The environment is faked by lambdas, so the variables of the machine running the
 * tests play no part.
 */
#include "net/service_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Returns a new object at each call, so a test can change its own copy and still compare it with
// an untouched Sample().
CServiceSettings Sample() {
    CServiceSettings settings = DefaultServiceSettings();
    settings.m_strServiceHost = "update.example.org";
    settings.m_nHttpsPort = 443;
    settings.m_nHttpPort = 80;
    settings.m_strDataHost = "data.example.org";
    return settings;
}

TEST(ServiceSettingsTest, DefaultPortsGiveThePlainUrlsOtherPortsFollowTheHost) {
    CServiceSettings settings = Sample();
    EXPECT_EQ(settings.LookupUrl("ABC123"),
              "https://update.example.org/updatemanager/checkproduct.php?map=ABC123");
    EXPECT_EQ(settings.UpdateInfoBase(), "http://update.example.org/updatemanager/");
    EXPECT_EQ(settings.ElevationUrl("W020N90.DEM"), "http://data.example.org/iPhone/W020N90.DEM");

    settings.m_nHttpsPort = 8443;
    settings.m_nHttpPort = 8080;
    settings.m_strDataHost = "127.0.0.1:9000";
    EXPECT_EQ(settings.LookupUrl("ABC123"),
              "https://update.example.org:8443/updatemanager/checkproduct.php?map=ABC123");
    EXPECT_EQ(settings.UpdateInfoBase(), "http://update.example.org:8080/updatemanager/");
    EXPECT_EQ(settings.ElevationUrl("W020N90.HDR"), "http://127.0.0.1:9000/iPhone/W020N90.HDR");
}

// Unencoded, the serial "A1&map=B2" would give the query a second map key; as "A1%26map%3DB2" it
// stays one value. Encoding goes byte by byte, so the two UTF-8 bytes C3 84 become "%C3%84", and
// an empty serial leaves the URL ending in "map=".
TEST(ServiceSettingsTest, SerialIsPercentEncodedSoItCannotAddQueryKeys) {
    const std::string strBase = "https://update.example.org/updatemanager/checkproduct.php?map=";
    const std::pair<std::string, std::string> cases[] = {
        {"AZaz09-._~", "AZaz09-._~"},
        {"A1&map=B2", "A1%26map%3DB2"},
        {"a b/c?d#e+f%", "a%20b%2Fc%3Fd%23e%2Bf%25"},
        {"\xC3\x84\x01", "%C3%84%01"},
        {"", ""},
    };
    for (const auto& [strSerial, strEncoded] : cases) {
        EXPECT_EQ(Sample().LookupUrl(strSerial), strBase + strEncoded) << strSerial;
    }
}

TEST(ServiceSettingsTest, OptionOverridesEnvironmentWhichOverridesTheDefault) {
    struct CCase {
        const char* szOption;
        const char* szEnv;
        std::string strEnvValue;
        std::string strOptionValue;
        // Reads the one field the row is about, as text, so numbers and strings share one
        // comparison. The lambdas capture nothing, which lets them convert to a plain function
        // pointer.
        std::string (*fnRead)(const CServiceSettings&);
    };
    const CCase cases[] = {
        {"--service-host", "KESTREL_SERVICE_HOST", "env.example", "opt.example",
         [](const CServiceSettings& s) { return s.m_strServiceHost; }},
        {"--service-https-port", "KESTREL_SERVICE_HTTPS_PORT", "8443", "9443",
         [](const CServiceSettings& s) { return std::to_string(s.m_nHttpsPort); }},
        {"--service-http-port", "KESTREL_SERVICE_HTTP_PORT", "8080", "9080",
         [](const CServiceSettings& s) { return std::to_string(s.m_nHttpPort); }},
        {"--data-host", "KESTREL_DATA_HOST", "127.0.0.1:81", "[::1]:82",
         [](const CServiceSettings& s) { return s.m_strDataHost; }},
        {"--ca-file", "KESTREL_CA_FILE", "/env/ca.pem", "/opt/ca.pem",
         [](const CServiceSettings& s) { return s.m_strCaFile; }},
        {"--dem-md5", "KESTREL_DEM_MD5", std::string(32, 'a'), std::string(32, 'b'),
         [](const CServiceSettings& s) { return s.m_strDemMd5; }},
        {"--hdr-md5", "KESTREL_HDR_MD5", std::string(32, 'c'), std::string(32, 'd'),
         [](const CServiceSettings& s) { return s.m_strHdrMd5; }},
        {"--parallel-transfers", "KESTREL_PARALLEL_TRANSFERS", "1", "16",
         [](const CServiceSettings& s) { return std::to_string(s.m_nParallelTransfers); }},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.szOption);
        EXPECT_TRUE(IsSettingsOption(c.szOption));
        // The space after the name keeps a longer option that merely begins the same way from
        // counting as a match.
        EXPECT_NE(SettingsOptionsHelp().find(std::string(c.szOption) + " "), std::string::npos);
        EXPECT_NE(SettingsOptionsHelp().find(c.szEnv), std::string::npos);

        CServiceSettings settings = DefaultServiceSettings();
        const std::string strDefault = c.fnRead(settings);
        // A lookup that returns null stands for an unset variable and must leave the default
        // alone.
        ApplyEnvironment(settings, [](const char*) -> const char* { return nullptr; });
        EXPECT_EQ(c.fnRead(settings), strDefault);

        std::map<std::string, std::string> env{{c.szEnv, c.strEnvValue}};
        std::string strWarnings;
        ApplyEnvironment(
            settings,
            [&](const char* szName) -> const char* {
                auto it = env.find(szName);
                // The pointer stays valid during the call because env outlives it and is not
                // changed meanwhile.
                return it == env.end() ? nullptr : it->second.c_str();
            },
            &strWarnings);
        EXPECT_EQ(c.fnRead(settings), c.strEnvValue);
        EXPECT_EQ(strWarnings, "");

        std::string strError;
        // Works on the object that already holds the environment's value, so for the HTTPS port
        // 8443 has to give way to 9443.
        EXPECT_TRUE(ApplyOption(settings, c.szOption, c.strOptionValue, strError)) << strError;
        EXPECT_EQ(c.fnRead(settings), c.strOptionValue);
    }
    EXPECT_FALSE(IsSettingsOption("--serial"));
}

TEST(ServiceSettingsTest, BadValuesAreRefusedAndLeaveTheSettingAsItWas) {
    // Several rows sit just past a limit: ports 0 and 65536 lie on either side of 1 to 65535, and
    // 17 transfers is one more than the 16 accepted above. The digests fail in different ways, one
    // with 16 digits instead of 32, the other with the right length but letters that are not
    // hexadecimal.
    const std::pair<const char*, const char*> cases[] = {
        {"--service-host", "evil.example/x?map="},
        {"--service-host", ""},
        {"--service-host", "user@host"},
        {"--service-https-port", "0"},
        {"--service-https-port", "65536"},
        {"--service-http-port", "80a"},
        {"--data-host", "data.example:port"},
        {"--data-host", "data.example/iPhone"},
        {"--dem-md5", "0123456789abcdef"},
        {"--hdr-md5", "gggggggggggggggggggggggggggggggg"},
        {"--parallel-transfers", "0"},
        {"--parallel-transfers", "17"},
        {"--parallel-transfers", "6x"},
    };
    for (const auto& [szOption, szValue] : cases) {
        SCOPED_TRACE(std::string(szOption) + " " + szValue);
        CServiceSettings settings = Sample();
        std::string strError;
        EXPECT_FALSE(ApplyOption(settings, szOption, szValue, strError));
        EXPECT_NE(strError.find(szOption), std::string::npos);
        // The three URLs together contain both hosts and both ports, so comparing them shows a
        // change to any of the four.
        EXPECT_EQ(settings.LookupUrl("S"), Sample().LookupUrl("S"));
        EXPECT_EQ(settings.UpdateInfoBase(), Sample().UpdateInfoBase());
        EXPECT_EQ(settings.ElevationUrl("F"), Sample().ElevationUrl("F"));
        EXPECT_EQ(settings.m_strDemMd5, Sample().m_strDemMd5);
        EXPECT_EQ(settings.m_strHdrMd5, Sample().m_strHdrMd5);
        EXPECT_EQ(settings.m_nParallelTransfers, Sample().m_nParallelTransfers);
    }
    CServiceSettings settings = Sample();
    std::string strError;
    EXPECT_FALSE(ApplyOption(settings, "--no-such-option", "x", strError));

    std::string strWarnings;
    // A bad variable is reported through the warnings and skipped, so the port keeps the 443 from
    // Sample().
    ApplyEnvironment(
        settings,
        [](const char* szName) -> const char* {
            // Wrapped in std::string to compare the characters; two bare char pointers would
            // compare addresses.
            return std::string(szName) == "KESTREL_SERVICE_HTTPS_PORT" ? "https" : nullptr;
        },
        &strWarnings);
    EXPECT_EQ(settings.m_nHttpsPort, 443);
    EXPECT_NE(strWarnings.find("KESTREL_SERVICE_HTTPS_PORT"), std::string::npos);
}

// Surrounding white space is dropped and capitals become lower case, so equal digests are equal
// strings. An empty value is accepted here and clears the digest, whereas an empty host is
// refused.
TEST(ServiceSettingsTest, DigestsAreKeptInOneSpelling) {
    CServiceSettings settings = Sample();
    std::string strError;
    ASSERT_TRUE(
        ApplyOption(settings, "--dem-md5", " 0123456789ABCDEF0123456789abcdef\n", strError));
    EXPECT_EQ(settings.m_strDemMd5, "0123456789abcdef0123456789abcdef");
    ASSERT_TRUE(ApplyOption(settings, "--dem-md5", "", strError));  // unknown digest
    EXPECT_EQ(settings.m_strDemMd5, "");
}

}  // namespace
