#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "gui/glyph_coverage.hpp"

namespace velmora::gui {

// The window's fonts: a body face that shows Hangul and Latin text, its bold face, a larger
// heading and a monospace face for the pairing URL. Faces come from the system's font
// configuration; without them the toolkit's built-in font stands in.
class FontSet {
public:
    // Looks the faces up and reads their files; `heading_size` differs between the windows.
    static FontSet discover(float heading_size);

    // The toolkit's vector has no move and its copy hands a null pointer to memcpy when it
    // is empty, so moving swaps it instead of copying it.
    FontSet(FontSet&& other) noexcept;
    FontSet& operator=(FontSet&& other) noexcept;
    FontSet(const FontSet&) = delete;
    FontSet& operator=(const FontSet&) = delete;
    ~FontSet() = default;

    // Notes a text the window is about to show; true when the atlas must grow for it.
    bool want(std::string_view text);
    bool needs_rebuild() const { return dirty_; }

    // Fills `atlas` afresh with every face at the covered characters and bakes it.
    // Earlier ImFont pointers of the atlas become invalid.
    void build(ImFontAtlas& atlas);

    ImFont* body() const { return body_; }
    ImFont* heading() const { return heading_; }
    ImFont* bold() const { return bold_; }
    ImFont* mono() const { return mono_; }

    // False when the body family has no bold face and bold text is drawn twice instead.
    bool has_bold_face() const { return bold_data_.has_value(); }

private:
    FontSet() = default;

    struct FaceData {
        std::vector<unsigned char> bytes;
        int index = 0;
    };

    ImFont* add_face(ImFontAtlas& atlas, const std::optional<FaceData>& face, float size, const ImWchar* ranges);

    std::optional<FaceData> body_data_;
    std::optional<FaceData> bold_data_;
    std::optional<FaceData> mono_data_;
    float heading_size_ = 0.0f;
    GlyphCoverage coverage_;
    ImVector<ImWchar> ranges_;
    bool dirty_ = true;

    ImFont* body_ = nullptr;
    ImFont* heading_ = nullptr;
    ImFont* bold_ = nullptr;
    ImFont* mono_ = nullptr;
};

}  // namespace velmora::gui
