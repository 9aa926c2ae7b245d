/*
 * Finds font faces through fontconfig and loads their files into memory. Each lookup builds a
 * request pattern, and best_match applies the configuration's substitutions and takes fontconfig's
 * closest match. The caller then checks that the match really has what it asked for: Hangul and
 * Latin coverage, bold weight in the same family, or fixed pitch. Only then does face_of read the
 * file and record the face's index and family. Patterns are held by unique_ptrs that destroy them,
 * so every early return frees them.
 */
#include "platform/font_lookup.hpp"

#include <fstream>
#include <iterator>
#include <memory>

#include <fontconfig/fontconfig.h>

namespace velmora {
namespace {

struct PatternDeleter {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

constexpr FcChar32 HANGUL_SYLLABLE_GA = 0xAC00;

// The font formats the toolkit's rasteriser reads.
bool readable_format(FcPattern* match) {
    FcChar8* format = nullptr;
    if (FcPatternGetString(match, FC_FONTFORMAT, 0, &format) != FcResultMatch) {
        return true;  // older configurations do not report it; the file decides
    }
    const std::string text(reinterpret_cast<const char*>(format));
    return text == "TrueType" || text == "CFF";
}

std::optional<std::vector<unsigned char>> read_file(const char* path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    // Reads the whole file. A stream error and an empty file are both treated as unreadable.
    std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad() || bytes.empty()) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<FontFace> face_of(FcPattern* match) {
    FcChar8* file = nullptr;
    // A match without a file path, or in a format the rasteriser cannot read, gives nothing.
    if (FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch || !readable_format(match)) {
        return std::nullopt;
    }
    auto bytes = read_file(reinterpret_cast<const char*>(file));
    if (!bytes) {
        return std::nullopt;
    }
    FontFace face;
    face.bytes = std::move(*bytes);
    int index = 0;
    // Without an index the face stays at 0, the file's first face.
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) {
        face.index = index;
    }
    FcChar8* family = nullptr;
    if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch) {
        face.family = reinterpret_cast<const char*>(family);
    }
    return face;
}

// The configuration's best match for `request`; fontconfig always offers something, so the
// caller checks that the match really is what it asked for.
Pattern best_match(FcPattern* request) {
    if (request == nullptr) {
        return nullptr;
    }
    // Configuration and default substitutions fill in aliases and missing properties, as matching
    // expects.
    FcConfigSubstitute(nullptr, request, FcMatchPattern);
    FcDefaultSubstitute(request);
    FcResult result = FcResultNoMatch;
    Pattern match(FcFontMatch(nullptr, request, &result));
    // A failed match gives null, and so does a null request from a parse or create that failed.
    return result == FcResultMatch ? std::move(match) : nullptr;
}

bool covers(FcPattern* match, FcChar32 character) {
    FcCharSet* charset = nullptr;
    return FcPatternGetCharSet(match, FC_CHARSET, 0, &charset) == FcResultMatch && FcCharSetHasChar(charset, character);
}

}  // namespace

std::optional<FontFace> find_hangul_face() {
    Pattern request(FcNameParse(reinterpret_cast<const FcChar8*>(":lang=ko")));
    Pattern match = best_match(request.get());
    // Latin coverage is checked as well, so a face that has Hangul but lacks 'A' is refused.
    if (!match || !covers(match.get(), HANGUL_SYLLABLE_GA) || !covers(match.get(), 'A')) {
        return std::nullopt;
    }
    return face_of(match.get());
}

std::optional<FontFace> find_bold_face(const std::string& family) {
    Pattern request(FcPatternCreate());
    if (!request) {
        return std::nullopt;
    }
    FcPatternAddString(request.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(request.get(), FC_WEIGHT, FC_WEIGHT_BOLD);
    Pattern match = best_match(request.get());
    if (!match) {
        return std::nullopt;
    }
    int weight = 0;
    // Fontconfig may offer a lighter face or another family. A weight below bold is refused here,
    // and a family name that differs exactly is refused below.
    if (FcPatternGetInteger(match.get(), FC_WEIGHT, 0, &weight) != FcResultMatch || weight < FC_WEIGHT_BOLD) {
        return std::nullopt;
    }
    auto face = face_of(match.get());
    if (!face || face->family != family) {
        return std::nullopt;
    }
    return face;
}

std::optional<FontFace> find_monospace_face() {
    Pattern request(FcNameParse(reinterpret_cast<const FcChar8*>("monospace")));
    Pattern match = best_match(request.get());
    if (!match) {
        return std::nullopt;
    }
    int spacing = 0;
    // Only mono and charcell spacing pass; proportional and dual-width matches are refused.
    if (FcPatternGetInteger(match.get(), FC_SPACING, 0, &spacing) != FcResultMatch || spacing < FC_MONO) {
        return std::nullopt;
    }
    return face_of(match.get());
}

}  // namespace velmora
