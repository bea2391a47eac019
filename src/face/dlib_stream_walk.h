#pragma once
// Reading a dlib model file number by number, as dlib itself reads it, without building what the numbers
// describe: the checks of dlib_models_checks.h walk a file this way before dlib reads it.
#include <dlib/serialize.h>

#include <sstream>
#include <string>

namespace kadrello::face {

class DlibStreamWalk {
protected:
    explicit DlibStreamWalk(const std::string& bytes) : in_(bytes), size_(bytes.size()) {}

    template <typename T>
    T scalar() {
        T value{};
        dlib::deserialize(value, in_);
        return value;
    }

    // A name of at most `longest` characters: dlib sizes a string from its stated length before it
    // reads a character, so the length is checked first.
    std::string shortString(unsigned long longest) {
        const auto length = scalar<unsigned long>();
        if (length > longest || length > remaining()) throw dlib::serialization_error("a name is implausibly long");
        std::string text(length, '\0');
        in_.read(text.data(), static_cast<std::streamsize>(length));
        return text;
    }

    // The bytes after the walk's position.
    unsigned long remaining() {
        const auto at = in_.tellg();
        if (at < 0) throw dlib::serialization_error("unreadable position");
        return static_cast<unsigned long>(size_ - static_cast<size_t>(at));
    }

    std::istringstream in_;
    size_t size_;
};

}  // namespace kadrello::face
