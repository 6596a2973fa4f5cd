#include "platform/sha256.hpp"

#include <openssl/evp.h>

#include <fmt/format.h>

namespace lumetra::platform {

std::string sha256_hex(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The one-shot call cannot fail for SHA-256 on memory short of an allocation failure; an empty
    // digest then never matches a recorded one, which is the safe side.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int index = 0; index < length; ++index)
        hex += fmt::format("{:02x}", digest[index]);
    return hex;
}

} // namespace lumetra::platform
