# Writes a C++ source that holds the bytes of INPUT, reachable through NAMESPACE::FUNCTION():
# a std::string_view for a text (TEXT true), else a std::span of bytes.
# Run with: cmake -DINPUT=... -DOUTPUT=... -DNAMESPACE=... -DFUNCTION=... [-DTEXT=ON] -P embed_file.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
if(byte_count EQUAL 0)
  message(FATAL_ERROR "${INPUT} is empty: there is nothing to embed")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
if(TEXT)
  set(includes "#include <cstdint>\n#include <string_view>")
  set(definition "std::string_view ${FUNCTION}() { return {reinterpret_cast<const char*>(BYTES), sizeof BYTES}; }")
else()
  set(includes "#include <cstdint>\n#include <span>")
  set(definition "std::span<const std::uint8_t> ${FUNCTION}() { return BYTES; }")
endif()
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.
${includes}

namespace ${NAMESPACE} {
namespace {
constexpr std::uint8_t BYTES[${byte_count}] = {
${bytes}
};
}  // namespace

${definition}

}  // namespace ${NAMESPACE}
")
configure_file("${OUTPUT}.tmp" "${OUTPUT}" COPYONLY)
file(REMOVE "${OUTPUT}.tmp")
