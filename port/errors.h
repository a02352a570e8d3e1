#pragma once

#include <stdexcept>
#include <string>

// A port or device that cannot be opened; the text names it and says why.
class TPortError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Direct port access refused; Why is the reason alone, without advice.
class TDirectPortError : public TPortError {
public:
    TDirectPortError(const std::string &Text, const std::string &Why) : TPortError(Text), Why(Why) {}
    std::string Why;
};

// Another program holds the port: "PORT is in use by another program".
class TPortBusyError : public TPortError {
public:
    explicit TPortBusyError(const std::string &Port) : TPortError(Port + " is in use by another program") {}
};
