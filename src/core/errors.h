#pragma once
// Exception types shared by every subsystem. Failures are exceptions; the few kinds below carry the
// meaning that callers test for (a division by zero in a size formula, a value that is not a number).
#include <stdexcept>
#include <string>
#include <vector>

namespace kadrello {

// Base of the project's own exceptions. It records the call stack where it was thrown, so that the
// error report can show where an unexpected failure came from.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message);
    const std::vector<std::string>& stack() const { return stack_; }

private:
    std::vector<std::string> stack_;
};

class ZeroDivisionError : public Error {
public:
    using Error::Error;
};

class ValueError : public Error {
public:
    using Error::Error;
};

// A record looked up by a key that is not there.
class KeyError : public Error {
public:
    using Error::Error;
};

}  // namespace kadrello
