#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velmora::gui {

// One face of a font file, as the system's font configuration names it.
struct FontFace {
    std::filesystem::path file;
    int index = 0;  // the face within a collection file
    std::string family;
};

// A face that holds Hangul syllables as well as Latin letters.
std::optional<FontFace> find_hangul_face();

// The bold face of `family`, only when the family really has one (no substitute family).
std::optional<FontFace> find_bold_face(const std::string& family);

// A fixed-pitch face for the pairing URL.
std::optional<FontFace> find_monospace_face();

}  // namespace velmora::gui
