// The delay rule on the table of arrival patterns that the browser player's rule must answer
// alike (tests/fixtures/arrival_patterns.txt; tests/browser/delay_rule_test.js replays the same
// table in the page's code), and what it tells about each message.

#include "listen/adaptive_delay.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_paths.h"

namespace velmora {
namespace {

// 960 frames at 48 frames per ms make a 20 ms chunk. Every "due" step below advances by frames /
// FRAMES_PER_MS.
constexpr double CHUNK_FRAMES = 960;
constexpr double FRAMES_PER_MS = 48;

// kind is a line's first word. value is its first word made only of digits. options maps
// "name=a,b" to its list, and a bare word to an empty list. where holds "file:line" for failure
// messages.
struct Step {
    std::string kind;
    double value = 0;
    std::map<std::string, std::vector<double>> options;
    std::string where;
};

// Settings come from the case's last "settings" line, and steps are kept in file order.
struct PatternCase {
    std::string name;
    AdaptiveDelay::Settings settings{};
    std::vector<Step> steps;
};

// The table, read as tests/browser/arrival_patterns.js reads it.
std::vector<PatternCase> read_cases() {
    const std::string file = std::string(VELMORA_FIXTURES_DIR) + "/arrival_patterns.txt";
    std::ifstream in(file);
    std::vector<PatternCase> cases;
    std::string line;
    // number counts every line, skipped ones included, so "where" names the real line of the file.
    for (int number = 1; std::getline(in, line); ++number) {
        std::istringstream words(line);
        std::string kind;
        // Blank lines and lines whose first word starts with '#' are skipped.
        if (!(words >> kind) || kind.starts_with('#')) {
            continue;
        }
        if (kind == "case") {
            std::string name;
            std::getline(words >> std::ws, name);
            cases.push_back({name, {}, {}});
            continue;
        }
        // A step before any "case" fails and returns no cases, which then fails the ASSERT in the
        // table test.
        if (cases.empty()) {
            ADD_FAILURE() << file << ":" << number << ": \"" << kind << "\" before any case";
            return {};
        }
        Step step{kind, 0, {}, file + ":" + std::to_string(number)};
        bool has_value = false;
        for (std::string word; words >> word;) {
            const auto equals = word.find('=');
            // Only one word of plain digits becomes the value. "calm 400 late=0,30" gives value
            // 400 and late {0, 30}. "-5" or "1.5" would become an option.
            if (equals == std::string::npos && !has_value &&
                word.find_first_not_of("0123456789") == std::string::npos) {
                step.value = std::stod(word);
                has_value = true;
            } else if (equals == std::string::npos) {
                step.options[word] = {};
            } else {
                std::vector<double> numbers;
                std::istringstream list(word.substr(equals + 1));
                for (std::string number_text; std::getline(list, number_text, ',');) {
                    numbers.push_back(std::stod(number_text));
                }
                step.options[word.substr(0, equals)] = numbers;
            }
        }
        // floor, base and block are required, since at() throws without them. "fixed" is true if
        // the word is present at all.
        if (kind == "settings") {
            auto whole = [&](const char* name) { return static_cast<std::int64_t>(step.options.at(name).at(0)); };
            cases.back().settings = {whole("floor"), whole("base"), whole("block"), step.options.contains("fixed")};
        } else {
            cases.back().steps.push_back(std::move(step));
        }
    }
    return cases;
}

struct Check {
    std::string where;
    std::int64_t expected_target, expected_highest, target, highest;
};

// Replays a case as tests/browser/arrival_patterns.js does: the same steps, the same numbers.
std::vector<Check> replay(const PatternCase& pattern) {
    // due is when the next chunk belongs at a steady pace, starting at 1000 ms. now is the last
    // arrival. lag is added to every due time of calm and stall.
    AdaptiveDelay delay(pattern.settings);
    double due = 1000;
    double now = due;
    double lag = 0;
    delay.reset(now);
    std::int64_t highest = delay.target_ms();
    std::vector<Check> checks;
    // highest keeps the largest target seen since the last "expect".
    const auto arrive = [&](double at, double frames) {
        now = at;
        delay.arrived(at, static_cast<std::size_t>(frames));
        highest = std::max(highest, delay.target_ms());
    };
    for (const Step& step : pattern.steps) {
        const auto option = [&](const char* name, std::vector<double> otherwise) {
            const auto found = step.options.find(name);
            return found == step.options.end() ? otherwise : found->second;
        };
        // Chunks covering value ms arrive at due + lag + late[i], cycling through late, but never
        // before the previous arrival. With lag 0, 960 frames and late=0,30, chunks due at 1000,
        // 1020 and 1040 arrive at 1000, 1050 and 1050.
        if (step.kind == "calm") {
            const double frames = option("frames", {CHUNK_FRAMES}).at(0);
            const std::vector<double> late = option("late", {0});
            const double end = due + step.value;
            for (std::size_t i = 0; due < end; ++i) {
                arrive(std::max(now, due + lag + late[i % late.size()]), frames);
                due += frames / FRAMES_PER_MS;
            }
        } else if (step.kind == "stall") {
            // Every chunk whose due + lag falls by the end of the stall arrives at that end. With
            // stall 100, due 1000 and lag 0, six chunks due 1000 to 1100 all arrive at 1100.
            const double until = due + lag + step.value;
            while (due + lag <= until) {
                arrive(std::max(now, until), CHUNK_FRAMES);
                due += CHUNK_FRAMES / FRAMES_PER_MS;
            }
        } else if (step.kind == "pause") {
            // The skipped span has no arrivals, and now stays where it was.
            due += step.value;
        } else if (step.kind == "lag") {
            lag = step.value;
        } else if (step.kind == "flood") {
            // frames must be given, since the empty default makes at(0) throw. All value messages
            // arrive at the current time.
            const double frames = option("frames", {}).at(0);
            for (int i = 0; i < static_cast<int>(step.value); ++i) {
                arrive(now, frames);
                due += frames / FRAMES_PER_MS;
            }
        } else if (step.kind == "expect") {
            checks.push_back({step.where, static_cast<std::int64_t>(step.options.at("target").at(0)),
                              static_cast<std::int64_t>(step.options.at("highest").at(0)), delay.target_ms(), highest});
            highest = delay.target_ms();
        } else {
            ADD_FAILURE() << step.where << ": unknown step \"" << step.kind << "\"";
        }
    }
    return checks;
}

TEST(AdaptiveDelay, AnswersTheTableOfArrivalPatterns) {
    const auto cases = read_cases();
    ASSERT_FALSE(cases.empty());
    for (const auto& pattern : cases) {
        SCOPED_TRACE(pattern.name);
        const auto checks = replay(pattern);
        // A case without an "expect" step fails too.
        EXPECT_FALSE(checks.empty());
        for (const Check& check : checks) {
            EXPECT_EQ(check.target, check.expected_target) << check.where << ": the delay";
            EXPECT_EQ(check.highest, check.expected_highest) << check.where << ": the highest since the last check";
        }
    }
}

TEST(AdaptiveDelay, AfterAPauseOfAnyLengthTheDelayIsWhatItWasBefore) {
    // The pauses range from 25 ms to a minute, with three of them just below, at and just above
    // 1000 ms.
    for (const double pause_ms : {25.0, 100.0, 600.0, 999.0, 1000.0, 1001.0, 5000.0, 60000.0}) {
        AdaptiveDelay delay({20, 20, 3, false});
        double now = 0;
        delay.reset(now);
        for (int i = 0; i < 100; ++i) {
            // The pre-increment puts the first arrival at 20, and each 960-frame chunk arrives
            // exactly 20 ms after the last, at the pace of its audio.
            delay.arrived(now += 20, 960);
        }
        const auto before = delay.target_ms();
        now += pause_ms;
        for (int i = 0; i < 100; ++i) {
            delay.arrived(now += 20, 960);
            // The check runs after every chunk, so even a brief change of the target fails.
            ASSERT_EQ(delay.target_ms(), before) << "pause " << pause_ms << " ms, chunk " << i;
        }
    }
}

TEST(AdaptiveDelay, TellsWhichMessageCameLateAndByHowMuch) {
    AdaptiveDelay delay({20, 23, 12, false});
    delay.reset(0);
    delay.arrived(20, 960);
    delay.arrived(40, 960);
    const auto held = delay.arrived(120, 960);  // due at 60: held back 60 ms, with the three after it
    ASSERT_TRUE(held);
    // The three chunks after it also arrive at 120. Each result refers back to the held message by
    // its seq and its arrival at 120, with late_by_ms rising 20, 40, 60 in turn.
    for (const double late_by : {20.0, 40.0, 60.0}) {
        const auto shown = delay.arrived(120, 960);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->late_by_ms, late_by);
        EXPECT_EQ(shown->late_seq, held->seq);
        EXPECT_EQ(shown->late_at_ms, 120);
    }
    EXPECT_EQ(delay.arrived(140, 960)->late_by_ms, 60) << "the calm chunks after it show the same";
    // With zero frames, arrived gives an empty result.
    EXPECT_FALSE(delay.arrived(150, 0)) << "a message without audio";
}

}  // namespace
}  // namespace velmora
