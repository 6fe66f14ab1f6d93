// The proxy decision without a network: the user's settings as the system gives
// them, the order in which they are consulted, the time box around configuration
// scripts and the environment that overrules them all.

#include "delivery/proxy_route.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "delivery_support.h"

namespace {

using namespace std::chrono_literals;

TEST(FixedProxy, NamesTheProxyForHttpsInEitherForm) {
    const struct {
        const char* setting;
        const char* proxy;
    } cases[] = {
        {"proxy.corp:8080", "http://proxy.corp:8080"},
        {"  proxy.corp:8080  ", "http://proxy.corp:8080"},
        {"http=web:80;https=secure:8443;ftp=files:21", "http://secure:8443"},
        {"HTTPS=secure:8443", "http://secure:8443"},
        {"https=secure:8443 http=web:80", "http://secure:8443"},
        // No https entry: only a proxy for every scheme serves, else none.
        {"http=web:80;ftp=files:21", ""},
        {"http=web:80;any:3128", "http://any:3128"},
        {"socks=socks.corp:1080", ""},
        // Windows' own default port, not libcurl's 1080.
        {"proxy.corp", "http://proxy.corp:80"},
        {"http://proxy.corp:8080/", "http://proxy.corp:8080"},
        {"https://tls-proxy.corp:443", "https://tls-proxy.corp:443"},
        {"[fd00::1]:3128", "http://[fd00::1]:3128"},
        {"[fd00::1]", "http://[fd00::1]:80"},
        {"", ""},
        {";;", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(fixed_proxy(c.setting), c.proxy) << c.setting;
}

// Only the first entry of an answer is used, with no falling back to later ones: "PROXY
// first:3128; DIRECT" loses both its keyword and its DIRECT. DIRECT and an empty answer both come
// back as the empty string, which means no proxy.
TEST(ScriptAnswer, TakesTheFirstProxyOrGoesDirect) {
    EXPECT_EQ(script_answer_proxy("proxy.corp:8080"), "http://proxy.corp:8080");
    EXPECT_EQ(script_answer_proxy("first:8080;second:8080"), "http://first:8080");
    EXPECT_EQ(script_answer_proxy("first:8080 second:8080"), "http://first:8080");
    EXPECT_EQ(script_answer_proxy("PROXY first:3128; DIRECT"), "http://first:3128");
    EXPECT_EQ(script_answer_proxy("DIRECT"), "");
    EXPECT_EQ(script_answer_proxy(""), "");
}

TEST(Exceptions, MatchAsWindowsMatchesThem) {
    const struct {
        const char* host;
        long port;
        const char* exceptions;
        bool bypassed;
    } cases[] = {
        {"intranet", 443, "<local>", true},
        {"downloads.quarn.test", 443, "<local>", false},
        {"localhost", 443, "<local>", true},
        {"127.0.0.1", 443, "<local>", false},
        {"[::1]", 443, "<local>", false},
        {"downloads.quarn.test", 443, "*.quarn.test", true},
        {"DOWNLOADS.Quarn.TEST", 443, "*.quarn.test", true},
        {"quarn.test", 443, "*.quarn.test", false},
        {"evilquarn.test", 443, "*.quarn.test", false},
        {"10.1.2.3", 443, "10.*", true},
        {"110.1.2.3", 443, "10.*", false},
        {"files.corp.example", 443, "*corp*", true},
        {"downloads.quarn.test", 443, "downloads.quarn.test", true},
        {"downloads.quarn.test", 443, "quarn.test", false},
        {"downloads.quarn.test", 443, "other.test; *.quarn.test", true},
        {"downloads.quarn.test", 443, "other.test,*.quarn.test", true},
        {"downloads.quarn.test", 443, "other.test  *.quarn.test", true},
        // A scheme or a port in an entry narrows it.
        {"downloads.quarn.test", 443, "https://*.quarn.test", true},
        {"downloads.quarn.test", 443, "http://*.quarn.test", false},
        {"downloads.quarn.test", 8443, "*.quarn.test:8443", true},
        {"downloads.quarn.test", 443, "*.quarn.test:8443", false},
        {"[fd00::1]", 443, "[fd00::1]", true},
        {"[fd00::1]", 443, "fd00::1", true},
        {"downloads.quarn.test", 443, "", false},
        {"downloads.quarn.test", 443, "*", true},
    };
    for (const auto& c : cases) {
        // The call finds the free function; the row's expected value of the same name is reached
        // only through c.
        EXPECT_EQ(bypassed(c.host, c.port, c.exceptions), c.bypassed)
            << c.host << ":" << c.port << " in " << c.exceptions;
    }
}

// A SystemProxy over settings and a script of the test's own. Its state outlives
// the test, as a script the time box gave up on may still be running.
class FakeSystem {
    struct State {
        platform::ProxySettings settings;
        // Unless a test replaces it, the script fails: nullopt means no answer could be had, while
        // an empty string is an answer and means direct.
        std::function<std::optional<std::string>(std::string_view url, std::string_view script)> script =
            [](std::string_view, std::string_view) -> std::optional<std::string> { return std::nullopt; };
        // The counters are atomic because a script that overran its time box can still be running
        // on another thread while the test reads them.
        std::atomic<int> detections{0};
        std::atomic<int> script_runs{0};
    };
    // This must stay declared before the references below. Members are initialised in order of
    // declaration, and those references bind to what this pointer owns.
    std::shared_ptr<State> state_ = std::make_shared<State>();

public:
    platform::ProxySettings& settings = state_->settings;
    std::function<std::optional<std::string>(std::string_view, std::string_view)>& script = state_->script;
    std::atomic<int>& detections = state_->detections;
    std::atomic<int>& script_runs = state_->script_runs;

    // The seams capture the shared pointer by value and not this object, so each of them keeps the
    // state alive by itself. They also read the state at call time, which lets a test change
    // settings or script after the SystemProxy is made.
    SystemProxy make(std::chrono::milliseconds time_box = 2s) const {
        SystemProxy::Seams seams;
        seams.settings = [state = state_] { return state->settings; };
        seams.script = [state = state_](std::string_view url, std::string_view address) {
            // An empty script address is how a detection request is told from a run of the
            // configured script. Counting comes before the call, so a run that never answers in
            // time is counted too.
            ++(address.empty() ? state->detections : state->script_runs);
            return state->script(url, address);
        };
        seams.time_box = time_box;
        return SystemProxy(std::move(seams));
    }
};

TEST(SystemProxy, ConsultsDetectionThenTheScriptThenTheFixedProxy) {
    FakeSystem system;
    system.settings = {true, "https://config.corp/proxy.pac", "fixed.corp:8080", "*.internal.corp"};
    system.script = [](std::string_view url, std::string_view address) -> std::optional<std::string> {
        // Detection knows a proxy for one host only. For the others it answers with an empty
        // string, a valid "go direct", and not with nullopt.
        if (address.empty()) return url.find("detected") != std::string_view::npos ? "wpad.corp:3128" : "";
        return "pac.corp:3128";
    };
    SystemProxy proxy = system.make();
    // Detection answers for every address, direct included: nothing after it is asked.
    EXPECT_EQ(proxy.proxy_for("https://detected.test/a.zip"), "http://wpad.corp:3128");
    // A direct answer ends the search just as a proxy does, although a script and a fixed proxy
    // are both configured.
    EXPECT_EQ(proxy.proxy_for("https://other.test/a.zip"), "");
    EXPECT_EQ(system.script_runs, 0);

    // Without detection, the script; without either, the fixed proxy and its exceptions.
    system.settings.auto_detect = false;
    // The same SystemProxy sees the changed settings, so they are read again for each address and
    // not kept from its construction.
    EXPECT_EQ(proxy.proxy_for("https://downloads.quarn.test/a.zip"), "http://pac.corp:3128");
    system.settings.script_address.clear();
    EXPECT_EQ(proxy.proxy_for("https://downloads.quarn.test/a.zip"), "http://fixed.corp:8080");
    // The port in the address is split off before the exceptions are consulted; otherwise
    // "*.internal.corp" could not match "files.internal.corp:443".
    EXPECT_EQ(proxy.proxy_for("https://files.internal.corp:443/a.zip"), "");
    system.settings.proxy.clear();
    EXPECT_EQ(proxy.proxy_for("https://downloads.quarn.test/a.zip"), "");
}

TEST(SystemProxy, ANetworkWithoutWpadCostsOneTimeBoxPerRunThenGoesWithoutIt) {
    FakeSystem system;
    system.settings = {true, "", "fixed.corp:8080", ""};
    std::promise<void> release;
    // std::function needs a copyable target, which a lambda holding a plain std::future would not
    // be; hence the shared one.
    std::shared_future<void> released = release.get_future().share();
    // Detection that never answers in time, as on a network without WPAD.
    system.script = [released](std::string_view, std::string_view) -> std::optional<std::string> {
        // The limit lets the abandoned thread end by itself if the release never comes.
        released.wait_for(30s);
        return "late.corp:1";
    };
    SystemProxy proxy = system.make(300ms);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(proxy.proxy_for("https://downloads.quarn.test/plugins.json"), "http://fixed.corp:8080");
    const auto first = std::chrono::steady_clock::now() - start;
    // The lower bound shows that detection was given its full time box, the upper one that its 30
    // s wait was not sat out.
    EXPECT_GE(first, 300ms);
    EXPECT_LT(first, 3s);

    const auto again = std::chrono::steady_clock::now();
    // A different address is asked for, so giving up holds for the whole run and not for one
    // address.
    EXPECT_EQ(proxy.proxy_for("https://downloads.quarn.test/blender.zip"), "http://fixed.corp:8080");
    // The limit lies below the 300 ms time box, so a second wait for detection could not pass.
    EXPECT_LT(std::chrono::steady_clock::now() - again, 250ms);
    EXPECT_EQ(system.detections, 1) << "detection is not tried again in the same run";
    // Releasing comes last: earlier, detection could answer "late.corp:1" in time and hide what is
    // tested.
    release.set_value();
}

// The default script fails at once, so this covers failure without a timeout. The second address
// differs from the first, yet the script is run only once, and with no fixed proxy configured both
// go direct.
TEST(SystemProxy, AScriptThatCannotBeFetchedIsGivenUpForTheRun) {
    FakeSystem system;
    system.settings = {false, "https://config.corp/proxy.pac", "", ""};
    SystemProxy proxy = system.make();
    EXPECT_EQ(proxy.proxy_for("https://downloads.quarn.test/a.zip"), "");
    EXPECT_EQ(proxy.proxy_for("https://downloads.quarn.test/b.zip"), "");
    EXPECT_EQ(system.script_runs, 1);
}

TEST(ProxyRoute, AnExplicitProxyInTheEnvironmentWins) {
    delivery_test::EnvironmentGuard environment;
    FakeSystem system;
    system.settings = {false, "", "fixed.corp:8080", ""};
    SystemProxy proxy = system.make();
    const std::string url = "https://downloads.quarn.test/plugins.json";

    // This needs an environment that names no proxy, as a variable found there would win over the
    // fixed proxy.
    EXPECT_EQ(proxy_route(url, &proxy), (ProxyRoute{ProxyRoute::Way::Proxy, "http://fixed.corp:8080"}));
    // Without a SystemProxy to ask, the decision is left to the environment even though nothing is
    // set there; it is not Direct.
    EXPECT_EQ(proxy_route(url, nullptr).way, ProxyRoute::Way::Environment);
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        environment.set(name, "http://env.corp:3128");
        EXPECT_EQ(proxy_route(url, &proxy).way, ProxyRoute::Way::Environment) << name;
        // Each variable is unset again before the next, or the later names would pass on the
        // strength of an earlier one.
        environment.set(name, std::nullopt);
    }
    // http_proxy is for http addresses only, as libcurl reads it; an empty value names nothing.
    environment.set("http_proxy", "http://env.corp:3128");
    environment.set("https_proxy", "");
    EXPECT_EQ(proxy_route(url, &proxy).way, ProxyRoute::Way::Proxy);

    // With a SystemProxy that finds nothing the way is Direct, unlike the null case above.
    system.settings.proxy.clear();
    EXPECT_EQ(proxy_route(url, &proxy).way, ProxyRoute::Way::Direct);
}

}  // namespace
