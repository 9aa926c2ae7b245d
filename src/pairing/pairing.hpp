#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/ip/address_v4.hpp>

#include "core/result.hpp"

namespace velmora {

inline constexpr std::string_view TOKEN_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr std::size_t TOKEN_LENGTH = 24;

// The pairing data of one run.
struct PairingInfo {
    boost::asio::ip::address_v4 host;
    std::uint16_t port = 0;
    std::string token;
    std::string payload;  // the pairing URL
    std::string qr_svg;   // the QR code of `payload`
};

// A new pairing token from the system's secure random generator. Aborts the program if the
// system generator fails: a guessable token must never be handed out.
std::string make_pairing_token();

// The token drawn from `next_word`: each character takes the top 6 bits of a 32-bit word as its
// index into TOKEN_ALPHABET, and words whose index falls past the alphabet are thrown away,
// so every character is uniform over the 62.
std::string pairing_token_from_words(const std::function<std::uint32_t()>& next_word);

// "velmora://connect?host=...&port=...&token=...&codec=pcm_f32le&sampleRate=48000&channels=2".
std::string build_pairing_url(const boost::asio::ip::address_v4& host, std::uint16_t port, std::string_view token);

// Token, LAN address, URL and QR code, in that order. Only the QR code can fail.
Result<PairingInfo> make_pairing_info(std::uint16_t port);

}  // namespace velmora
