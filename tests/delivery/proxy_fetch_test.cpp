// Fetches through real proxies on loopback, read back from their logs: two tinyproxy
// instances, one of ours that asks for the user's sign-in and one that inspects TLS
// (servers.py). A proxy sees only "CONNECT host:port": the tests tell nginx and our
// own server apart by their ports.
//
// The system's settings come either from a stand-in of the test's own (both lanes,
// the policy) or, on Windows, from the current user's registry as Internet Options
// writes it, read by WinHTTP itself.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "delivery/fetch.h"
#include "delivery/manifest.h"
#include "delivery/package_download.h"
#include "delivery/proxy_route.h"
#include "delivery_support.h"
#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#endif

namespace {

using namespace std::chrono_literals;
using delivery_test::EnvironmentGuard;
using delivery_test::Servers;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* connections_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// Internet Options' own record of the LAN settings (DefaultConnectionSettings).
std::vector<std::uint8_t> connection_settings(const platform::ProxySettings& settings) {
    std::vector<std::uint8_t> blob;
    auto put32 = [&](std::uint32_t value) {
        for (int i = 0; i < 4; ++i) blob.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    auto put_text = [&](const std::string& text) {
        put32(static_cast<std::uint32_t>(text.size()));
        blob.insert(blob.end(), text.begin(), text.end());
    };
    put32(0x46);  // the format of Internet Explorer 6 and later
    put32(1);     // a change counter
    put32(1u | (settings.proxy.empty() ? 0u : 2u) | (settings.script_address.empty() ? 0u : 4u) |
          (settings.auto_detect ? 8u : 0u));
    put_text(settings.proxy);
    put_text(settings.bypass);
    put_text(settings.script_address);
    blob.resize(blob.size() + 32);
    return blob;
}

enum class SettingsFrom { TestStandIn, WindowsRegistry };

class ProxiedFetch : public ::testing::TestWithParam<SettingsFrom> {
protected:
    void SetUp() override {
        s = delivery_test::servers();
        ASSERT_NE(s, nullptr);
        if (GetParam() == SettingsFrom::WindowsRegistry && !delivery_test::under_windows()) {
            GTEST_SKIP() << "the stand-in has no system proxy settings; the policy runs with the test's own";
        }
        if (GetParam() == SettingsFrom::WindowsRegistry) save_registry();
    }

    void TearDown() override {
        if (saved_) restore_registry();
    }

    // The user's settings for what follows, and a fetcher that reads them.
    Fetcher with_system(const platform::ProxySettings& settings, std::chrono::milliseconds time_box = 5s) {
        SystemProxy::Seams seams;
        seams.time_box = time_box;
        if (GetParam() == SettingsFrom::TestStandIn) {
            seams.settings = [settings] { return settings; };
        } else {
            write_registry(settings);
        }
        Fetcher fetcher = s->fetcher();
        fetcher.system_proxy = std::make_shared<SystemProxy>(std::move(seams));
        return fetcher;
    }

    // Lines a proxy logged while `fetch` ran.
    template <class Fetch>
    std::vector<std::string> logged(const std::string& log, Fetch&& fetch) {
        const std::size_t before = s->log_lines(log).size();
        fetch();
        std::vector<std::string> lines = s->log_lines(log);
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(before, lines.size())));
        return lines;
    }

    // How often a proxy's log shows a tunnel to a server ("https_port", "odd_port").
    int tunnels(const std::vector<std::string>& lines, const std::string& server) const {
        const std::string wanted = "CONNECT localhost:" + s->port(server) + " ";
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(wanted) != std::string::npos;
        }));
    }

    std::string proxy(const char* key) const { return "127.0.0.1:" + s->port(key); }
    std::string odd_server() const { return "localhost:" + s->port("odd_port"); }

    const Servers* s = nullptr;
    EnvironmentGuard environment;

private:
    void save_registry() {
        platform::RegistryResult key = platform::open_registry_key(connections_key);
        saved_.emplace();
        if (key.error != 0) return;
        platform::RegistryRead read = platform::read_registry_value(key.key, "DefaultConnectionSettings");
        if (read.error == 0) saved_->value = read.value;
        saved_->key_existed = true;
    }

    void write_registry(const platform::ProxySettings& settings) {
        platform::RegistryResult key = platform::create_registry_key(connections_key);
        ASSERT_EQ(key.error, 0u);
        ASSERT_EQ(platform::set_registry_value(key.key, "DefaultConnectionSettings",
                                               {platform::reg_binary, connection_settings(settings)}),
                  0u);
    }

    void restore_registry() {
        if (!saved_->key_existed) {
            platform::delete_registry_tree(connections_key);
        } else if (saved_->value) {
            platform::RegistryResult key = platform::create_registry_key(connections_key);
            platform::set_registry_value(key.key, "DefaultConnectionSettings", *saved_->value);
        } else {
            write_registry({});
        }
    }

    struct Saved {
        bool key_existed = false;
        std::optional<platform::RegistryValue> value;
    };
    std::optional<Saved> saved_;
};

