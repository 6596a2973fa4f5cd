#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace lumetra::platform {

// The SHA-256 digest of the bytes as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

// The same digest of bytes that come a piece at a time, so that a text written out in pieces is
// never held whole to be digested.
class Sha256 {
public:
    Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    ~Sha256();

    void add(std::string_view bytes);
    // The digest of everything added, as `sha256_hex` gives it; the object takes no more bytes after.
    [[nodiscard]] std::string hex();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace lumetra::platform
