/*
 * Tests render_status_page output from a StatusPageView, first as one exact string and then line
 * by line through lines_of, picking out the capture paragraph, the tone paragraph and form, and
 * the error block by index. Each test builds a fresh view and sets only the fields it needs. Every
 * rendered page must have exactly 32 lines, so these indices hold in every state. The last test
 * checks html_escape directly, which the page applies to the audio error text.
 */
#include "web/status_page.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "web/html_escape.hpp"

namespace velmora {
namespace {

// Hints that the page adds after a warning capture paragraph; each case below expects the one
// chosen by its state and its error text.
constexpr const char* HINT_CHECK_PLAYBACK = "PC에서 오디오를 재생 중인지 확인한 뒤 앱을 다시 실행하세요.";
constexpr const char* HINT_NO_AUDIO_BUFFERS =
    "화면 캡처 권한은 통과했지만 macOS가 시스템 오디오 버퍼를 제공하지 않고 있습니다. macOS 13에서는 "
    "BlackHole 같은 가상 오디오 출력 장치 또는 macOS 14.2 이상의 Core Audio Tap 방식이 필요합니다.";
constexpr const char* HINT_EARLIER_INSTANCE =
    "이전 PC Velmora Sender가 남아 있을 수 있습니다. 앱을 완전히 종료한 뒤 다시 실행하세요.";

// Splits on '\n' without dropping anything. Text after the last newline becomes the final element,
// so a page with no trailing newline gives one element per line, and an empty string gives one
// empty element.
std::vector<std::string> lines_of(const std::string& page) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const auto end = page.find('\n', start);
        // When end is npos, end - start is still a huge count, so substr takes the rest of the
        // string.
        lines.push_back(page.substr(start, end - start));
        if (end == std::string::npos) {
            return lines;
        }
        start = end + 1;
    }
}

// The QR markup and the payload come out verbatim, braces and '&' included, while the error text
// is escaped. 76800 bytes show as 75.0 KB (76800 / 1024), and levels print with three decimals, so
// 0.0625 shows as 0.062 and 0.1875 as 0.188.
TEST(StatusPage, WholePageByteForByte) {
    StatusPageView view;
    view.snapshot.audio_source = "mock";
    view.snapshot.audio_source_running = true;
    view.snapshot.audio_frames = 10;
    view.snapshot.audio_bytes = 76800;
    view.snapshot.audio_peak_level = 0.0625f;
    view.snapshot.audio_rms_level = 0.1875f;
    view.snapshot.last_audio_error = "ok: <b>&</b>";
    view.qr_svg = "<svg>{}</svg>";
    view.payload = "velmora://connect?host=10.0.0.2&port=48100&token=t{}";
    view.test_tone_on = false;

    const std::string expected =
        "<!doctype html>\n"
        "<html lang=\"ko\">\n"
        "<head>\n"
        "  <meta charset=\"utf-8\">\n"
        "  <meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n"
        "  <title>PC Velmora Sender</title>\n"
        "  <style>\n"
        "    body { margin:0; min-height:100vh; display:grid; place-items:center; background:#101418; "
        "color:#f5f7fa; font-family:-apple-system,BlinkMacSystemFont,\"Segoe UI\",sans-serif; }\n"
        "    main { width:min(520px,calc(100vw - 40px)); text-align:center; }\n"
        "    .qr { display:inline-block; padding:18px; background:white; border-radius:8px; }\n"
        "    code { display:block; margin-top:18px; padding:12px; overflow-wrap:anywhere; "
        "background:#1c242c; border-radius:8px; text-align:left; color:#d6e4ff; }\n"
        "    h1 { font-size:28px; margin:0 0 8px; }\n"
        "    p { color:#aab6c3; margin:0 0 22px; }\n"
        "    .ok { color:#85e89d; margin-top:18px; }\n"
        "    .warn { color:#ffcc66; margin-top:18px; }\n"
        "    button { border:0; border-radius:8px; padding:12px 16px; margin-top:12px; "
        "background:#3b82f6; color:white; font:inherit; font-weight:700; cursor:pointer; }\n"
        "    button:active { transform:translateY(1px); }\n"
        "  </style>\n"
        "</head>\n"
        "<body>\n"
        "  <main>\n"
        "    <h1>PC Velmora Sender</h1>\n"
        "    <p>iPhone 앱에서 QR 코드를 스캔하면 연결됩니다.</p>\n"
        "    <div class=\"qr\"><svg>{}</svg></div>\n"
        "    <p class=\"ok\">캡처 실행 중 · 10 frames · 75.0 KB · peak 0.062 · rms 0.188</p>\n"
        "    <p class=\"warn\">송신 테스트톤 꺼짐</p>\n"
        "    <form method=\"post\" action=\"/test-tone/on\"><button type=\"submit\">송신 테스트톤 켜기"
        "</button></form>\n"
        "    <code>velmora://connect?host=10.0.0.2&port=48100&token=t{}</code>\n"
        "    <code>ok: &lt;b&gt;&amp;&lt;/b&gt;</code>\n"
        "  </main>\n"
        "</body>\n"
        "</html>";
    const std::string page = render_status_page(view);
    EXPECT_EQ(page, expected);
    // The page has 32 lines and no trailing newline; the other tests rely on this count for their
    // indices.
    EXPECT_EQ(lines_of(page).size(), 32u);
}