TEST_P(ProxiedFetch, AFixedProxyCarriesTheManifestAndThePackageAndHonoursItsExceptions) {
    const Fetcher fetcher = with_system({false, "", proxy("proxy_b_port"), "*.test;" + odd_server()});
    const auto through_b = logged("proxy_b_log", [&] {
        const auto manifest = read_manifest(fetcher, s->nginx("/downloads"));
        ASSERT_TRUE(manifest.ok()) << manifest.message();
        auto [events, receiver] = make_event_channel();
        const auto package =
            download_package(events, manifest.value(), PluginTarget::Blender, fetcher, s->nginx("/downloads"));
        ASSERT_TRUE(package.ok()) << package.message();
    });
    EXPECT_EQ(tunnels(through_b, "https_port"), 2);

    // An exception goes straight to the server; "<local>" takes plain names.
    const auto bypassed = logged("proxy_b_log", [&] {
        EXPECT_TRUE(fetch_url(fetcher, s->odd("/headers")).ok());
        const Fetcher local = with_system({false, "", proxy("proxy_b_port"), "<local>"});
        EXPECT_TRUE(fetch_url(local, s->nginx("/ok.txt")).ok());
    });
    EXPECT_EQ(tunnels(bypassed, "odd_port") + tunnels(bypassed, "https_port"), 0);
}

TEST_P(ProxiedFetch, AProxyInTheEnvironmentWinsOverTheSystemsAndSoDoesNoProxy) {
    const Fetcher fetcher = with_system({false, "", proxy("proxy_b_port"), ""});
    environment.set("https_proxy", "http://" + proxy("proxy_a_port"));
    std::vector<std::string> through_b;
    const auto through_a = logged("proxy_a_log", [&] {
        through_b = logged("proxy_b_log", [&] { EXPECT_TRUE(fetch_url(fetcher, s->nginx("/ok.txt")).ok()); });
    });
    EXPECT_EQ(tunnels(through_a, "https_port"), 1);
    EXPECT_EQ(tunnels(through_b, "https_port"), 0);

    // no_proxy names the server: no proxy at all, the system's included.
    environment.set("no_proxy", "localhost");
    const auto none_a = logged("proxy_a_log", [&] {
        through_b = logged("proxy_b_log", [&] { EXPECT_TRUE(fetch_url(fetcher, s->nginx("/ok.txt")).ok()); });
    });
    EXPECT_EQ(tunnels(none_a, "https_port") + tunnels(through_b, "https_port"), 0);
}

TEST_P(ProxiedFetch, ARedirectToAnotherHostIsLookedUpAgain) {
    // Our server is an exception and sends us on to nginx, which is not.
    const Fetcher fetcher = with_system({false, "", proxy("proxy_b_port"), odd_server()});
    const auto through_b = logged("proxy_b_log", [&] {
        const auto body = fetch_url(fetcher, s->odd("/redirect/to-nginx"));
        ASSERT_TRUE(body.ok()) << body.message();
        EXPECT_EQ(std::string(body->begin(), body->end()), "hello from nginx\n");
    });
    EXPECT_EQ(tunnels(through_b, "odd_port"), 0);
    EXPECT_EQ(tunnels(through_b, "https_port"), 1);
}

TEST_P(ProxiedFetch, AProxyThatInspectsTlsIsReportedAsAnUntrustedCertificate) {
    const Fetcher fetcher = with_system({false, "", proxy("inspecting_proxy_port"), ""});
    const std::string url = s->nginx("/ok.txt");
    const auto result = fetch_url(fetcher, url);
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.message(), StartsWith(url + " could not be downloaded: the server's certificate was not "
                                                   "trusted ("));
    EXPECT_THAT(result.message(), HasSubstr("A proxy or security program that inspects secure connections"));
}

