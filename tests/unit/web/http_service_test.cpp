// The routes over a real loopback connection to the in-process service.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/net_client.hpp"
#include "support/timing_messages.hpp"
#include "unit/web/support/service_fixture.hpp"

namespace velmora {
namespace {

using test::http_request;
using test::HttpReply;

// One row of the route table. content_type and allow hold the exact header values expected, or
// nullptr where the header must be absent.
struct RouteCase {
    const char* method;
    const char* target;
    unsigned status;
    const char* content_type;  // nullptr: no Content-Type header
    const char* allow;         // nullptr: no Allow header
    bool has_body;
};

// Paths match exactly and case-sensitively: a trailing slash, "//", "/index.html" and "/Health"
// are 404, while a query string never changes the route. A known path with a wrong method is 405,
// with Allow naming its methods, and an unknown path is 404 whatever the method. /clock with no
// token field is 400 with a text body, but with a wrong token it is 401 with none.
TEST(RouterService, EveryRouteAndMethod) {
    test::RunningService service;
    const RouteCase cases[] = {
        {"GET", "/", 200, "text/html; charset=utf-8", nullptr, true},
        {"GET", "/?anything=1", 200, "text/html; charset=utf-8", nullptr, true},
        {"GET", "/qr.svg", 200, "image/svg+xml; charset=utf-8", nullptr, true},
        {"GET", "/health", 200, "application/json", nullptr, true},
        {"GET", "/health?x", 200, "application/json", nullptr, true},
        {"GET", "/health/", 404, nullptr, nullptr, false},
        {"GET", "/listen", 200, "text/html; charset=utf-8", nullptr, true},
        {"GET", "/listen?token=x", 200, "text/html; charset=utf-8", nullptr, true},
        {"GET", "/listen/", 404, nullptr, nullptr, false},
        {"POST", "/listen", 405, nullptr, "GET,HEAD", false},
        {"GET", "/clock?token=AbCdEfGhIjKlMnOpQrStUv12", 200, "application/json", nullptr, true},
        {"GET", "/clock", 400, "text/plain; charset=utf-8", nullptr, true},
        {"GET", "/clock?token=x", 401, nullptr, nullptr, false},
        {"GET", "/clock/", 404, nullptr, nullptr, false},
        {"POST", "/clock?token=AbCdEfGhIjKlMnOpQrStUv12", 405, nullptr, "GET,HEAD", false},
        {"GET", "/Health", 404, nullptr, nullptr, false},
        {"GET", "/index.html", 404, nullptr, nullptr, false},
        {"GET", "//", 404, nullptr, nullptr, false},
        {"POST", "/nowhere", 404, nullptr, nullptr, false},
        {"POST", "/", 405, nullptr, "GET,HEAD", false},
        {"PUT", "/health", 405, nullptr, "GET,HEAD", false},
        {"DELETE", "/qr.svg", 405, nullptr, "GET,HEAD", false},
        {"OPTIONS", "/", 405, nullptr, "GET,HEAD", false},
        {"POST", "/ws", 405, nullptr, "GET,HEAD", false},
        {"GET", "/test-tone/on", 405, nullptr, "POST", false},
        {"HEAD", "/test-tone/off", 405, nullptr, "POST", false},
        {"PUT", "/test-tone/off", 405, nullptr, "POST", false},
        {"POST", "/test-tone/on/", 404, nullptr, nullptr, false},
        {"POST", "/test-tone/off", 303, nullptr, nullptr, false},
        {"POST", "/test-tone/off?x=1", 303, nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        const HttpReply reply = http_request(service.port(), c.method, c.target);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.header("Content-Type"),
                  c.content_type ? std::optional<std::string>(c.content_type) : std::nullopt);
        EXPECT_EQ(reply.header("Allow"), c.allow ? std::optional<std::string>(c.allow) : std::nullopt);
        EXPECT_EQ(!reply.body.empty(), c.has_body);
        // Every answer carries a Content-Length equal to its body size, so a bodiless answer must
        // say 0.
        EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));
    }
}

