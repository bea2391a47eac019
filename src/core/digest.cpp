#include "core/digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace kadrello {

std::string sha256Hex(std::string_view bytes) {
    // OpenSSL's digest uses the processor's SHA instructions: model files of hundreds of megabytes are
    // digested at every first load, several times faster than with Qt's portable code.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    static const char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

}  // namespace kadrello
