#include "web/listen_page.hpp"

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "web/page_assets.hpp"

namespace velmora {
namespace {

// The page must work on a network with nothing but the sender: no script, style, font or
// image may come from anywhere else, and nothing may be fetched by URL except our own routes.
TEST(ListenPage, LoadsNothingFromElsewhere) {
    std::string page(listen_page_html());
    // The one link is an empty icon written in place, which spares the browser asking for
    // /favicon.ico.
    const std::string empty_icon = R"(<link rel="icon" href="data:,">)";
    ASSERT_NE(page.find(empty_icon), std::string::npos);
    page.erase(page.find(empty_icon), empty_icon.size());
    for (const char* outside : {"http://", "https://", "src=", "href=", "@import", "url(", "<link", "<img"}) {
        SCOPED_TRACE(outside);
        EXPECT_EQ(page.find(outside), std::string::npos);
    }
    // The stream, the status page (for the token check) and the sender's clock (for playing in
    // step with other listeners) are the only addresses, all on the page's own host.
    const std::regex address(R"(location\.host|fetch\('([^']*)')");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), address); it != std::sregex_iterator(); ++it) {
        if ((*it)[1].matched) {
            const std::string fetched = (*it)[1].str();
            EXPECT_TRUE(fetched == "/" || fetched == "/clock?token=") << fetched;
        }
    }
}

// The token is the person's: the page is the same for everyone and keeps no token of its own.
TEST(ListenPage, TheAnswerIsTheSamePageForEveryone) {
    const HttpResponse response = serve_listen_page();
    EXPECT_EQ(response.result(), HttpStatus::ok);
    EXPECT_EQ(response.body(), listen_page_html());
    EXPECT_NE(response.body().find("/ws?token="), std::string::npos);
    EXPECT_NE(response.body().find("class StreamPlayer"), std::string::npos);
}

}  // namespace
}  // namespace velmora