// The clock that the chunks' timing is told in, read as the answer is made, for the token's
// holder only (the Host and Origin rule: RequestGuard).
TEST(RouterService, ClockAnswersTheSteadyClockToTheTokenOnly) {
    test::RunningService service;
    const std::string right = std::string("/clock?token=") + test::TEST_TOKEN;
    std::uint64_t last = 0;
    // The token is looked up in the decoded query. Other fields are ignored, and a field name
    // given in percent-encoding that decodes to "token" still counts.
    for (const std::string& target :
         {right, right + "&timing=7&x", "/clock?x=1&%74oken=" + std::string(test::TEST_TOKEN)}) {
        SCOPED_TRACE(target);
        // Clock readings taken around the request bound the answer, and each answer must also
        // exceed the one before it.
        const std::uint64_t before = test::steady_now_us();
        const HttpReply reply = http_request(service.port(), "GET", target);
        const std::uint64_t after = test::steady_now_us();
        EXPECT_EQ(reply.status, 200u);
        EXPECT_EQ(reply.header("Content-Type"), "application/json");
        EXPECT_EQ(reply.header("Cache-Control"), "no-store");
        const auto clock = test::parse_clock_answer(reply.body);
        ASSERT_TRUE(clock) << reply.body;
        EXPECT_GE(*clock, before);
        EXPECT_LE(*clock, after);
        EXPECT_GT(*clock, last);
        last = *clock;
    }

    // The field name is case-sensitive and may appear only once, so a missing or repeated token
    // gives 400 with a parse message. An empty token, one character too many or a changed letter
    // case gives a bare 401. No refusal carries Cache-Control.
    const struct {
        std::string target;
        unsigned status;
        const char* body;
    } refusals[] = {
        {"/clock", 400, "Failed to deserialize query string: missing field `token`"},
        {"/clock?Token=" + std::string(test::TEST_TOKEN), 400,
         "Failed to deserialize query string: missing field `token`"},
        {right + "&token=" + test::TEST_TOKEN, 400, "Failed to deserialize query string: duplicate field `token`"},
        {"/clock?token=", 401, ""},
        {right + "x", 401, ""},
        {"/clock?token=aBCdEfGhIjKlMnOpQrStUv12", 401, ""},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.target);
        const HttpReply reply = http_request(service.port(), "GET", c.target);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
        EXPECT_EQ(reply.header("Cache-Control"), std::nullopt);
    }
}

// The SVG is served exactly as the fixture stored it.
TEST(RouterService, QrSvgIsTheStoredText) {
    test::RunningService service;
    EXPECT_EQ(http_request(service.port(), "GET", "/qr.svg").body, test::TEST_SVG);
}

TEST(RouterService, HeadMatchesGetWithoutBody) {
    test::RunningService service;
    // Every GET route, the refused ones included, must answer HEAD with the same status and
    // headers as GET.
    for (const char* target : {"/", "/qr.svg", "/health", "/listen", "/ws", "/ws?token=x", "/clock",
                               "/clock?token=AbCdEfGhIjKlMnOpQrStUv12"}) {
        SCOPED_TRACE(target);
        const auto get = http_request(service.port(), "GET", target);
        // HEAD and then a second request on the same connection: a body after the HEAD
        // answer would spoil the second answer.
        test::TcpClient client(service.port());
        client.write(test::format_request("HEAD", target, {}) + test::format_request("GET", "/health", {}));
        const auto head = client.read_response(true);
        const auto next = client.read_response();
        EXPECT_EQ(head.status, get.status);
        // The one-shot GET asked to close; compare everything else.
        EXPECT_EQ(test::without_header(head.headers, "Connection"), test::without_header(get.headers, "Connection"));
        // Content-Length still gives the size of the GET body, though no body follows.
        EXPECT_EQ(head.header("Content-Length"), std::to_string(get.body.size()));
        EXPECT_TRUE(head.body.empty());
        EXPECT_EQ(next.status, 200u);
        EXPECT_EQ(next.header("Content-Type"), "application/json");
    }
}

