#include "listen/stream_format.hpp"

#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <variant>

#include "audio/pcm_format.hpp"
#include "core/unicode.hpp"

namespace velmora {
namespace {

using JsonValue = std::variant<std::monostate, std::string, double>;  // monostate: true/false/null

// Just enough JSON for one flat object of strings, numbers and literals.
class FlatObjectReader {
public:
    explicit FlatObjectReader(std::string_view text) : text_(text) {}

    std::optional<std::map<std::string, JsonValue>> read() {
        std::map<std::string, JsonValue> fields;
        if (!take('{')) {
            return std::nullopt;
        }
        if (take('}')) {
            return finished() ? std::optional(fields) : std::nullopt;
        }
        do {
            auto name = string();
            if (!name || !take(':')) {
                return std::nullopt;
            }
            auto value = this->value();
            if (!value) {
                return std::nullopt;
            }
            fields[*name] = *value;
        } while (take(','));
        if (!take('}') || !finished()) {
            return std::nullopt;
        }
        return fields;
    }

private:
    void skip_space() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }
    bool take(char c) {
        skip_space();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool finished() {
        skip_space();
        return at_ == text_.size();
    }
    std::optional<std::string> string() {
        if (!take('"')) {
            return std::nullopt;
        }
        std::string out;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') {
                return out;
            }
            if (c == '\\') {
                if (at_ >= text_.size()) {
                    return std::nullopt;
                }
                const char escaped = text_[at_++];
                // The sender's fields are plain ASCII; other escapes are kept as written.
                out += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
                continue;
            }
            out += c;
        }
        return std::nullopt;
    }
    std::optional<JsonValue> value() {
        skip_space();
        if (at_ >= text_.size()) {
            return std::nullopt;
        }
        if (text_[at_] == '"') {
            auto text = string();
            return text ? std::optional<JsonValue>(*text) : std::nullopt;
        }
        for (std::string_view literal : {"true", "false", "null"}) {
            if (text_.substr(at_).starts_with(literal)) {
                at_ += literal.size();
                return JsonValue{};
            }
        }
        // A JSON number starts with a minus or a digit; the parser below would also take "nan"
        // and "inf", which no JSON holds.
        if (text_[at_] != '-' && (text_[at_] < '0' || text_[at_] > '9')) {
            return std::nullopt;
        }
        double number = 0;
        const auto [end, error] = std::from_chars(text_.data() + at_, text_.data() + text_.size(), number);
        if (error != std::errc() || !std::isfinite(number)) {
            return std::nullopt;
        }
        at_ = static_cast<std::size_t>(end - text_.data());
        return number;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

Error not_a_format(std::string_view message, std::string cause) {
    return Error("the sender's first message is not a format message: " + printable_text(message), {std::move(cause)});
}

}  // namespace

Result<StreamFormat> parse_stream_format(std::string_view message) {
    const auto fields = FlatObjectReader(message).read();
    if (!fields) {
        return not_a_format(message, "it is not a flat JSON object");
    }
    const auto text = [&](const char* name) -> const std::string* {
        const auto it = fields->find(name);
        return it == fields->end() ? nullptr : std::get_if<std::string>(&it->second);
    };
    const auto count = [&](const char* name) -> std::optional<std::uint64_t> {
        const auto it = fields->find(name);
        const double* value = it == fields->end() ? nullptr : std::get_if<double>(&it->second);
        if (!value || !std::isfinite(*value) || *value < 0 || *value > 1e15 ||
            *value != static_cast<double>(static_cast<std::uint64_t>(*value))) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(*value);
    };
    const std::string* type = text("type");
    if (!type || *type != "format") {
        return not_a_format(message, "its type is not \"format\"");
    }
    const std::string* codec = text("codec");
    const auto rate = count("sampleRate");
    const auto channels = count("channels");
    if (!codec || !rate || !channels) {
        return not_a_format(message, "it needs a codec text and whole numbers for sampleRate and channels");
    }
    return StreamFormat{*codec, *rate, *channels, count("chunkMs")};
}

Result<void> check_playable(const StreamFormat& format) {
    const bool chunk_fits = !format.chunk_ms || *format.chunk_ms == CHUNK_MS;
    if (format.codec == CODEC_NAME && format.sample_rate == SAMPLE_RATE && format.channels == CHANNELS && chunk_fits) {
        return {};
    }
    std::string named = printable_text(format.codec) + ", " + std::to_string(format.sample_rate) + " Hz, " +
                        std::to_string(format.channels) + " channels";
    if (!chunk_fits) {
        named += ", " + std::to_string(*format.chunk_ms) + " ms chunks";
    }
    return Error("the sender streams another format: " + named,
                 {"velmora-listen plays pcm_f32le, 48000 Hz, 2 channels in 20 ms chunks"});
}

}  // namespace velmora
