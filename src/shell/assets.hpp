#pragma once

#include <string>
#include <string_view>

#include "result.hpp"
#include "shell/context.hpp"

// The page files built into the executable and how the web view gets them back.
namespace lumetra::shell {

// The table generated at build time from the page's build output.
[[nodiscard]] AssetTable embedded_asset_table();

// Decompresses one stored file; fails when the data is damaged or does not decode to the size the
// table records, so a truncated page is never served as if it were whole.
[[nodiscard]] Result<std::string> decode_asset(EmbeddedAsset const& asset);

// The MIME type the web view needs to treat a file as a document, a module script or a stylesheet.
[[nodiscard]] std::string_view content_type_for(std::string_view key);

} // namespace lumetra::shell
