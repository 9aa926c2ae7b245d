#include "pairing/pairing.hpp"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "audio/chunk.hpp"
#include "pairing/qr_code.hpp"
#include "platform/lan_address.hpp"
#include "platform/secure_random.hpp"

namespace velmora {

namespace {

// Enough words for a whole token in one system call almost always (1 in 32 words is rejected).
constexpr std::size_t WORDS_PER_BATCH = 32;

// Hands out 32-bit words from a batch of WORDS_PER_BATCH secure random words; next_ starts at the
// batch size, so the first call fills the batch.
class SecureWordSource {
public:
    std::uint32_t next() {
        if (next_ == batch_.size()) {
            refill();
        }
        return batch_[next_++];
    }

private:
    void refill() {
        auto filled = fill_secure_random(std::as_writable_bytes(std::span(batch_)));
        if (!filled) {
            std::fprintf(stderr, "Error: %s\n", filled.error().one_line().c_str());
            // A failed fill ends the program here instead of returning, so no token is ever built
            // from unfilled words.
            std::abort();
        }
        next_ = 0;
    }

    std::array<std::uint32_t, WORDS_PER_BATCH> batch_{};
    std::size_t next_ = WORDS_PER_BATCH;
};

}  // namespace

std::string pairing_token_from_words(const std::function<std::uint32_t()>& next_word) {
    std::string token;
    token.reserve(TOKEN_LENGTH);
    while (token.size() < TOKEN_LENGTH) {
        // Shifting by 26 keeps the top 6 bits, 0 to 63. The alphabet has 62 characters, so 62 and
        // 63 are dropped and the loop draws again, which happens for 2 in 64 words.
        const std::uint32_t index = next_word() >> 26;
        if (index < TOKEN_ALPHABET.size()) {
            token.push_back(TOKEN_ALPHABET[index]);
        }
    }
    return token;
}

std::string make_pairing_token() {
    SecureWordSource source;
    return pairing_token_from_words([&source] { return source.next(); });
}

std::string build_pairing_url(const boost::asio::ip::address_v4& host, std::uint16_t port, std::string_view token) {
    std::string url = "velmora://connect?host=" + host.to_string();
    url += "&port=" + std::to_string(port);
    url += "&token=";
    url += token;
    url += "&codec=pcm_f32le&sampleRate=" + std::to_string(SAMPLE_RATE);
    url += "&channels=" + std::to_string(CHANNELS);
    return url;
}

Result<PairingInfo> make_pairing_info(std::uint16_t port) {
    PairingInfo info;
    info.token = make_pairing_token();
    info.host = choose_lan_address();
    info.port = port;
    // The URL needs the token, host and port set above it.
    info.payload = build_pairing_url(info.host, info.port, info.token);
    auto svg = render_qr_svg(info.payload);
    if (!svg) {
        return std::move(svg).error();
    }
    info.qr_svg = std::move(svg).value();
    return info;
}

}  // namespace velmora
