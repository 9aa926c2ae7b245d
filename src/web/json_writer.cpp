/*
 * Writes compact JSON by appending to one string. JsonObjectWriter starts with "{", key puts a
 * comma before every member but the first, each typed method appends a key and a value, and finish
 * closes the brace and moves the text out. append_json_string escapes strings. json_float takes
 * the digits of to_chars' scientific form and lays them out either as a plain decimal or with an
 * exponent.
 */
#include "web/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace velmora {
namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

// Plain notation for values whose decimal point lies within this many places of the
// digits; outside it the exponent form is shorter to read.
constexpr int MAX_PLAIN_INTEGER_DIGITS = 13;
constexpr int MAX_PLAIN_LEADING_ZEROS = 5;

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out += HEX_DIGITS[static_cast<unsigned char>(c) >> 4];
                    out += HEX_DIGITS[static_cast<unsigned char>(c) & 0xf];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

std::string json_float(float value) {
    if (!std::isfinite(value)) {
        return "null";
    }
    // The scientific form of to_chars without a precision is the shortest that round-trips:
    // "d[.ddd]e±XX". Re-lay its digits so integral values keep a ".0" and small exponents
    // read as plain decimals.
    char scientific[32];
    const auto written =
        std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific);
    const std::string_view form(scientific, static_cast<std::size_t>(written.ptr - scientific));

    std::string out;
    std::size_t position = 0;
    if (form[0] == '-') {
        out += '-';
        position = 1;
    }
    const auto e = form.find('e');
    std::string digits;
    // Collects the mantissa digits without sign or point: "1.25e+02" gives "125" and exponent 2.
    for (std::size_t i = position; i < e; ++i) {
        if (form[i] != '.') {
            digits += form[i];
        }
    }
    const int exponent = std::atoi(std::string(form.substr(e + 1)).c_str());
    // Zero of either sign gives "0.0" or "-0.0".
    if (digits == "0") {
        return out + "0.0";
    }
    // The value is 0.DIGITS times ten to the power `point`.
    const int length = static_cast<int>(digits.size());
    // For "1.25e+02": 0.125 times ten to the 3, so point is 3.
    const int point = exponent + 1;

    // Example: "1e+03" gives digits "1" and point 4, so "1000.0"; "1.25e+02" gives "125.0".
    if (point >= length && point <= MAX_PLAIN_INTEGER_DIGITS) {
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else if (point > 0 && point <= MAX_PLAIN_INTEGER_DIGITS) {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    } else if (point <= 0 && point > -MAX_PLAIN_LEADING_ZEROS - 1) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(point - 1);
    }
    return out;
}

void JsonObjectWriter::key(std::string_view key) {
    if (!first_) {
        text_ += ',';
    }
    first_ = false;
    append_json_string(text_, key);
    text_ += ':';
}

JsonObjectWriter& JsonObjectWriter::string(std::string_view key, std::string_view value) {
    this->key(key);
    append_json_string(text_, value);
    return *this;
}

JsonObjectWriter& JsonObjectWriter::optional_string(std::string_view key, const std::string* value) {
    this->key(key);
    if (value) {
        append_json_string(text_, *value);
    } else {
        text_ += "null";
    }
    return *this;
}

JsonObjectWriter& JsonObjectWriter::unsigned_number(std::string_view key, std::uint64_t value) {
    this->key(key);
    char digits[24];
    // The largest uint64 has 20 digits, which fit the 24-byte buffer.
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    text_.append(digits, written.ptr);
    return *this;
}

JsonObjectWriter& JsonObjectWriter::boolean(std::string_view key, bool value) {
    this->key(key);
    text_ += value ? "true" : "false";
    return *this;
}

JsonObjectWriter& JsonObjectWriter::float_number(std::string_view key, float value) {
    this->key(key);
    text_ += json_float(value);
    return *this;
}

std::string JsonObjectWriter::finish() {
    text_ += '}';
    // The text is moved out, so the writer is spent and must not be used again.
    return std::move(text_);
}

}  // namespace velmora
