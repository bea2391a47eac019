#pragma once
// A photograph's EXIF block held as a dictionary of groups, so that the writer can change single tags
// and carry every other entry over as the source had it. Groups are named as in piexif's layout:
// "0th" (IFD0), "Exif", "GPS", "Interop" and "1st" (IFD1), each mapping tag numbers to values, and the
// embedded thumbnail apart from them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace kadrello::render {

// The EXIF bytes could not be parsed.
class ExifFormatError : public Error {
public:
    using Error::Error;
};

class ExifDictionary {
public:
    static constexpr std::string_view kGroups[] = {"0th", "Exif", "GPS", "Interop", "1st"};

    ExifDictionary();
    ~ExifDictionary();
    ExifDictionary(const ExifDictionary& other);
    ExifDictionary& operator=(const ExifDictionary& other);
    ExifDictionary(ExifDictionary&& other) noexcept;
    ExifDictionary& operator=(ExifDictionary&& other) noexcept;

    // Parses a TIFF-structured EXIF block (the APP1 payload after "Exif\0\0"); throws ExifFormatError.
    static ExifDictionary parse(const std::uint8_t* tiff, std::size_t size);
    // The TIFF-structured block (without "Exif\0\0"), big-endian like piexif's serialiser.
    std::string serialise() const;

    // Tag numbers present in a group, in ascending order. An unknown group name throws ValueError.
    std::vector<std::uint16_t> tags(std::string_view group) const;
    bool contains(std::string_view group, std::uint16_t tag) const;
    // First component of a numeric value; nullopt when absent or not numeric.
    std::optional<std::int64_t> integer(std::string_view group, std::uint16_t tag) const;
    // ASCII values without their terminating NUL; other types in Exiv2's text form.
    std::optional<std::string> text(std::string_view group, std::uint16_t tag) const;
    // Raw value bytes in the block's byte order (UNDEFINED and BYTE values such as MakerNote).
    std::optional<std::string> bytes(std::string_view group, std::uint16_t tag) const;

    void setText(std::string_view group, std::uint16_t tag, const std::string& value);
    void setShort(std::string_view group, std::uint16_t tag, std::uint16_t value);
    void setLong(std::string_view group, std::uint16_t tag, std::uint32_t value);
    // Returns whether the tag was there.
    bool erase(std::string_view group, std::uint16_t tag);
    // Removes the MakerNote tag together with the maker-specific groups decoded from it, which would
    // otherwise be written back as a new MakerNote.
    void eraseMakerNote();

    // The embedded JPEG thumbnail, nullopt when there is none.
    std::optional<std::string> thumbnail() const;
    void setThumbnail(const std::string& jpeg);

    bool empty() const;

private:
    void checkNothingLeftOut(const std::vector<std::uint8_t>& blob) const;

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kadrello::render