TEST(RouterService, TestToneSwitchRoundTrip) {
    test::RunningService service;
    auto& tone = *service.state().tone;

    // The switch answers 303 to "/", which sends a browser from the form back to the home page,
    // and the page then shows the tone's new state.
    auto reply = http_request(service.port(), "POST", "/test-tone/on");
    EXPECT_EQ(reply.status, 303u);
    EXPECT_EQ(reply.header("Location"), "/");
    EXPECT_TRUE(reply.body.empty());
    EXPECT_TRUE(tone.is_on());

    auto page = http_request(service.port(), "GET", "/").body;
    EXPECT_NE(page.find("<p class=\"ok\">송신 테스트톤 켜짐 · iPhone에서 440Hz 톤이 들려야 합니다.</p>"),
              std::string::npos);
    EXPECT_NE(page.find("action=\"/test-tone/off\"><button type=\"submit\">송신 테스트톤 끄기</button>"),
              std::string::npos);

    // Only POST switches the tone. A GET to a POST-only route is 405 and leaves the tone as it
    // was, and a request body on a POST is ignored.
    EXPECT_EQ(http_request(service.port(), "GET", "/test-tone/off").status, 405u);
    EXPECT_TRUE(tone.is_on()) << "a refused method must not switch";
    EXPECT_EQ(http_request(service.port(), "POST", "/test-tone/on", {}, "ignored=body").status, 303u);
    EXPECT_TRUE(tone.is_on());

    EXPECT_EQ(http_request(service.port(), "POST", "/test-tone/off").status, 303u);
    EXPECT_FALSE(tone.is_on());
    page = http_request(service.port(), "GET", "/").body;
    EXPECT_NE(page.find("<p class=\"warn\">송신 테스트톤 꺼짐</p>"), std::string::npos);
    EXPECT_NE(page.find("action=\"/test-tone/on\">"), std::string::npos);
}

// The health JSON and the home page read the same live stats. Ten chunks of 7680 bytes give 76800
// bytes, which the page shows as 75.0 KB (76800 / 1024). Levels on the page have three decimals,
// so 0.0625 shows as 0.062.
TEST(RouterService, HealthShowsTheLiveStatistics) {
    test::RunningService service;
    auto& stats = *service.state().stats;
    EXPECT_EQ(http_request(service.port(), "GET", "/health").body,
              R"({"status":"ok","codec":"pcm_f32le","sample_rate":48000,"channels":2,"chunk_ms":20,)"
              R"("audio_source":"starting","audio_source_running":false,"audio_frames":0,"audio_bytes":0,)"
              R"("audio_peak_level":0.0,"audio_rms_level":0.0,"last_audio_error":null})");

    // The source, the running flag and the chunks are set through the stats API. The error then
    // carries a tab that the JSON must escape.
    stats.set_source("mock");
    stats.set_running();
    for (int i = 0; i < 10; ++i) {
        stats.record_chunk(7680, 0.1f, 0.0625f);
    }
    stats.set_error("tab\there");
    EXPECT_EQ(http_request(service.port(), "GET", "/health").body,
              R"({"status":"ok","codec":"pcm_f32le","sample_rate":48000,"channels":2,"chunk_ms":20,)"
              R"("audio_source":"mock","audio_source_running":true,"audio_frames":10,"audio_bytes":76800,)"
              R"("audio_peak_level":0.1,"audio_rms_level":0.0625,"last_audio_error":"tab\there"})");
    const auto page = http_request(service.port(), "GET", "/").body;
    EXPECT_NE(page.find("<p class=\"ok\">캡처 실행 중 · 10 frames · 75.0 KB · peak 0.100 · rms 0.062</p>"),
              std::string::npos);
    EXPECT_NE(page.find("<code>" + std::string(test::TEST_PAYLOAD) + "</code>"), std::string::npos)
        << "the pairing URL keeps its '&'";
}

