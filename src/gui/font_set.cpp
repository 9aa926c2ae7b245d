/*
 * Looks the window's faces up once and keeps their file bytes, then bakes them into the toolkit's
 * atlas on demand. want() records new characters in the glyph coverage and marks the set dirty;
 * build() refills the atlas at the current coverage and clears the mark. A missing face, or one
 * the atlas cannot bake, is replaced by the toolkit's built-in font.
 */
#include "gui/font_set.hpp"

#include "gui/theme.hpp"
#include "platform/font_lookup.hpp"

namespace velmora::gui {

FontSet FontSet::discover(float heading_size) {
    FontSet set;
    set.heading_size_ = heading_size;
    auto load = [](std::optional<FontFace> face) -> std::optional<FaceData> {
        if (!face) {
            return std::nullopt;
        }
        return FaceData{std::move(face->bytes), face->index};
    };
    auto hangul = find_hangul_face();
    const std::string family = hangul ? hangul->family : std::string();
    set.body_data_ = load(std::move(hangul));
    // The bold face is found only through the Hangul face's family, so without a body face there
    // is no bold one either.
    if (set.body_data_) {
        set.bold_data_ = load(find_bold_face(family));
    }
    set.mono_data_ = load(find_monospace_face());
    return set;
}

FontSet::FontSet(FontSet&& other) noexcept { *this = std::move(other); }

FontSet& FontSet::operator=(FontSet&& other) noexcept {
    if (this != &other) {
        body_data_ = std::move(other.body_data_);
        bold_data_ = std::move(other.bold_data_);
        mono_data_ = std::move(other.mono_data_);
        heading_size_ = other.heading_size_;
        coverage_ = std::move(other.coverage_);
        // Clearing first frees our own buffer; the swap then leaves `other` with an empty vector.
        ranges_.clear();
        ranges_.swap(other.ranges_);
        dirty_ = other.dirty_;
        body_ = other.body_;
        heading_ = other.heading_;
        bold_ = other.bold_;
        mono_ = other.mono_;
    }
    return *this;
}

bool FontSet::want(std::string_view text) {
    if (coverage_.add(text)) {
        dirty_ = true;
    }
    // Returns the dirty mark, not just this call's growth: an already covered text still reports
    // true while an earlier growth awaits build().
    return dirty_;
}

ImFont* FontSet::add_face(ImFontAtlas& atlas, const std::optional<FaceData>& face, float size, const ImWchar* ranges) {
    ImFontConfig config;
    config.SizePixels = size;
    config.GlyphRanges = ranges;
    if (!face) {
        return atlas.AddFontDefault(&config);
    }
    config.FontNo = face->index;
    // The bytes stay ours: the atlas reads them again whenever it is rebuilt.
    config.FontDataOwnedByAtlas = false;
    auto* bytes = const_cast<unsigned char*>(face->bytes.data());
    return atlas.AddFontFromMemoryTTF(bytes, static_cast<int>(face->bytes.size()), size, &config, ranges);
}

void FontSet::build(ImFontAtlas& atlas) {
    static constexpr ImWchar LATIN_1[] = {0x0020, 0x00FF, 0};
    atlas.Clear();
    // Kept in a member because the atlas reads the range list by pointer until it is built.
    ranges_ = coverage_.ranges();
    // The first font added is the toolkit's default, used by every widget.
    body_ = add_face(atlas, body_data_, BODY_FONT_SIZE, ranges_.Data);
    const auto& heading_face = bold_data_ ? bold_data_ : body_data_;
    heading_ = add_face(atlas, heading_face, heading_size_, LATIN_1);
    bold_ = bold_data_ ? add_face(atlas, bold_data_, BODY_FONT_SIZE, LATIN_1) : body_;
    mono_ = add_face(atlas, mono_data_, MONO_FONT_SIZE, ranges_.Data);
    if (!atlas.Build()) {
        // A face the rasteriser cannot read: fall back to the built-in font for good.
        body_data_.reset();
        bold_data_.reset();
        mono_data_.reset();
        build(atlas);
        return;
    }
    dirty_ = false;
}

}  // namespace velmora::gui
