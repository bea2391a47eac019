#pragma once
// Bounds-checked access to the tables of a flatbuffer by field number. A model file comes from outside
// the program, so every offset is verified before it is followed; a damaged file raises
// FlatFormatError instead of reading out of bounds.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>

namespace kadrello::ml {

class FlatFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class FlatTable {
public:
    // The root table of a buffer; checks the file identifier (4 characters) when one is given.
    static FlatTable root(const uint8_t* data, size_t size, const char* identifier);

    bool has(int field) const;

    template <typename T>
    T scalar(int field, T fallback) const {
        if (!table_->VerifyField<T>(verifier(), slot(field), alignof(T)))
            fail("scalar", field);
        return table_->GetField<T>(slot(field), fallback);
    }

    // A sub-table; has(field) must be true.
    FlatTable table(int field) const;
    // Number of tables in a vector of tables (0 when absent) and one of them.
    size_t tableCount(int field) const;
    FlatTable tableAt(int field, size_t index) const;

    template <typename T>
    std::vector<T> vector(int field) const {
        const auto* raw = vectorBytes(field, sizeof(T));
        if (raw == nullptr) return {};
        const auto count = flatbuffers::ReadScalar<flatbuffers::uoffset_t>(raw);
        std::vector<T> values(count);
        if (count > 0) std::memcpy(values.data(), raw + sizeof(flatbuffers::uoffset_t), count * sizeof(T));
        return values;
    }

    // The bytes of a [ubyte] vector, pointing into the buffer (empty when absent).
    std::pair<const uint8_t*, size_t> bytes(int field) const;
    std::string string(int field) const;

private:
    FlatTable(const uint8_t* buffer, size_t size, const flatbuffers::Table* table);
    static flatbuffers::voffset_t slot(int field) {
        return static_cast<flatbuffers::voffset_t>(4 + 2 * field);
    }
    // A fresh verifier per check: its depth and table counters are meant for one walk of the tree.
    flatbuffers::Verifier verifier() const { return flatbuffers::Verifier(buffer_, size_); }
    const uint8_t* vectorBytes(int field, size_t elementSize) const;
    const uint8_t* offsetTarget(int field) const;
    [[noreturn]] static void fail(const char* what, int field);

    const uint8_t* buffer_;
    size_t size_;
    const flatbuffers::Table* table_;
};

}  // namespace kadrello::ml