// Owns a temp status file named by the process id and written as raw bytes. The destructor removes
// the file when the test ends, whether it passes or fails.
class StatusFile {
public:
    explicit StatusFile(const std::string& text)
        : path_(std::filesystem::temp_directory_path() /
                ("velmora-web-status-" + std::to_string(::getpid()) + ".txt")) {
        write(text);
    }
    ~StatusFile() { std::filesystem::remove(path_); }
    void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The status file overlays every view without touching the shared stats. With "ok:" text the
// source still shows as running, but the page warns that no system audio arrived and gives the
// hint for that text. Other text shows the source as stopped, while stats.snapshot() stays
// running.
TEST(RouterService, StatusFileIsReadForEveryView) {
    // The leading spaces and the trailing newline are trimmed before the text is shown.
    StatusFile file("  ok: screenFrames=4 audioBuffers=0\n");
    test::RunningService service(file.path());
    auto& stats = *service.state().stats;
    stats.set_source("capture");
    stats.set_running();

    auto page = http_request(service.port(), "GET", "/").body;
    EXPECT_NE(
        page.find("    <p class=\"warn\">시스템 오디오 미수신 · 0 frames · 0 B · peak 0.000</p><p>화면 캡처 권한은"),
        std::string::npos);
    EXPECT_NE(page.find("    <code>ok: screenFrames=4 audioBuffers=0</code>\n"), std::string::npos);
    auto health = http_request(service.port(), "GET", "/health").body;
    EXPECT_NE(health.find(R"("audio_source_running":true,)"), std::string::npos) << health;
    EXPECT_NE(health.find(R"("last_audio_error":"ok: screenFrames=4 audioBuffers=0"})"), std::string::npos);

    // A change shows within a refresh interval of the file's reader; a bounded wait for it.
    file.write("TCC <denied> & more");
    // The page must HTML-escape the file's "<", ">" and "&".
    const std::string changed =
        "캡처 중지됨 · 0 frames · TCC &lt;denied&gt; &amp; more · peak 0.000</p><p>macOS 설정에서";
    // Polls at a quarter of the refresh interval for up to five seconds, and stops as soon as the
    // new text shows.
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(StatusFileCache::REFRESH_INTERVAL / 4)) {
        page = http_request(service.port(), "GET", "/").body;
        if (page.find(changed) != std::string::npos) {
            break;
        }
    }
    EXPECT_NE(page.find(changed), std::string::npos);
    // /health must show the stopped state for the new text too.
    health = http_request(service.port(), "GET", "/health").body;
    EXPECT_NE(health.find(R"("audio_source_running":false,)"), std::string::npos) << health;
    EXPECT_TRUE(stats.snapshot().audio_source_running) << "the shared record is never changed";
}

// A FIFO as the status file must never hold up request handling. Each view answers in time and
// shows the shared error, because the FIFO contributes no text.
TEST(RouterService, AStatusFileThatIsAFifoNeverHoldsUpTheViews) {
    const auto fifo = std::filesystem::temp_directory_path() / ("velmora-web-fifo-" + std::to_string(::getpid()));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    test::RunningService service(fifo);
    // Should a reader wait in the FIFO's open all the same, a writer coming and going lets
    // it go, so that a failing test still ends.
    struct ReleaseReaders {
        std::filesystem::path path;
        ~ReleaseReaders() {
            // A nonblocking write open of a FIFO succeeds only while a reader is waiting, and
            // opening and closing it frees that reader. With no reader the open fails and is
            // skipped.
            if (const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) {
                ::close(fd);
            }
            std::filesystem::remove(path);
        }
    } release{fifo};
    // A known error that must show unchanged in every answer.
    service.state().stats->set_error("own text");
    // More parallel views than the service has threads: each one blocked would stall it.
    std::vector<std::future<HttpReply>> replies;
    for (int i = 0; i < 4; ++i) {
        replies.push_back(std::async(std::launch::async,
                                     [&, i] { return http_request(service.port(), "GET", i % 2 ? "/health" : "/"); }));
    }
    for (auto& reply : replies) {
        ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const HttpReply answer = reply.get();
        EXPECT_EQ(answer.status, 200u);
        EXPECT_NE(answer.body.find("own text"), std::string::npos);
    }
}

