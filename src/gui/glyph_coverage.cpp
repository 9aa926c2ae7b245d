#include "gui/glyph_coverage.hpp"

namespace velmora::gui {

GlyphCoverage::GlyphCoverage() {
    static constexpr ImWchar LATIN_1[] = {0x0020, 0x00FF, 0};
    wanted_.AddRanges(LATIN_1);
}

bool GlyphCoverage::add(std::string_view text) {
    ImFontGlyphRangesBuilder incoming;
    incoming.AddText(text.data(), text.data() + text.size());
    incoming.UsedChars[0] = 0;  // control characters (line feeds) are layout, not glyphs
    bool grew = false;
    for (int word = 0; word < incoming.UsedChars.Size; ++word) {
        const ImU32 fresh = incoming.UsedChars[word] & ~wanted_.UsedChars[word];
        if (fresh != 0) {
            wanted_.UsedChars[word] |= fresh;
            grew = true;
        }
    }
    return grew;
}

bool GlyphCoverage::covers(ImWchar character) const { return wanted_.GetBit(character); }

ImVector<ImWchar> GlyphCoverage::ranges() const {
    // BuildRanges is not const in this toolkit version, though it only reads.
    ImFontGlyphRangesBuilder copy = wanted_;
    ImVector<ImWchar> out;
    copy.BuildRanges(&out);
    return out;
}

}  // namespace velmora::gui
