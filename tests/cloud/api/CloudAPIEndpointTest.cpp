#include "cloud/api/CloudAPIEndpoint.h"
#include "cloud/api/CloudAPIError.h"
#include "platform/UserDefaults.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

namespace {

struct SaveCase {
    const char* name;
    const char* typed;
    const char* stored; // nullptr: refused
};

class CloudAPIEndpointSave : public testing::TestWithParam<SaveCase> {};

TEST_P(CloudAPIEndpointSave, AcceptsOnlySafeAddresses)
{
    const SaveCase& c = GetParam();
    UserDefaults defaults(Sandbox::temp() + "/endpoint.conf");
    defaults.set(CloudAPIEndpoint::settingsKey, "https://before.example");
    if (!c.stored) {
        try {
            CloudAPIEndpoint::save(QString::fromUtf8(c.typed), defaults);
            ADD_FAILURE() << "accepted: " << c.typed;
        } catch (const CloudAPIError& error) {
            EXPECT_EQ(error, CloudAPIError::insecureEndpoint());
        }
        EXPECT_EQ(defaults.string(CloudAPIEndpoint::settingsKey), "https://before.example");
        return;
    }
    const QUrl returned = CloudAPIEndpoint::save(QString::fromUtf8(c.typed), defaults);
    EXPECT_EQ(defaults.string(CloudAPIEndpoint::settingsKey), c.stored);
    // One form everywhere: what save returns is what is stored and read back.
    EXPECT_EQ(returned.toString(), c.stored);
    EXPECT_EQ(CloudAPIEndpoint::configuredURL(defaults).toString(), c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloudAPIEndpointSave,
    testing::Values(SaveCase{"HttpsRemoteTrimmed", "  https://cloud.example.org/api/ \n", "https://cloud.example.org/api"},
                    SaveCase{"SeveralTrailingSlashes", "https://cloud.example.org/api///", "https://cloud.example.org/api"},
                    SaveCase{"HttpsWithPort", "https://cloud.example.org:8443", "https://cloud.example.org:8443"},
                    SaveCase{"HttpLocalhostAnyCase", "http://LocalHost:9000/", "http://localhost:9000"},
                    SaveCase{"HttpLoopbackAddress", "http://127.0.0.1:1", "http://127.0.0.1:1"},
                    SaveCase{"HttpIPv6Loopback", "http://[::1]:8787", "http://[::1]:8787"},
                    SaveCase{"HttpRemoteHost", "http://192.168.1.10:8787", nullptr},
                    SaveCase{"HttpOwnHostName", "http://zudev-box.local", nullptr},
                    SaveCase{"OtherScheme", "ftp://localhost", nullptr},
                    SaveCase{"UserName", "https://me@cloud.example.org", nullptr},
                    SaveCase{"UserAndPassword", "https://me:secret@cloud.example.org", nullptr},
                    SaveCase{"EmptyQuery", "https://cloud.example.org/?", nullptr},
                    SaveCase{"Query", "https://cloud.example.org/?a=1", nullptr},
                    SaveCase{"EmptyFragment", "https://cloud.example.org/#", nullptr},
                    SaveCase{"NoScheme", "127.0.0.1:8787", nullptr}, SaveCase{"Empty", "   ", nullptr},
                    SaveCase{"NoHost", "https:///path", nullptr}),
    [](const testing::TestParamInfo<SaveCase>& info) { return info.param.name; });

TEST(CloudAPIEndpoint, ConfiguredAddressFallsBackToTheLoopbackDefault)
{
    UserDefaults defaults(Sandbox::temp() + "/endpoint.conf");
    EXPECT_EQ(CloudAPIEndpoint::configuredURL(defaults).toString(), "http://127.0.0.1:8787");
    defaults.set(CloudAPIEndpoint::settingsKey, "");
    EXPECT_EQ(CloudAPIEndpoint::configuredURL(defaults).toString(), "http://127.0.0.1:8787");
    defaults.set(CloudAPIEndpoint::settingsKey, "http://[broken");
    EXPECT_EQ(CloudAPIEndpoint::configuredURL(defaults).toString(), "http://127.0.0.1:8787");
    // Reading applies none of the saving rules; the client refuses such an address itself.
    defaults.set(CloudAPIEndpoint::settingsKey, "http://192.168.1.10:8787");
    EXPECT_EQ(CloudAPIEndpoint::configuredURL(defaults).toString(), "http://192.168.1.10:8787");
}

} // namespace