// An HTTP/1.1 connection serves request after request until one says "Connection: close", and then
// the service closes it. An HTTP/1.0 request without keep-alive is answered as 1.0 and then
// closed.
TEST(RouterService, KeepAliveAndClose) {
    test::RunningService service;
    test::TcpClient client(service.port());
    for (int i = 0; i < 3; ++i) {
        client.write(test::format_request("GET", "/health", {}));
        EXPECT_EQ(client.read_response().status, 200u);
    }
    client.write(test::format_request("GET", "/qr.svg", {{"Connection", "close"}}));
    EXPECT_EQ(client.read_response().status, 200u);
    EXPECT_TRUE(client.closed_by_peer(test::DEFAULT_WAIT));

    test::TcpClient old_client(service.port());
    old_client.write(test::format_request("GET", "/health", {}, {}, "HTTP/1.0"));
    const auto reply = old_client.read_response();
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.version, 10u);
    EXPECT_TRUE(old_client.closed_by_peer(test::DEFAULT_WAIT));
}

// An HTTP/1.0 client takes its connection as closing unless the answer says otherwise, so the
// answer must say "keep-alive" exactly when the connection stays open; an HTTP/1.1 one stays
// open unless either side says "close".
TEST(RouterService, TheAnswerTellsWhetherItsConnectionStaysOpen) {
    test::RunningService service;
    // The headers and body that every 200 case must match, apart from Connection.
    const HttpReply reference = http_request(service.port(), "GET", "/health");
    const struct {
        const char* name;
        const char* version;
        test::HeaderList headers;
        unsigned status;
        std::optional<std::string> connection;  // the answer's Connection header
        bool stays_open;
    } cases[] = {
        {"1.0", "HTTP/1.0", {}, 200, std::nullopt, false},
        {"1.0 keep-alive", "HTTP/1.0", {{"Connection", "keep-alive"}}, 200, "keep-alive", true},
        {"1.0 Keep-Alive in a list", "HTTP/1.0", {{"Connection", "X-Other, Keep-Alive"}}, 200, "keep-alive", true},
        // The service closes after this refusal whatever the client asked for.
        {"1.0 keep-alive refused",
         "HTTP/1.0",
         {{"Connection", "keep-alive"}, {"Transfer-Encoding", "chunked"}},
         501,
         std::nullopt,
         false},
        {"1.1", "HTTP/1.1", {}, 200, std::nullopt, true},
        {"1.1 close", "HTTP/1.1", {{"Connection", "close"}}, 200, "close", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TcpClient client(service.port());
        const std::string request = test::format_request("GET", "/health", c.headers, {}, c.version);
        client.write(request);
        const HttpReply reply = client.read_response();
        EXPECT_EQ(reply.status, c.status);
        // The answer's version follows the request's version.
        EXPECT_EQ(reply.version, std::string_view(c.version) == "HTTP/1.0" ? 10u : 11u);
        EXPECT_EQ(reply.header("Connection"), c.connection);
        // The Connection header may appear at most once.
        EXPECT_LE(reply.count("Connection"), 1u);
        if (c.status == 200) {
            EXPECT_EQ(test::without_header(reply.headers, "Connection"),
                      test::without_header(reference.headers, "Connection"));
            EXPECT_EQ(reply.body, reference.body);
        }
        // A connection that stays open is shown by a second answer on the same socket, and a
        // closing one by the peer closing within the default wait.
        if (c.stays_open) {
            client.write(request);
            EXPECT_EQ(client.read_response().status, c.status) << "a second request on the same connection";
        } else {
            EXPECT_TRUE(client.closed_by_peer(test::DEFAULT_WAIT));
        }
    }
}

// A 16 KiB header pushes the request head over the service's limit. The answer is 431 with
// "Connection: close", and the socket is then closed.
TEST(RouterService, OversizedRequestHeadIsRefusedWithItsStatusThenClosed) {
    test::RunningService service;
    test::TcpClient client(service.port());
    client.write(test::format_request("GET", "/health", {{"X-Filler", std::string(16 * 1024, 'a')}}));
    const auto reply = client.read_response();
    EXPECT_EQ(reply.status, 431u);
    EXPECT_EQ(reply.header("Connection"), "close");
    EXPECT_TRUE(client.closed_by_peer(test::DEFAULT_WAIT));

    // The service goes on serving others.
    EXPECT_EQ(http_request(service.port(), "GET", "/health").status, 200u);
}

}  // namespace
}  // namespace velmora
