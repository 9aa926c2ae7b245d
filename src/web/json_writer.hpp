#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

// Compact JSON (no white space) for the small fixed documents the service writes.
// Members are written in the order they are added.
class JsonObjectWriter {
public:
    JsonObjectWriter() : text_("{") {}

    JsonObjectWriter& string(std::string_view key, std::string_view value);
    JsonObjectWriter& optional_string(std::string_view key, const std::string* value);
    JsonObjectWriter& unsigned_number(std::string_view key, std::uint64_t value);
    JsonObjectWriter& boolean(std::string_view key, bool value);
    // A 32-bit float in its shortest round-tripping form; non-finite values become null.
    JsonObjectWriter& float_number(std::string_view key, float value);

    // The finished object. The writer is spent afterwards.
    std::string finish();

private:
    void key(std::string_view key);

    std::string text_;
    bool first_ = true;
};

// `text` as a JSON string literal: quotes, backslash and control characters escaped,
// everything else (UTF-8 included) as it is.
void append_json_string(std::string& out, std::string_view text);

// The shortest decimal form that reads back as the same float, always with a decimal point
// or an exponent ("0.0", "1.0", "0.12", "1e-7"); "null" for NaN and infinities.
std::string json_float(float value);

}  // namespace velmora
