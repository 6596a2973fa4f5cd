#pragma once

#include "formats/toml/model.hpp"
#include "result.hpp"

#include <memory>
#include <string_view>

namespace lumetra::toml::detail {

// Reads a whole TOML 1.0 document; errors read "line:column: message" (both from 1, columns in characters).
[[nodiscard]] Result<std::unique_ptr<Model>> parse_model(std::string text);
// The value that starts at `begin` in `raw`, which the parser has read whole before.
[[nodiscard]] Value decode_value(std::string_view raw, std::size_t begin);
// The decoded parts of the key that starts a key/value line the parser has read before.
[[nodiscard]] std::vector<std::string> read_key(std::string_view raw);

} // namespace lumetra::toml::detail
