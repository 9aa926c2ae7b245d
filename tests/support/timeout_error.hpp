#pragma once

#include <stdexcept>

namespace velmora::test {

// A bounded wait of a test helper that passed before what it waited for came.
class TimeoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace velmora::test
