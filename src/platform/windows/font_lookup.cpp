#include "platform/font_lookup.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cwchar>
#include <memory>
#include <span>

#include <windows.h>

#include "core/windows/wide_text.hpp"

// Fonts come from GDI by family name: the system knows where its fonts live (and under which
// name a localised family goes), so no file path is ever guessed. GDI hands over the bytes of
// the selected face's file, which is what the toolkit's rasteriser reads.

namespace velmora {
namespace {

constexpr wchar_t HANGUL_SYLLABLE_GA = 0xAC00;

// A GetFontData table tag: the four characters in file order, read as a little-endian word.
constexpr DWORD table_tag(const char (&name)[5]) {
    return static_cast<DWORD>(static_cast<unsigned char>(name[0])) |
           static_cast<DWORD>(static_cast<unsigned char>(name[1])) << 8 |
           static_cast<DWORD>(static_cast<unsigned char>(name[2])) << 16 |
           static_cast<DWORD>(static_cast<unsigned char>(name[3])) << 24;
}

std::uint32_t big_endian(std::span<const unsigned char> bytes, std::size_t offset, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value = value << 8 | bytes[offset + i];
    }
    return value;
}

struct DcDeleter {
    void operator()(HDC dc) const { DeleteDC(dc); }
};
using MemoryDc = std::unique_ptr<std::remove_pointer_t<HDC>, DcDeleter>;

struct FontDeleter {
    void operator()(HFONT font) const { DeleteObject(font); }
};
using FontHandle = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;

// A font of one family selected into a memory device context, for questions about it.
class SelectedFont {
public:
    SelectedFont(const std::wstring& family, LONG weight, BYTE charset) : dc_(CreateCompatibleDC(nullptr)) {
        LOGFONTW request{};
        request.lfHeight = -16;
        request.lfWeight = weight;
        request.lfCharSet = charset;
        request.lfOutPrecision = OUT_TT_ONLY_PRECIS;
        wcsncpy_s(request.lfFaceName, LF_FACESIZE, family.c_str(), _TRUNCATE);
        font_.reset(CreateFontIndirectW(&request));
        if (dc_ && font_) {
            previous_ = SelectObject(dc_.get(), font_.get());
        }
    }

    // A font still selected into a device context cannot be deleted (the handle would leak),
    // so the context's own font goes back in before the members go, the font first.
    ~SelectedFont() {
        if (dc_ && previous_ != nullptr) {
            SelectObject(dc_.get(), previous_);
        }
    }

    SelectedFont(const SelectedFont&) = delete;
    SelectedFont& operator=(const SelectedFont&) = delete;

    bool valid() const { return dc_ && font_; }

    // The family GDI actually chose, which differs from the request when it substituted.
    std::wstring face_name() const {
        std::array<wchar_t, LF_FACESIZE> name{};
        const int length = GetTextFaceW(dc_.get(), static_cast<int>(name.size()), name.data());
        return length > 0 ? std::wstring(name.data()) : std::wstring();
    }

    bool has_glyphs(std::wstring_view characters) const {
        std::array<WORD, 8> glyphs{};
        const auto count = static_cast<int>(std::min(characters.size(), glyphs.size()));
        if (GetGlyphIndicesW(dc_.get(), characters.data(), count, glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS) !=
            static_cast<DWORD>(count)) {
            return false;
        }
        return std::none_of(glyphs.begin(), glyphs.begin() + count, [](WORD glyph) { return glyph == 0xFFFF; });
    }

    // One table of the face, or the whole file when `tag` is 0.
    std::optional<std::vector<unsigned char>> table(DWORD tag, DWORD length = 0) const {
        if (length == 0) {
            length = GetFontData(dc_.get(), tag, 0, nullptr, 0);
            if (length == GDI_ERROR || length == 0) {
                return std::nullopt;
            }
        }
        std::vector<unsigned char> bytes(length);
        if (GetFontData(dc_.get(), tag, 0, bytes.data(), length) != length) {
            return std::nullopt;
        }
        return bytes;
    }

    // The bytes of the face's file and its index there. A face inside a collection comes with
    // the whole collection; its index is where the collection holds this face's table directory.
    std::optional<std::pair<std::vector<unsigned char>, int>> file() const {
        auto collection = table(table_tag("ttcf"));
        if (!collection) {
            auto single = table(0);
            if (!single) {
                return std::nullopt;
            }
            return std::pair{std::move(*single), 0};
        }
        const auto header = table(0, 12);
        if (!header) {
            return std::nullopt;
        }
        const auto directory = table(0, 12 + 16 * big_endian(*header, 4, 2));
        if (!directory || collection->size() < 12) {
            return std::nullopt;
        }
        const auto faces = big_endian(*collection, 8, 4);
        for (std::uint32_t face = 0; face < faces && 12 + 4 * (face + 1) <= collection->size(); ++face) {
            const auto offset = big_endian(*collection, 12 + 4 * face, 4);
            if (offset + directory->size() <= collection->size() &&
                std::equal(directory->begin(), directory->end(), collection->begin() + offset)) {
                return std::pair{std::move(*collection), static_cast<int>(face)};
            }
        }
        return std::nullopt;
    }

