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
