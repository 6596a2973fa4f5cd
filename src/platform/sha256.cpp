#include "platform/sha256.hpp"

#include <openssl/evp.h>

namespace lumetra::platform {

namespace {

// Fetched once: the legacy `EVP_sha256()` makes every digest look its implementation up among the
// providers again, which costs more than hashing a configuration file. Leaked on purpose, as a
// digest may still be taken while static objects are destroyed at exit.
EVP_MD const* sha256_implementation()
{
    static EVP_MD const* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
}

} // namespace

std::string sha256_hex(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The one-shot call cannot fail for SHA-256 on memory short of an allocation failure; an empty
    // digest then never matches a recorded one, which is the safe side.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, sha256_implementation(), nullptr) != 1)
        return {};
    constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex(static_cast<std::size_t>(length) * 2, '\0');
    for (unsigned int index = 0; index < length; ++index) {
        hex[2 * index] = DIGITS[digest[index] >> 4];
        hex[2 * index + 1] = DIGITS[digest[index] & 0x0f];
    }
    return hex;
}

} // namespace lumetra::platform