    // The weight the face's own file declares (GDI makes bold up when a family has none).
    std::optional<unsigned> declared_weight() const {
        const auto os2 = table(table_tag("OS/2"), 6);
        if (!os2) {
            return std::nullopt;
        }
        return big_endian(*os2, 4, 2);
    }

private:
    MemoryDc dc_;
    FontHandle font_;
    HGDIOBJ previous_ = nullptr;
};

struct FamilyList {
    std::vector<std::wstring> names;
    bool fixed_pitch_only = false;
};

int CALLBACK collect_family(const LOGFONTW* font, const TEXTMETRICW*, DWORD type, LPARAM context) {
    auto& list = *reinterpret_cast<FamilyList*>(context);
    const std::wstring name(font->lfFaceName);
    // Vertical-writing variants ("@Name") and bitmap or vector fonts are of no use here.
    if (name.empty() || name.front() == L'@' || (type & TRUETYPE_FONTTYPE) == 0) {
        return 1;
    }
    if (list.fixed_pitch_only && (font->lfPitchAndFamily & 0x3) != FIXED_PITCH) {
        return 1;
    }
    if (std::find(list.names.begin(), list.names.end(), name) == list.names.end()) {
        list.names.push_back(name);
    }
    return 1;
}

std::vector<std::wstring> families(BYTE charset, bool fixed_pitch_only) {
    FamilyList list;
    list.fixed_pitch_only = fixed_pitch_only;
    const MemoryDc dc(CreateCompatibleDC(nullptr));
    if (!dc) {
        return {};
    }
    LOGFONTW request{};
    request.lfCharSet = charset;
    EnumFontFamiliesExW(dc.get(), &request, collect_family, reinterpret_cast<LPARAM>(&list), 0);
    return list.names;
}

// The preferred families first (in their order), then the rest as the system listed them.
std::vector<std::wstring> in_preference_order(std::vector<std::wstring> names,
                                              std::initializer_list<std::wstring_view> preferred) {
    auto rank = [&](const std::wstring& name) {
        const auto found = std::find(preferred.begin(), preferred.end(), name);
        return static_cast<std::size_t>(found - preferred.begin());
    };
    std::stable_sort(names.begin(), names.end(),
                     [&](const std::wstring& a, const std::wstring& b) { return rank(a) < rank(b); });
    return names;
}

std::optional<FontFace> face_of(const SelectedFont& font, const std::wstring& family) {
    auto file = font.file();
    if (!file) {
        return std::nullopt;
    }
    return FontFace{std::move(file->first), file->second, utf8_from_wide(family)};
}

}  // namespace

std::optional<FontFace> find_hangul_face() {
    const auto names = in_preference_order(families(HANGUL_CHARSET, false), {L"Malgun Gothic", L"Gulim", L"Dotum"});
    for (const auto& family : names) {
        const SelectedFont font(family, FW_NORMAL, HANGUL_CHARSET);
        if (font.valid() && font.face_name() == family && font.has_glyphs({&HANGUL_SYLLABLE_GA, 1}) &&
            font.has_glyphs(L"A")) {
            if (auto face = face_of(font, family)) {
                return face;
            }
        }
    }
    return std::nullopt;
}

std::optional<FontFace> find_bold_face(const std::string& family) {
    const std::wstring wide = wide_from_utf8(family);
    const SelectedFont font(wide, FW_BOLD, DEFAULT_CHARSET);
    if (!font.valid() || font.face_name() != wide) {
        return std::nullopt;
    }
    const auto weight = font.declared_weight();
    if (!weight || *weight < FW_BOLD) {
        return std::nullopt;
    }
    return face_of(font, wide);
}

std::optional<FontFace> find_monospace_face() {
    const auto names =
        in_preference_order(families(DEFAULT_CHARSET, true), {L"Consolas", L"Cascadia Mono", L"Courier New"});
    for (const auto& family : names) {
        const SelectedFont font(family, FW_NORMAL, DEFAULT_CHARSET);
        if (font.valid() && font.face_name() == family) {
            if (auto face = face_of(font, family)) {
                return face;
            }
        }
    }
    return std::nullopt;
}

}  // namespace velmora
