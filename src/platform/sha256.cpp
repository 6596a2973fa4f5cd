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

std::string hex_of(unsigned char const* digest, unsigned int length)
{
    constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex(static_cast<std::size_t>(length) * 2, '\0');
    for (unsigned int index = 0; index < length; ++index) {
        hex[2 * index] = DIGITS[digest[index] >> 4];
        hex[2 * index + 1] = DIGITS[digest[index] & 0x0f];
    }
    return hex;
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
    return hex_of(digest, length);
}

struct Sha256::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // As with the one-shot call: a step that fails (no memory) leaves an empty digest, which never
    // matches a recorded one.
    bool usable = context != nullptr && EVP_DigestInit_ex(context, sha256_implementation(), nullptr) == 1;

    State() = default;
    State(State const&) = delete;
    State& operator=(State const&) = delete;
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256()
    : m_state(std::make_unique<State>())
{
}

Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::add(std::string_view bytes)
{
    if (m_state->usable && EVP_DigestUpdate(m_state->context, bytes.data(), bytes.size()) != 1)
        m_state->usable = false;
}

std::string Sha256::hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    bool const finished = m_state->usable && EVP_DigestFinal_ex(m_state->context, digest, &length) == 1;
    m_state->usable = false;
    return finished ? hex_of(digest, length) : std::string();
}

} // namespace lumetra::platform
