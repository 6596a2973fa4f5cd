/*
 * Turns the page files stored in the executable back into bytes and picks the MIME type each is
 * served with. decode_asset decodes into a buffer sized from the table's recorded length, then
 * checks the decoder status and the produced length. content_type_for matches the key's ending
 * against a fixed list.
 */
#include "shell/assets.hpp"

#include <array>
#include <utility>

#include <brotli/decode.h>
#include <fmt/format.h>

namespace lumetra::shell {

Result<std::string> decode_asset(EmbeddedAsset const& asset)
{
    // Brotli writes into this buffer and reports through size how many bytes it produced. Too much
    // data fails the decode, and too little shows up in the size check below.
    std::string decoded(asset.decoded_size, '\0');
    std::size_t size = decoded.size();
    auto const status = BrotliDecoderDecompress(
        asset.stored.size(), asset.stored.data(), &size, reinterpret_cast<std::uint8_t*>(decoded.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS)
        return fail(fmt::format("page file {} is damaged: its compressed data does not decode", asset.key));
    if (size != asset.decoded_size)
        return fail(fmt::format(
            "page file {} is damaged: it decodes to {} bytes instead of {}", asset.key, size, asset.decoded_size));
    return decoded;
}

std::string_view content_type_for(std::string_view key)
{
    static constexpr auto TYPES = std::to_array<std::pair<std::string_view, std::string_view>>({
        { ".html", "text/html; charset=utf-8" },
        { ".js", "text/javascript; charset=utf-8" },
        { ".mjs", "text/javascript; charset=utf-8" },
        { ".css", "text/css; charset=utf-8" },
        { ".json", "application/json" },
        { ".svg", "image/svg+xml" },
        { ".png", "image/png" },
        { ".ico", "image/x-icon" },
        { ".webp", "image/webp" },
        { ".woff2", "font/woff2" },
        { ".woff", "font/woff" },
        { ".txt", "text/plain; charset=utf-8" },
    });
    // The first matching ending wins and the match is case-sensitive, so "a.PNG" falls through to
    // the default. A ".mjs" key already matches ".js", which gives the same type.
    for (auto const& [ending, type] : TYPES) {
        if (key.ends_with(ending))
            return type;
    }
    // Any key with no listed ending is served as opaque bytes.
    return "application/octet-stream";
}

} // namespace lumetra::shell
