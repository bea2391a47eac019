/*
 * Converts UTF-8 to ICU's UTF-16 string, normalises it there and converts back, throwing Error
 * when ICU reports a failure.
 */
#include "core/nfkc.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "core/errors.h"

namespace kadrello {

std::string toNfkc(std::string_view utf8)
{
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance, so it must not be deleted. The same status then goes on into
    // normalize().
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status))
        throw Error("NFKC normaliser unavailable");
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    const icu::UnicodeString normalised = nfkc->normalize(source, status);
    if (U_FAILURE(status))
        throw Error("NFKC normalisation failed");
    std::string out;
    normalised.toUTF8String(out);
    return out;
}

}  // namespace kadrello
