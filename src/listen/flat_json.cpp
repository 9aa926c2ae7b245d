/*
 * Parses the sender's small JSON messages with a cursor moving over a string_view: read expects an
 * opening brace, name-value pairs separated by commas and a closing brace with only whitespace
 * after it, and any stray character makes the whole result empty. Values become a string, a
 * double, or monostate for the three literals; the accessors then pick typed fields out of the
 * map.
 */
#include "listen/flat_json.hpp"

#include <charconv>
#include <cmath>

namespace velmora {
namespace {

// Just enough JSON for one flat object of strings, numbers and literals.
class FlatObjectReader {
public:
    explicit FlatObjectReader(std::string_view text) : text_(text) {}

    std::optional<JsonFields> read() {
        JsonFields fields;
        if (!take('{')) {
            return std::nullopt;
        }
        // An empty object is accepted, but only with nothing but whitespace after it.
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
            // A name given twice keeps its last value.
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
    // Reads up to the first unescaped quote, and text that ends before it gives nothing; an
    // escaped quote adds a quote character and an escaped n adds a newline.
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
        // The literals are matched by prefix and all become the empty alternative, so true, false
        // and null read the same.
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
        // from_chars takes no leading plus and reports an error for a value beyond a double's
        // range, so "1e400" is refused, while "-12.5e1" reads as -125.
        const auto [end, error] = std::from_chars(text_.data() + at_, text_.data() + text_.size(), number);
        if (error != std::errc() || !std::isfinite(number)) {
            return std::nullopt;
        }
        // The cursor moves past exactly the characters the number used.
        at_ = static_cast<std::size_t>(end - text_.data());
        return number;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

std::optional<JsonFields> read_flat_json_object(std::string_view text) { return FlatObjectReader(text).read(); }

// Null when the field is missing or holds a number or a literal.
const std::string* json_text(const JsonFields& fields, std::string_view name) {
    const auto it = fields.find(name);
    return it == fields.end() ? nullptr : std::get_if<std::string>(&it->second);
}

std::optional<std::uint64_t> json_count(const JsonFields& fields, std::string_view name) {
    // Beyond 2^53 a double no longer tells neighbouring whole numbers apart.
    constexpr double LARGEST_EXACT = 9007199254740992.0;
    const auto it = fields.find(name);
    const double* value = it == fields.end() ? nullptr : std::get_if<double>(&it->second);
    // Example: 3 gives 3, while 3.5, -1 and 2^53 + 2 give nothing; 2^53 itself is accepted.
    if (!value || !std::isfinite(*value) || *value < 0 || *value > LARGEST_EXACT || *value != std::floor(*value)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(*value);
}

}  // namespace velmora
