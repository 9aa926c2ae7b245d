/*
 * Tests build_pairing_url, which puts the host, port and token into a velmora connect URL followed
 * by the fixed stream format. It also tests make_pairing_info, which gathers one run's token, LAN
 * address, URL and QR SVG.
 */
#include <gtest/gtest.h>

#include "pairing/pairing.hpp"
#include "pairing/qr_code.hpp"
#include "platform/lan_address.hpp"

namespace velmora {
namespace {

using boost::asio::ip::make_address_v4;

struct UrlCase {
    const char* host;
    std::uint16_t port;
    const char* token;
    const char* url;
};

TEST(PairingUrl, CarriesHostPortTokenAndTheFixedStreamFormat) {
    // The ports run from 1 to 65535, and the tokens mix the letters and digits a token can hold.
    const UrlCase cases[] = {
        {"192.168.100.200", 48100, "aB3dE5fG7hJ9kL1mN2pQ4rS6",
         "velmora://connect?host=192.168.100.200&port=48100&token=aB3dE5fG7hJ9kL1mN2pQ4rS6"
         "&codec=pcm_f32le&sampleRate=48000&channels=2"},
        {"10.0.0.5", 1, "AAAAAAAAAAAAAAAAAAAAAAAA",
         "velmora://connect?host=10.0.0.5&port=1&token=AAAAAAAAAAAAAAAAAAAAAAAA"
         "&codec=pcm_f32le&sampleRate=48000&channels=2"},
        {"127.0.0.1", 65535, "0123456789zyxwvutsrqponm",
         "velmora://connect?host=127.0.0.1&port=65535&token=0123456789zyxwvutsrqponm"
         "&codec=pcm_f32le&sampleRate=48000&channels=2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(build_pairing_url(make_address_v4(c.host), c.port, c.token), c.url);
    }
}

TEST(PairingInfo, HoldsOneRunsTokenAddressUrlAndItsQrCode) {
    const auto info = make_pairing_info(48100);
    ASSERT_TRUE(info) << info.error().one_line();

    EXPECT_EQ(info->port, 48100);
    EXPECT_EQ(info->token.size(), TOKEN_LENGTH);
    // The host is whatever choose_lan_address picks, so the test holds on any machine.
    EXPECT_EQ(info->host, choose_lan_address());
    EXPECT_EQ(info->payload, build_pairing_url(info->host, info->port, info->token));
    const auto svg = render_qr_svg(info->payload);
    ASSERT_TRUE(svg);
    EXPECT_EQ(info->qr_svg, svg.value());
    // Each call draws a new token, so two infos differ.
    EXPECT_NE(make_pairing_info(48100)->token, info->token);
}

}  // namespace
}  // namespace velmora
