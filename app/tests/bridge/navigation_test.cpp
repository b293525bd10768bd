// The window keeps showing the program's own page: navigations elsewhere are refused, and
// answers that bring no new page leave the page's bridge working.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/plain_http_server.h"
#include "bridge/program_fixture.h"

namespace halvoren::test_support {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view home_page = "halvoren://localhost/index.html";

// A reply that has no page in it, and one that the view would download.
const std::map<std::string, std::string> replies = {
    {"/empty", "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"},
    {"/report.bin",
     "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Disposition: "
     "attachment; filename=\"report.bin\"\r\nContent-Length: 4\r\nConnection: close\r\n\r\n"
     "\x01\x02\x03\x04"},
    {"/page",
     "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 22\r\n"
     "Connection: close\r\n\r\n<title>elsewhere</title>"},
};

class Navigation : public ProgramTest {
  protected:
    // Runs what starts a navigation in a page marked as this document, gives the view time to
    // go, and expects the same document still on show with its bridge answering.
    static void expect_page_stays(const std::string& what, const std::string& script) {
        SCOPED_TRACE(what);
        auto marked = driver().execute("window.__stays = arguments[0]; " + script + "; return 1;",
                                       json::array({what}));
        ASSERT_TRUE(marked) << marked.error().text();
        std::this_thread::sleep_for(1500ms);
        auto state = driver().execute(
            "return { url: location.href, stays: window.__stays || null,"
            " bridge: typeof (window.__HALVOREN__ || {}).invoke };");
        ASSERT_TRUE(state) << state.error().text();
        EXPECT_EQ(*state, (json{{"url", home_page}, {"stays", what}, {"bridge", "function"}}));
        auto status = driver().invoke("get_vpn_status");
        ASSERT_TRUE(status) << status.error().text();
        EXPECT_TRUE(status->ok) << status->value.dump();
        EXPECT_EQ(status->value, (json{{"connected", false}, {"server", nullptr}}));
    }
};

TEST_F(Navigation, AnswersWithoutAPageAndDownloadsLeaveThePageWorking) {
    PlainHttpServer server(replies);
    ASSERT_FALSE(server.base_url().empty());
    const std::string base = server.base_url();
    expect_page_stays("a 204", "location.href = " + json(base + "/empty").dump());
    expect_page_stays("a download", "location.assign(" + json(base + "/report.bin").dump() + ")");
    // A download of the page's own file: WebKit saves it and the page goes on.
    expect_page_stays("a download of the page's own file",
                      "const a = document.createElement('a');"
                      "a.href = '/assets/32x32-CiJ1tG65.png'; a.download = 'icon.png';"
                      "document.body.appendChild(a); a.click(); a.remove()");
    EXPECT_EQ(server.requests(), std::vector<std::string>{})
        << "the view asked another origin for something";
}

TEST_F(Navigation, EveryWayToAnotherOriginIsRefusedBeforeAnythingIsSent) {
    PlainHttpServer server(replies);
    ASSERT_FALSE(server.base_url().empty());
    const std::string page = json(server.base_url() + "/page").dump();
    struct Case {
        const char* what;
        std::string script;
    };
    const Case cases[] = {
        {"location.href", "location.href = " + page},
        {"location.replace", "location.replace(" + page + ")"},
        {"window.open into the same window", "window.open(" + page + ", '_self')"},
        {"a plain link", "const a = document.createElement('a'); a.href = " + page +
                             "; document.body.appendChild(a); a.click(); a.remove()"},
        {"a form post",
         "const f = document.createElement('form'); f.method = 'post'; f.action = " + page +
             "; const i = document.createElement('input'); i.name = 'secret';"
             " i.value = 'x'; f.appendChild(i); document.body.appendChild(f); f.submit();"
             " f.remove()"},
        {"a data: page", "location.href = 'data:text/html,<title>elsewhere</title>'"},
        {"a blank page", "location.href = 'about:blank'"},
        {"a page the page made",
         "location.href = URL.createObjectURL(new Blob(['<p>x</p>'],"
         " { type: 'text/html' }))"},
        {"another host of the scheme", "location.href = 'halvoren://localhost.evil/index.html'"},
    };
    for (const Case& c : cases) {
        expect_page_stays(c.what, c.script);
    }
    EXPECT_EQ(server.requests(), std::vector<std::string>{}) << "a request left the program";

    // The view still goes where the program sends it: its own page, loaded anew.
    auto reload = driver().execute("location.reload(); return 1;");
    ASSERT_TRUE(reload) << reload.error().text();
    ASSERT_TRUE(wait_for_bridge());
    auto status = driver().invoke("get_vpn_status");
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_TRUE(status->ok) << status->value.dump();
}

}  // namespace
}  // namespace halvoren::test_support
