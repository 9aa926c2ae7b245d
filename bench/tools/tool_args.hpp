#pragma once

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <span>
#include <string>
#include <string_view>

namespace velmora::bench {

// Walks "--name value" pairs; a bad or missing value ends the program with the usage text,
// which is all a measuring tool needs. "--help" and "-h" print the usage and end the program,
// so every tool answers them alike.
class ToolArgs {
public:
    ToolArgs(int argc, char** argv, std::string_view usage)
        : args_(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)), usage_(usage) {}

    bool done() const { return index_ >= args_.size(); }

    std::string_view next_flag() {
        flag_ = args_[index_++];
        if (flag_ == "--help" || flag_ == "-h") {
            std::cout << usage_;
            std::exit(0);
        }
        return flag_;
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

    [[noreturn]] void unknown(std::string_view flag) const { fail("unknown option '" + std::string(flag) + "'"); }

    [[noreturn]] void fail(const std::string& why) const {
        std::cerr << "error: " << why << "\n" << usage_;
        std::exit(2);
    }

private:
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

} // namespace velmora::bench
