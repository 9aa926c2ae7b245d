#pragma once

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::bench {

// One option of a tool: its name and what reads its value, if it has one, into the options.
struct ToolFlag {
    std::string_view name;
    std::function<void()> read;
};

// Reads "--name value" options through a tool's table of flags; a bad or missing value ends
// the program with the usage text, which is all a measuring tool needs. "--help" and "-h"
// print the usage and end the program, so every tool answers them alike.
class ToolArgs {
public:
    ToolArgs(int argc, char** argv, std::string_view usage)
        : args_(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)), usage_(usage) {}

    // Reads every option through the entry of `flags` with its name; any other ends the program.
    void read_flags(const std::vector<ToolFlag>& flags) {
        while (!done()) {
            const std::string_view flag = next_flag();
            const auto known = std::ranges::find(flags, flag, &ToolFlag::name);
            if (known == flags.end()) {
                unknown(flag);
            }
            known->read();
        }
    }

    std::string text() {
        if (done()) {
            fail(std::string(flag_) + " wants a value");
        }
        return args_[index_++];
    }

    template <typename Number>
    Number number() {
        return parse<Number>(text());
    }

    // A value from a fixed set, such as a mode.
    std::string one_of(std::initializer_list<std::string_view> choices) {
        std::string value = text();
        if (std::ranges::find(choices, value) == choices.end()) {
            fail("unknown " + std::string(flag_.substr(2)) + " '" + value + "'");
        }
        return value;
    }

    // A count or a length, where zero or less would leave nothing to measure.
    template <typename Number>
    Number positive_number() {
        const std::string value = text();
        const Number parsed = parse<Number>(value);
        if (!(parsed > Number{})) {
            fail("'" + value + "' is not above zero");
        }
        return parsed;
    }

    [[noreturn]] void fail(const std::string& why) const {
        std::cerr << "error: " << why << "\n" << usage_;
        std::exit(2);
    }

private:
    bool done() const { return index_ >= args_.size(); }

    std::string_view next_flag() {
        flag_ = args_[index_++];
        if (flag_ == "--help" || flag_ == "-h") {
            std::cout << usage_;
            std::exit(0);
        }
        return flag_;
    }

    [[noreturn]] void unknown(std::string_view flag) const { fail("unknown option '" + std::string(flag) + "'"); }

    template <typename Number>
    Number parse(const std::string& value) const {
        Number parsed{};
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
        if (error != std::errc{} || end != value.data() + value.size()) {
            fail("bad number '" + value + "'");
        }
        return parsed;
    }

    std::span<char*> args_;
    std::size_t index_ = 0;
    std::string_view usage_;
    std::string_view flag_;
};

}  // namespace velmora::bench
