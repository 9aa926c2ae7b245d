#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora {

// One face of a font as the system's font service finds it: the bytes of its file (a whole
// collection when the face sits in one) and the face's index within them.
struct FontFace {
    std::vector<unsigned char> bytes;
    int index = 0;
    std::string family;
};

// A face that holds Hangul syllables as well as Latin letters.
std::optional<FontFace> find_hangul_face();

// The bold face of `family`, only when the family really has one (no substitute family).
std::optional<FontFace> find_bold_face(const std::string& family);

// A fixed-pitch face for the pairing URL.
std::optional<FontFace> find_monospace_face();

}  // namespace velmora
