/*
 * Walks a FlatBuffers file by field number, without generated schema classes, and checks offsets
 * before following them. Reading starts at the root, and each nested table becomes a new view of
 * the same buffer, so the buffer must outlive the views and the byte pointers they return. Damage
 * is thrown as FlatFormatError; an absent vector or string reads as empty, while an absent table
 * is an error.
 */
#include "ml/flat_table.h"

namespace kadrello::ml {

FlatTable::FlatTable(const uint8_t* buffer, size_t size, const flatbuffers::Table* table)
    : buffer_(buffer), size_(size), table_(table) {
    auto check = verifier();
    // Covers the table's start and its vtable, which the field lookups rely on; what a field
    // points to is checked when it is read.
    if (!table_->VerifyTableStart(check)) throw FlatFormatError("a table lies outside the file");
}

FlatTable FlatTable::root(const uint8_t* data, size_t size, const char* identifier) {
    // Eight bytes hold the root offset and the identifier, which is compared below without a size
    // check of its own.
    if (data == nullptr || size < 8 || size >= FLATBUFFERS_MAX_BUFFER_SIZE)
        throw FlatFormatError("the file is too short or too long");
    if (identifier != nullptr && !flatbuffers::BufferHasIdentifier(data, identifier))
        throw FlatFormatError(std::string("the file identifier is not \"") + identifier + "\"");
    flatbuffers::Verifier check(data, size);
    if (!check.VerifyOffset(0)) throw FlatFormatError("the root offset lies outside the file");
    return FlatTable(data, size, flatbuffers::GetRoot<flatbuffers::Table>(data));
}

bool FlatTable::has(int field) const {
    return table_->CheckField(slot(field));
}

const uint8_t* FlatTable::offsetTarget(int field) const {
    if (!has(field)) return nullptr;
    if (!table_->VerifyOffset(verifier(), slot(field))) fail("offset", field);
    return table_->GetPointer<const uint8_t*>(slot(field));
}

FlatTable FlatTable::table(int field) const {
    const auto* target = offsetTarget(field);
    if (target == nullptr) fail("missing table", field);
    // fail() throws, so the target is not null here.
    return FlatTable(buffer_, size_, reinterpret_cast<const flatbuffers::Table*>(target));
}

const uint8_t* FlatTable::vectorBytes(int field, size_t elementSize) const {
    const auto* target = offsetTarget(field);
    if (target == nullptr) return nullptr;
    // Checks the length and the extent of the elements. Elements that are offsets themselves are
    // checked in tableAt.
    if (!verifier().VerifyVectorOrString(target, elementSize)) fail("vector", field);
    return target;
}

size_t FlatTable::tableCount(int field) const {
    const auto* raw = vectorBytes(field, sizeof(flatbuffers::uoffset_t));
    return raw == nullptr ? 0 : flatbuffers::ReadScalar<flatbuffers::uoffset_t>(raw);
}

FlatTable FlatTable::tableAt(int field, size_t index) const {
    const auto* raw = vectorBytes(field, sizeof(flatbuffers::uoffset_t));
    if (raw == nullptr || index >= flatbuffers::ReadScalar<flatbuffers::uoffset_t>(raw))
        fail("table index", field);
    const auto* element = raw + sizeof(flatbuffers::uoffset_t) + index * sizeof(flatbuffers::uoffset_t);
    auto check = verifier();
    if (!check.VerifyOffset(static_cast<size_t>(element - buffer_))) fail("table offset", field);
    // An offset counts from its own position: an element at byte 100 holding 24 leads to byte 124.
    const auto* target = element + flatbuffers::ReadScalar<flatbuffers::uoffset_t>(element);
    return FlatTable(buffer_, size_, reinterpret_cast<const flatbuffers::Table*>(target));
}

std::pair<const uint8_t*, size_t> FlatTable::bytes(int field) const {
    const auto* raw = vectorBytes(field, 1);
    // Null marks an absent field; a present but empty vector gives a non-null pointer with size 0.
    if (raw == nullptr) return {nullptr, 0};
    return {raw + sizeof(flatbuffers::uoffset_t), flatbuffers::ReadScalar<flatbuffers::uoffset_t>(raw)};
}

std::string FlatTable::string(int field) const {
    const auto [data, size] = bytes(field);
    return data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(data), size);
}

// Never returns, and the callers go on as if their check had held.
void FlatTable::fail(const char* what, int field) {
    throw FlatFormatError(std::string("damaged ") + what + " in field " + std::to_string(field));
}

}  // namespace kadrello::ml