// One capture state and the two page lines it must produce.
struct CaptureCase {
    const char* name;
    bool running;
    std::uint64_t frames;
    std::uint64_t bytes;
    float peak;
    float rms;
    std::optional<std::string> error;
    std::string capture_line;  // line 25
    std::string error_line;    // line 29
};

// Running with frames gives the ok class with size, peak and rms. Running with no frames but
// audioBuffers=0 in the error gives a warning with HINT_NO_AUDIO_BUFFERS. When stopped, the
// escaped error or a placeholder takes the place of the size, rms is dropped, and a hint chosen
// from the error text follows. The error block is four spaces when there is no error; otherwise it
// is the escaped error in a code element, even while capture runs normally.
TEST(StatusPage, CaptureParagraphAndErrorBlock) {
    const std::string hint5 = HINT_CHECK_PLAYBACK;
    // 11796480 bytes is 11.25 MiB and shows as 11.2 MB. Sizes are not printed once capture is
    // stopped, so the 1023 bytes never appear.
    const CaptureCase cases[] = {
        {"nothing yet", false, 0, 0, 0.0f, 0.0f, std::nullopt,
         "    <p class=\"warn\">캡처 중지됨 · 0 frames · 오디오 캡처 프레임이 아직 없습니다. · peak 0.000</p><p>" +
             hint5 + "</p>",
         "    "},
        {"running", true, 10, 76800, 0.0625f, 0.1875f, std::nullopt,
         "    <p class=\"ok\">캡처 실행 중 · 10 frames · 75.0 KB · peak 0.062 · rms 0.188</p>", "    "},
        {"stopped with markup in the error", false, 3, 23040, 0.5f, 0.25f, "bad <tag> & \"q\" 'a'",
         "    <p class=\"warn\">캡처 중지됨 · 3 frames · bad &lt;tag&gt; &amp; &quot;q&quot; &#39;a&#39; · peak "
         "0.500</p><p>" +
             hint5 + "</p>",
         "    <code>bad &lt;tag&gt; &amp; &quot;q&quot; &#39;a&#39;</code>"},
        {"no system audio before any chunk", true, 0, 0, 0.0f, 0.0f, "ok: screenFrames=12 audioBuffers=0",
         "    <p class=\"warn\">시스템 오디오 미수신 · 0 frames · 0 B · peak 0.000</p><p>" +
             std::string(HINT_NO_AUDIO_BUFFERS) + "</p>",
         "    <code>ok: screenFrames=12 audioBuffers=0</code>"},
        {"same text once chunks flow", true, 600, 11796480, 0.25f, 0.125f, "ok: screenFrames=12 audioBuffers=0",
         "    <p class=\"ok\">캡처 실행 중 · 600 frames · 11.2 MB · peak 0.250 · rms 0.125</p>",
         "    <code>ok: screenFrames=12 audioBuffers=0</code>"},
        {"same text, chunks, stopped", false, 2, 1023, 0.25f, 0.125f, "screenFrames=1 audioBuffers=0",
         "    <p class=\"warn\">캡처 중지됨 · 2 frames · screenFrames=1 audioBuffers=0 · peak 0.250</p><p>" +
             std::string(HINT_NO_AUDIO_BUFFERS) + "</p>",
         "    <code>screenFrames=1 audioBuffers=0</code>"},
        {"stdin ended", false, 50, 384000, 1.0f, 0.5f, "stdin stopped: early eof",
         "    <p class=\"warn\">캡처 중지됨 · 50 frames · stdin stopped: early eof · peak 1.000</p><p>" +
             std::string(HINT_EARLIER_INSTANCE) + "</p>",
         "    <code>stdin stopped: early eof</code>"},
    };
    for (const auto& c : cases) {
        StatusPageView view;
        view.snapshot.audio_source_running = c.running;
        view.snapshot.audio_frames = c.frames;
        view.snapshot.audio_bytes = c.bytes;
        view.snapshot.audio_peak_level = c.peak;
        view.snapshot.audio_rms_level = c.rms;
        // A nullopt error covers the page with no error text at all, which is different from an
        // empty string.
        view.snapshot.last_audio_error = c.error;
        const auto lines = lines_of(render_status_page(view));
        // ASSERT ends the loop on a page of the wrong size before lines is indexed.
        ASSERT_EQ(lines.size(), 32u) << c.name;
        EXPECT_EQ(lines[24], c.capture_line) << c.name;
        EXPECT_EQ(lines[28], c.error_line) << c.name;
    }
}

