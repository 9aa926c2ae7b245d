#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "web/request_origin.hpp"

namespace velmora {
namespace {

TEST(LocalNames, AcceptsAddressesLocalhostAndThisComputersNames) {
    const LocalNames names("Studio-PC.home.example");
    struct Case {
        const char* host;
        bool accepted;
    };
    const Case cases[] = {
        {"192.168.0.7", true},        {"192.168.0.7:48100", true}, {"127.0.0.1", true},
        {"[::1]", true},              {"[::1]:48100", true},       {"localhost", true},
        {"LOCALHOST:48100", true},    {"studio-pc", true},         {"Studio-PC.local", true},
        {"studio-pc.home.example", true}, {"studio-pc.local.", true},
        {"evil.example", false},      {"studio-pc-evil.example", false}, {"", false},
        {"192.168.0", false},         {"10.1", false},             {"1.2.3.256", false},
        {"0x7f.0.0.1", false},        {"1.2.3.4.5", false},        {"1..3.4", false},         {"[::1", false},             {"::1", false},
        {"evil.example:48100", false}, {"xstudio-pc.local", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names.accepts(c.host), c.accepted) << c.host;
    }
}

TEST(LocalNames, WithoutAHostNameOnlyAddressesAndLocalhostPass) {
    const LocalNames names("");
    EXPECT_TRUE(names.accepts("10.0.0.2"));
    EXPECT_TRUE(names.accepts("localhost"));
    EXPECT_FALSE(names.accepts("anything"));
    EXPECT_FALSE(names.accepts(".local"));
}

TEST(OriginAuthority, TakesTheAuthorityOfAUrl) {
    EXPECT_EQ(origin_authority("http://192.168.0.7:48100"), std::optional<std::string_view>("192.168.0.7:48100"));
    EXPECT_EQ(origin_authority("https://evil.example"), std::optional<std::string_view>("evil.example"));
    EXPECT_EQ(origin_authority("http://[::1]:8/"), std::optional<std::string_view>("[::1]:8"));
    EXPECT_EQ(origin_authority("evil.example"), std::nullopt);
    EXPECT_EQ(origin_authority("http://"), std::nullopt);
}

}  // namespace
}  // namespace velmora
