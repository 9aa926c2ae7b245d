/*
 * Tests GlyphCoverage, which starts with Latin-1 and grows as text is added. add returns true only
 * when the text brings characters not yet covered. ranges lists what is covered as ImGui glyph
 * ranges ended by a 0.
 */
#include "gui/glyph_coverage.hpp"

#include <gtest/gtest.h>

namespace velmora::gui {
namespace {

// Glyph ranges are inclusive first/last pairs ended by a 0. The loop stops at that 0 or at the end
// of the vector, whichever comes first.
bool ranges_hold(const ImVector<ImWchar>& ranges, ImWchar character) {
    for (int i = 0; i + 1 < ranges.Size && ranges[i] != 0; i += 2) {
        if (ranges[i] <= character && character <= ranges[i + 1]) {
            return true;
        }
    }
    return false;
}

TEST(GlyphCoverage, StartsWithLatinOneOnly) {
    const GlyphCoverage coverage;
    EXPECT_TRUE(coverage.covers(u'A'));
    EXPECT_TRUE(coverage.covers(u'é'));
    EXPECT_FALSE(coverage.covers(u'가'));
    // U+0100 lies just past Latin-1, so it starts out uncovered.
    EXPECT_FALSE(coverage.covers(u'Ā'));
}

TEST(GlyphCoverage, GrowsOnlyForCharactersItHasNotSeen) {
    GlyphCoverage coverage;
    EXPECT_FALSE(coverage.add("capture stdout stopped: exit code: 1"));
    EXPECT_TRUE(coverage.add("포트가 사용 중입니다"));
    EXPECT_TRUE(coverage.covers(u'포'));
    EXPECT_TRUE(coverage.covers(u'다'));
    EXPECT_FALSE(coverage.add("포트가 사용 중입니다"));
    EXPECT_FALSE(coverage.add("사용 중"));
    // 시, 실, 행, 하, 세 and 요 are new, but 다 is already covered from the earlier add.
    EXPECT_TRUE(coverage.add("다시 실행하세요"));  // 시, 실, 행, 하, 세, 요 are new
}

TEST(GlyphCoverage, LineFeedsNeverForceARebuild) {
    GlyphCoverage coverage;
    // Letters, line feeds and a tab bring nothing new, so add returns false.
    EXPECT_FALSE(coverage.add("first\n\nsecond\t"));
}

TEST(GlyphCoverage, RangesListEveryCoveredCharacter) {
    GlyphCoverage coverage;
    ASSERT_TRUE(coverage.add("작업 관리자 ✓"));
    const ImVector<ImWchar> ranges = coverage.ranges();
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ(ranges.back(), 0);
    for (const ImWchar character : {u'작', u'업', u'관', u'리', u'자', u'✓', u' ', u'~', u'ÿ'}) {
        EXPECT_TRUE(ranges_hold(ranges, character)) << static_cast<int>(character);
    }
    EXPECT_FALSE(ranges_hold(ranges, u'가'));
}

TEST(GlyphCoverage, MalformedTextIsHarmless) {
    GlyphCoverage coverage;
    const std::string broken = "\xff\xfe\xc3";
    // Whatever the first add does with the broken bytes, the second add of the same text must find
    // nothing new.
    coverage.add(broken);
    EXPECT_FALSE(coverage.add(broken));
}

}  // namespace
}  // namespace velmora::gui