// The user's Windows sign-in, never a password: Negotiate or NTLM through the
// system's security packages. The proxy asks for NTLM. (libcurl on Linux answers
// with its own NTLM and an empty name.)
TEST_P(ProxiedFetch, AProxyThatAsksWhoWeAreGetsTheWindowsSignInAndNoPassword) {
    const Fetcher fetcher = with_system({false, "", proxy("sign_in_proxy_port"), ""});
    Outcome<std::vector<std::uint8_t>> result = Failure{""};
    const auto lines = logged("odd_proxy_log", [&] { result = fetch_url(fetcher, s->nginx("/ok.txt")); });
    for (const std::string& line : lines) EXPECT_THAT(line, ::testing::Not(HasSubstr("Basic"))) << line;
    EXPECT_THAT(lines, ::testing::Contains(HasSubstr("with NTLM NEGOTIATE")));
    if (delivery_test::under_wine()) {
        // Wine's NTLM asks winbind for the signed-in user's secret, which a Wine prefix
        // outside a domain has not got: the handshake stops after its first message.
        ASSERT_FALSE(result.ok());
        EXPECT_THAT(result.message(), HasSubstr("the proxy did not accept the sign-in (proxy status 407)"));
        return;
    }
    ASSERT_TRUE(result.ok()) << result.message() << "\nproxy saw:\n" << ::testing::PrintToString(lines);
    const std::string user = delivery_test::under_windows() ? platform::env_var("USERNAME").value_or("?") : "";
    EXPECT_THAT(lines.back(), HasSubstr("AUTHENTICATE user=" + user));
}

INSTANTIATE_TEST_SUITE_P(Settings, ProxiedFetch,
                         ::testing::Values(SettingsFrom::TestStandIn, SettingsFrom::WindowsRegistry),
                         [](const auto& test) {
                             return test.param == SettingsFrom::TestStandIn ? "TestStandIn" : "WindowsRegistry";
                         });

// What only the system can answer: the settings as WinHTTP reads them, and
// configuration scripts, found at their address or by automatic detection.
class ScriptedProxy : public ProxiedFetch {};

TEST_P(ScriptedProxy, TheSettingsAreReadAsInternetOptionsWritesThem) {
    const platform::ProxySettings written{true, "http://config.corp/proxy.pac", "http=web:80;https=secure:8443",
                                          "<local>;*.corp"};
    with_system(written);
    const platform::ProxySettings read = platform::user_proxy_settings();
    EXPECT_EQ(read.auto_detect, written.auto_detect);
    EXPECT_EQ(read.script_address, written.script_address);
    EXPECT_EQ(read.proxy, written.proxy);
    EXPECT_EQ(read.bypass, written.bypass);

    with_system({false, "", "", ""});
    const platform::ProxySettings none = platform::user_proxy_settings();
    EXPECT_FALSE(none.auto_detect);
    EXPECT_EQ(none.script_address + none.proxy + none.bypass, "");
}

#ifdef _WIN32
// WinHTTP fetches the script itself and checks the server's certificate against
// the system's roots: the test root joins them for this Wine prefix.
void trust_test_root_in_system(const std::vector<std::uint8_t>& pem) {
    DWORD size = 0;
    const auto* text = reinterpret_cast<const char*>(pem.data());
    ASSERT_TRUE(CryptStringToBinaryA(text, static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                                     nullptr, nullptr));
    std::vector<BYTE> der(size);
    ASSERT_TRUE(CryptStringToBinaryA(text, static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(), &size,
                                     nullptr, nullptr));
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                                 CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    CertCloseStore(store, 0);
}
#endif

TEST_P(ScriptedProxy, TheConfigurationScriptChoosesTheProxy) {
#ifdef _WIN32
    trust_test_root_in_system(s->ca);
#endif
    // The script sends nginx through proxy A and every other server direct (servers.py).
    const Fetcher fetcher = with_system({false, s->nginx("/proxy.pac"), proxy("proxy_b_port"), ""});
    const auto through_a = logged("proxy_a_log", [&] {
        const auto manifest = read_manifest(fetcher, s->nginx("/downloads"));
        ASSERT_TRUE(manifest.ok()) << manifest.message();
        EXPECT_TRUE(fetch_url(fetcher, s->odd("/headers")).ok());
    });
    EXPECT_EQ(tunnels(through_a, "https_port"), 1);
    EXPECT_EQ(tunnels(through_a, "odd_port"), 0);
}

TEST_P(ScriptedProxy, NoWpadAnswerCostsAtMostTheTimeBoxOnceAndThenGoesDirect) {
    const Fetcher fetcher = with_system({true, "", "", ""}, 3s);
    const auto start = std::chrono::steady_clock::now();
    const auto first = fetch_url(fetcher, s->nginx("/ok.txt"));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(first.ok()) << first.message();
    EXPECT_LT(took, 3s + 2s);

    const auto again = std::chrono::steady_clock::now();
    EXPECT_TRUE(fetch_url(fetcher, s->nginx("/ok.txt")).ok());
    EXPECT_LT(std::chrono::steady_clock::now() - again, 2s);
}

INSTANTIATE_TEST_SUITE_P(Settings, ScriptedProxy, ::testing::Values(SettingsFrom::WindowsRegistry),
                         [](const auto&) { return std::string("WindowsRegistry"); });

}  // namespace
