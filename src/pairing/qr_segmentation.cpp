#include "pairing/qr_segmentation.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

namespace velmora {

namespace {

constexpr std::string_view ALPHANUMERIC_CHARSET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
constexpr int MODE_INDICATOR_BITS = 4;
constexpr std::int64_t UNREACHED = std::numeric_limits<std::int64_t>::max();

// A state is the mode of the segment being written and how many characters of its current
// group are already written: numeric packs 3 digits into 10 bits (1 into 4, 2 into 7),
// alphanumeric 2 characters into 11 bits (1 into 6), bytes are 8 bits each.
struct State {
    QrMode mode;
    int filled;  // characters of the segment modulo the group size
};

constexpr std::array<State, 6> STATES{{
    {QrMode::numeric, 0},
    {QrMode::numeric, 1},
    {QrMode::numeric, 2},
    {QrMode::alphanumeric, 0},
    {QrMode::alphanumeric, 1},
    {QrMode::byte, 0},
}};

int group_size(QrMode mode) {
    switch (mode) {
        case QrMode::numeric: return 3;
        case QrMode::alphanumeric: return 2;
        case QrMode::byte: return 1;
    }
    return 1;
}

std::size_t state_index(QrMode mode, int filled) {
    switch (mode) {
        case QrMode::numeric: return static_cast<std::size_t>(filled);
        case QrMode::alphanumeric: return 3 + static_cast<std::size_t>(filled);
        case QrMode::byte: return 5;
    }
    return 5;
}

// Bits that one more character adds to a segment whose current group already holds `filled`.
int next_character_bits(QrMode mode, int filled) {
    switch (mode) {
        case QrMode::numeric: return filled == 0 ? 4 : 3;
        case QrMode::alphanumeric: return filled == 0 ? 6 : 5;
        case QrMode::byte: return 8;
    }
    return 8;
}

constexpr std::size_t NO_STATE = STATES.size();

struct Step {
    std::int64_t bits = UNREACHED;
    std::size_t previous = NO_STATE;  // state before this character; NO_STATE before the first
    bool starts_segment = false;
};

}  // namespace

bool qr_mode_holds(QrMode mode, char c) {
    switch (mode) {
        case QrMode::numeric: return c >= '0' && c <= '9';
        case QrMode::alphanumeric: return ALPHANUMERIC_CHARSET.find(c) != std::string_view::npos;
        case QrMode::byte: return true;
    }
    return false;
}

int qr_char_count_bits(QrMode mode, int version) {
    const int range = version <= 9 ? 0 : version <= 26 ? 1 : 2;
    switch (mode) {
        case QrMode::numeric: return std::array{10, 12, 14}[range];
        case QrMode::alphanumeric: return std::array{9, 11, 13}[range];
        case QrMode::byte: return std::array{8, 16, 16}[range];
    }
    return 16;
}

QrSegmentation optimal_qr_segmentation(std::string_view text, int version) {
    // steps[i][s]: the cheapest way to write the first i characters ending in state s.
    std::vector<std::array<Step, STATES.size()>> steps(text.size() + 1);

    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        std::int64_t cheapest_before = i == 0 ? 0 : UNREACHED;
        std::size_t cheapest_state = NO_STATE;
        for (std::size_t s = 0; s < STATES.size(); ++s) {
            if (steps[i][s].bits < cheapest_before) {
                cheapest_before = steps[i][s].bits;
                cheapest_state = s;
            }
        }
        auto offer = [&](std::size_t target, std::int64_t bits, std::size_t previous, bool starts_segment) {
            // Ties keep the earlier offer; continuing is offered first, so ties favour fewer segments.
            if (bits < steps[i + 1][target].bits) {
                steps[i + 1][target] = Step{bits, previous, starts_segment};
            }
        };
        for (std::size_t s = 0; s < STATES.size(); ++s) {
            const auto [mode, filled] = STATES[s];
            if (!qr_mode_holds(mode, c) || steps[i][s].bits == UNREACHED) {
                continue;
            }
            const auto target = state_index(mode, (filled + 1) % group_size(mode));
            offer(target, steps[i][s].bits + next_character_bits(mode, filled), s, false);
        }
        for (const QrMode mode : {QrMode::numeric, QrMode::alphanumeric, QrMode::byte}) {
            if (!qr_mode_holds(mode, c)) {
                continue;
            }
            const auto target = state_index(mode, 1 % group_size(mode));
            const auto bits = cheapest_before + MODE_INDICATOR_BITS + qr_char_count_bits(mode, version) +
                              next_character_bits(mode, 0);
            offer(target, bits, cheapest_state, true);
        }
    }

    QrSegmentation result;
    if (text.empty()) {
        return result;
    }
    std::size_t state = 0;
    for (std::size_t s = 1; s < STATES.size(); ++s) {
        if (steps[text.size()][s].bits < steps[text.size()][state].bits) {
            state = s;
        }
    }
    result.bits = steps[text.size()][state].bits;

    // Walk back from the end; each segment start closes the span being collected.
    std::size_t end = text.size();
    for (std::size_t i = text.size(); i > 0; --i) {
        const Step& step = steps[i][state];
        if (step.starts_segment) {
            result.spans.push_back(QrSegmentSpan{STATES[state].mode, i - 1, end - (i - 1)});
            end = i - 1;
        }
        state = step.previous;
    }
    std::reverse(result.spans.begin(), result.spans.end());
    return result;
}

}  // namespace velmora
