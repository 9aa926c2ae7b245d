#pragma once

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <span>
#include <string>
#include <string_view>

namespace velmora::bench {

// Walks "--name value" pairs; a bad or missing value ends the program with the usage text,
// which is all a measuring tool needs.
class ToolArgs {
public:
    ToolArgs(int argc, char** argv, std::string_view usage)
        : args_(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)), usage_(usage) {}

    bool done() const { return index_ >= args_.size(); }
    std::string_view next_flag() { return args_[index_++]; }

    std::string text() {
        if (done()) {
            fail("missing value");
        }
        return args_[index_++];
    }

    template <typename Number>
    Number number() {
        const std::string value = text();
        Number parsed{};
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
        if (error != std::errc{} || end != value.data() + value.size()) {
            fail("bad number '" + value + "'");
        }
        return parsed;
    }

    [[noreturn]] void fail(const std::string& why) const {
        std::cerr << "error: " << why << "\n" << usage_;
        std::exit(2);
    }

private:
    std::span<char*> args_;
    std::size_t index_ = 0;
    std::string_view usage_;
};

} // namespace velmora::bench
