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

// `Sha256` worked out on a thread of its own beside the caller, which meanwhile makes the next
// piece: for a text of tens of megabytes the digest takes as long as writing it out. `add` hands a
// piece over once the one before is done; the piece's bytes must stay as they are until the next
// `add` or `hex`. Where no thread can be had, the digest is worked out in `add` itself.
class Sha256Beside {
public:
    Sha256Beside();
    Sha256Beside(Sha256Beside&&) noexcept;
    Sha256Beside& operator=(Sha256Beside&&) noexcept;
    ~Sha256Beside();

    void add(std::string_view bytes);
    [[nodiscard]] std::string hex();

private:
    struct Worker;
    std::unique_ptr<Worker> m_worker;
};

} // namespace lumetra::platform
