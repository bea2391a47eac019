/*
 * Wraps Exiv2's flat list of EXIF entries behind group names and tag numbers. Parsing fills the
 * list and remembers the source's byte order; the getters look entries up by a key built from
 * group and tag, and the setters delete the old entry before adding the new one. Serialising
 * encodes the list and, when it holds large values, decodes the result again to prove that they
 * survived. Exiv2's exceptions from parsing and serialising leave as ExifFormatError.
 */
#include "render/exif_dictionary.h"

#include <algorithm>
#include <limits>
#include <mutex>

// Exiv2 0.27's headers still use std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace kadrello::render {

struct ExifDictionary::Impl {
    Exiv2::ExifData data;
    // The order of the parsed source, needed by bytes(); serialise() ignores it and writes
    // big-endian.
    Exiv2::ByteOrder byteOrder = Exiv2::bigEndian;
};

namespace {

// Exiv2 writes its warnings about odd files to standard error; the reader prints nothing.
void silenceExiv2() {
    // Exiv2's log level is one setting for the whole process, so it is set once even when several
    // threads parse at the same time.
    static std::once_flag once;
    std::call_once(once, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
}

// Lookups and edits by group translate the name here first, so an unknown group throws before any
// entry is changed.
std::string exiv2Group(std::string_view group) {
    if (group == "0th") return "Image";
    if (group == "Exif") return "Photo";
    if (group == "GPS") return "GPSInfo";
    if (group == "Interop") return "Iop";
    if (group == "1st") return "Thumbnail";
    throw ValueError("unknown EXIF group: " + std::string(group));
}

Exiv2::ExifKey keyOf(std::string_view group, std::uint16_t tag) {
    return Exiv2::ExifKey(tag, exiv2Group(group));
}

bool isNumeric(Exiv2::TypeId type) {
    switch (type) {
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::unsignedRational:
    case Exiv2::signedByte:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
    case Exiv2::signedRational:
    case Exiv2::tiffFloat:
    case Exiv2::tiffDouble:
        return true;
    default:
        return false;
    }
}

// Walks the whole list instead of stopping at the first match, because a block may hold the same
// key more than once. The iterator returned by erase replaces the invalidated one.
void eraseKey(Exiv2::ExifData& data, const std::string& key) {
    for (auto pos = data.begin(); pos != data.end();) pos = pos->key() == key ? data.erase(pos) : std::next(pos);
}

// Exiv2's add appends without looking for duplicates, so without the erase a lookup could still
// find the old value. It clones `value`, which lets callers pass a temporary.
void replaceValue(Exiv2::ExifData& data, const Exiv2::ExifKey& key, const Exiv2::Value& value) {
    eraseKey(data, key.key());
    data.add(key, &value);
}

}  // namespace

ExifDictionary::ExifDictionary() : impl_(std::make_unique<Impl>()) {}
ExifDictionary::~ExifDictionary() = default;
ExifDictionary::ExifDictionary(const ExifDictionary& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
ExifDictionary& ExifDictionary::operator=(const ExifDictionary& other) {
    // The copy is complete before the old Impl is released, so an exception while copying leaves
    // this dictionary unchanged.
    if (this != &other) impl_ = std::make_unique<Impl>(*other.impl_);
    return *this;
}
// A moved-from dictionary has a null impl_: it may be destroyed or assigned to, but its other
// methods would dereference null.
ExifDictionary::ExifDictionary(ExifDictionary&& other) noexcept = default;
ExifDictionary& ExifDictionary::operator=(ExifDictionary&& other) noexcept = default;

ExifDictionary ExifDictionary::parse(const std::uint8_t* tiff, std::size_t size) {
    silenceExiv2();
    constexpr std::size_t kTiffHeaderBytes = 8;
    if (tiff == nullptr || size < kTiffHeaderBytes) throw ExifFormatError("damaged EXIF block: too short");
    // Exiv2 takes a 32-bit length. Without this test a block of 4,294,967,306 bytes would be cast
    // to 10 and parsed as a fragment.
    if (size > std::numeric_limits<std::uint32_t>::max()) throw ExifFormatError("EXIF block too large");
    ExifDictionary dictionary;
    try {
        dictionary.impl_->byteOrder =
            Exiv2::ExifParser::decode(dictionary.impl_->data, tiff, static_cast<std::uint32_t>(size));
    } catch (const Exiv2::AnyError& e) {
        throw ExifFormatError(std::string("damaged EXIF block: ") + e.what());
    }
    if (dictionary.impl_->byteOrder == Exiv2::invalidByteOrder)
        throw ExifFormatError("damaged EXIF block: no TIFF header");
    return dictionary;
}

std::string ExifDictionary::serialise() const {
    silenceExiv2();
    Exiv2::Blob blob;
    try {
        Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, impl_->data);
        // Inside the try because it decodes as well; the ExifFormatError it throws itself passes
        // the catch with its message unchanged.
        checkNothingLeftOut(blob);
    } catch (const Exiv2::AnyError& e) {
        throw ExifFormatError(std::string("EXIF block cannot be written: ") + e.what());
    }
    return std::string(blob.begin(), blob.end());
}

// To keep a block within one JPEG marker, Exiv2 quietly leaves out values above 4 KB. Losing a
// photograph's data without a word is worse than failing, so that case fails as an over-long block.
void ExifDictionary::checkNothingLeftOut(const std::vector<std::uint8_t>& blob) const {
    constexpr long kLargeValue = 4096;
    // Spares ordinary blocks the second decode: a value of 4096 bytes does not trigger it, one of
    // 4097 does.
    const bool hasLarge = std::any_of(impl_->data.begin(), impl_->data.end(),
                                      [](const Exiv2::Exifdatum& d) { return d.size() > kLargeValue; });
    if (!hasLarge) return;
    Exiv2::ExifData written;
    Exiv2::ExifParser::decode(written, blob.data(), static_cast<std::uint32_t>(blob.size()));
    for (const auto& datum : impl_->data)
        if (datum.size() > kLargeValue && written.findKey(Exiv2::ExifKey(datum.key())) == written.end())
            throw ExifFormatError("EXIF data is too long");
}

std::vector<std::uint16_t> ExifDictionary::tags(std::string_view group) const {
    const std::string wanted = exiv2Group(group);
    std::vector<std::uint16_t> found;
    for (const auto& datum : impl_->data)
        if (datum.groupName() == wanted) found.push_back(datum.tag());
    std::sort(found.begin(), found.end());
    // unique drops equal neighbours only, hence the sort before it: 306, 271, 306 becomes 271,
    // 306.
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

bool ExifDictionary::contains(std::string_view group, std::uint16_t tag) const {
    return impl_->data.findKey(keyOf(group, tag)) != impl_->data.end();
}

std::optional<std::int64_t> ExifDictionary::integer(std::string_view group, std::uint16_t tag) const {
    auto pos = impl_->data.findKey(keyOf(group, tag));
    // The count test protects toLong(0), which needs a first component. A rational is divided as
    // whole numbers, so 5/2 reads as 2.
    if (pos == impl_->data.end() || pos->count() == 0 || !isNumeric(pos->typeId())) return std::nullopt;
    return pos->toLong(0);
}

std::optional<std::string> ExifDictionary::text(std::string_view group, std::uint16_t tag) const {
    auto pos = impl_->data.findKey(keyOf(group, tag));
    if (pos == impl_->data.end()) return std::nullopt;
    std::string value = pos->toString();
    // Cuts at the first NUL, dropping anything stored behind it; without a NUL, find gives npos
    // and the whole text stays.
    if (pos->typeId() == Exiv2::asciiString) value = value.substr(0, value.find('\0'));
    return value;
}

std::optional<std::string> ExifDictionary::bytes(std::string_view group, std::uint16_t tag) const {
    auto pos = impl_->data.findKey(keyOf(group, tag));
    if (pos == impl_->data.end()) return std::nullopt;
    // copy writes size() bytes without checking the room, so the string gets its full length
    // first. A short of 1 comes out as 00 01 from a big-endian block and 01 00 from a
    // little-endian one.
    std::string raw(static_cast<std::size_t>(pos->size()), '\0');
    pos->copy(reinterpret_cast<Exiv2::byte*>(raw.data()), impl_->byteOrder);
    return raw;
}

void ExifDictionary::setText(std::string_view group, std::uint16_t tag, const std::string& value) {
    replaceValue(impl_->data, keyOf(group, tag), Exiv2::AsciiValue(value));
}

void ExifDictionary::setShort(std::string_view group, std::uint16_t tag, std::uint16_t value) {
    Exiv2::UShortValue v;
    v.value_.push_back(value);
    replaceValue(impl_->data, keyOf(group, tag), v);
}

void ExifDictionary::setLong(std::string_view group, std::uint16_t tag, std::uint32_t value) {
    Exiv2::ULongValue v;
    v.value_.push_back(value);
    replaceValue(impl_->data, keyOf(group, tag), v);
}

bool ExifDictionary::erase(std::string_view group, std::uint16_t tag) {
    // eraseKey reports nothing, so the entry count before and after tells whether something went.
    const auto before = impl_->data.count();
    eraseKey(impl_->data, keyOf(group, tag).key());
    return impl_->data.count() != before;
}

void ExifDictionary::eraseMakerNote() {
    erase("Exif", 37500);
    auto& data = impl_->data;
    for (auto pos = data.begin(); pos != data.end();) {
        const std::string group = pos->groupName();
        // The "MakerNote" group is tested by name for the entries Exiv2 adds itself about the
        // note's offset and byte order; isMakerGroup covers the manufacturers' own groups.
        const bool fromMakerNote = group == "MakerNote" || Exiv2::ExifTags::isMakerGroup(group);
        pos = fromMakerNote ? data.erase(pos) : std::next(pos);
    }
}

std::optional<std::string> ExifDictionary::thumbnail() const {
    Exiv2::ExifThumbC thumb(impl_->data);
    // An uncompressed TIFF thumbnail has another MIME type and counts as none, as does a missing
    // one.
    if (std::string(thumb.mimeType()) != "image/jpeg") return std::nullopt;
    const Exiv2::DataBuf buffer = thumb.copy();
    if (buffer.size_ <= 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(buffer.pData_), static_cast<std::size_t>(buffer.size_));
}

void ExifDictionary::setThumbnail(const std::string& jpeg) {
    // Exiv2 stores the picture through entries of the "1st" group, so tags("1st") lists them
    // afterwards.
    Exiv2::ExifThumb(impl_->data)
        .setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(jpeg.data()), static_cast<long>(jpeg.size()));
}

bool ExifDictionary::empty() const { return impl_->data.empty(); }

}  // namespace kadrello::render