// The tone paragraph and the form at indices 25 and 26 change together. The form always posts to
// the route for the other state, so while the tone is off the form offers /test-tone/on.
TEST(StatusPage, ToneSwitchTexts) {
    const struct {
        bool on;
        const char* paragraph;
        const char* form;
    } cases[] = {
        {false, "    <p class=\"warn\">송신 테스트톤 꺼짐</p>",
         "    <form method=\"post\" action=\"/test-tone/on\"><button type=\"submit\">송신 테스트톤 "
         "켜기</button></form>"},
        {true, "    <p class=\"ok\">송신 테스트톤 켜짐 · iPhone에서 440Hz 톤이 들려야 합니다.</p>",
         "    <form method=\"post\" action=\"/test-tone/off\"><button type=\"submit\">송신 테스트톤 "
         "끄기</button></form>"},
    };
    for (const auto& c : cases) {
        StatusPageView view;
        view.test_tone_on = c.on;
        const auto lines = lines_of(render_status_page(view));
        EXPECT_EQ(lines[25], c.paragraph);
        EXPECT_EQ(lines[26], c.form);
    }
}

// Each of & < > " ' maps to its entity in a single pass. Existing entities are therefore escaped
// again (&amp; becomes &amp;amp;), and non-ASCII text passes unchanged.
TEST(HtmlEscape, ReplacesTheFiveCharactersOnce) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"plain 한글 · text", "plain 한글 · text"},
        {"a & b", "a &amp; b"},
        {"&amp;", "&amp;amp;"},
        {"<script>alert(\"x\")</script>", "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;"},
        {"it's", "it&#39;s"},
        {"&lt;", "&amp;lt;"},
    };
    for (const auto& [text, escaped] : cases) {
        EXPECT_EQ(html_escape(text), escaped);
    }
}

}  // namespace
}  // namespace velmora
