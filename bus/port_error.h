#pragma once

#include <stdexcept>
#include <string>

// A port or device that cannot be opened; the text names it and says why.
class TPortError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
