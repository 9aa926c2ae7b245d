#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velmora {

// A value of a flat JSON object: a string, a number, or one of the literals (true, false,
// null), which the sender's messages never need told apart.
using JsonValue = std::variant<std::monostate, std::string, double>;
using JsonFields = std::map<std::string, JsonValue, std::less<>>;

// Just enough JSON for the sender's small messages: one flat object of strings, numbers and
// literals. Nothing when `text` is not such an object.
std::optional<JsonFields> read_flat_json_object(std::string_view text);

// The field `name` when it is a string.
const std::string* json_text(const JsonFields& fields, std::string_view name);

// The field `name` when it is a whole number from 0 to 2^53, which a double holds exactly.
std::optional<std::uint64_t> json_count(const JsonFields& fields, std::string_view name);

}  // namespace velmora
