#pragma once

#include <string_view>

#include <imgui.h>

namespace velmora::gui {

// The characters the font atlas should hold. Baking every Hangul syllable would cost seconds
// and megabytes at start-up, so the atlas holds Latin-1 plus the characters of the texts the
// window has actually been asked to show, and grows when a new text brings new characters.
class GlyphCoverage {
public:
    GlyphCoverage();

    // Adds the characters of a UTF-8 `text`; true when any of them was not covered before.
    bool add(std::string_view text);

    bool covers(ImWchar character) const;

    // The covered characters as the atlas's zero-terminated list of inclusive ranges.
    ImVector<ImWchar> ranges() const;

private:
    ImFontGlyphRangesBuilder wanted_;
};

}  // namespace velmora::gui
