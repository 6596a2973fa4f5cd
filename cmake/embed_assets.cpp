// Build-time generator: compresses every file of the page's build output with Brotli and writes the
// C++ source of the asset table that the executable serves the page from.
//
//   embed_assets <dist folder> <output .cpp>
//
// Keys are the files' paths below the folder with a leading slash ("/index.html",
// "/assets/index-abc.js"), which is how index.html refers to them. The output is rewritten only
// when its content changes, so an unchanged page does not recompile the table.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string key;
    std::string stored;
    std::size_t decoded_size = 0;
};

bool read_file(fs::path const& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    out = buffer.str();
    return static_cast<bool>(in) || in.eof();
}

bool is_text(fs::path const& path)
{
    static std::set<std::string> const text { ".html", ".js", ".mjs", ".css", ".json", ".svg", ".txt", ".map" };
    return text.contains(path.extension().string());
}

bool compress(std::string const& input, bool text, std::string& out)
{
    std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
    if (size == 0)
        size = input.size() + 1024;
    out.resize(size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
            input.size(), reinterpret_cast<uint8_t const*>(input.data()), &size,
            reinterpret_cast<uint8_t*>(out.data())))
        return false;
    out.resize(size);
    return true;
}

// The local files that index.html loads, as keys: "/assets/x.js" stays, "assets/x.js" resolves
// against the root; other origins, data: URLs and fragments are not ours to serve.
std::vector<std::string> referenced_keys(std::string const& html)
{
    std::vector<std::string> keys;
    std::regex const attribute(R"re(\b(?:src|href)\s*=\s*["']([^"']*)["'])re", std::regex::icase);
    for (auto it = std::sregex_iterator(html.begin(), html.end(), attribute); it != std::sregex_iterator(); ++it) {
        std::string value = (*it)[1].str();
        if (value.empty() || value.starts_with("#") || value.starts_with("//"))
            continue;
        auto const colon = value.find(':');
        auto const slash = value.find('/');
        if (colon != std::string::npos && (slash == std::string::npos || colon < slash))
            continue; // has a scheme
        value = value.substr(0, value.find_first_of("?#"));
        if (!value.starts_with("/"))
            value = "/" + value;
        keys.push_back(value);
    }
    return keys;
}

std::string render(std::vector<Entry> const& entries)
{
    std::ostringstream out;
    out << "// Generated at build time from the page's build output; do not edit.\n"
           "#include <array>\n"
           "#include <cstdint>\n\n"
           "#include \"shell/assets.hpp\"\n\n"
           "namespace lumetra::shell {\n"
           "namespace {\n\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out << "// " << entries[i].key << "\n";
        out << "constexpr std::array<std::uint8_t, " << entries[i].stored.size() << "> STORED_" << i << " {";
        for (std::size_t j = 0; j < entries[i].stored.size(); ++j) {
            if (j % 24 == 0)
                out << "\n   ";
            out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(entries[i].stored[j])) << ',';
        }
        out << "\n};\n\n";
    }
    out << "constexpr std::array<EmbeddedAsset, " << entries.size() << "> TABLE {\n";
    for (std::size_t i = 0; i < entries.size(); ++i)
        out << "    EmbeddedAsset { \"" << entries[i].key << "\", STORED_" << i << ", " << entries[i].decoded_size
            << " },\n";
    out << "};\n\n"
           "} // namespace\n\n"
           "AssetTable embedded_asset_table() { return TABLE; }\n\n"
           "} // namespace lumetra::shell\n";
    return out.str();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: embed_assets <dist folder> <output .cpp>\n";
        return 2;
    }
    fs::path const dist = argv[1];
    fs::path const output = argv[2];
    if (!fs::is_regular_file(dist / "index.html")) {
        std::cerr << "embed_assets: " << (dist / "index.html").string()
                  << " is missing: build the page first (cd frontend && npm run build)\n";
        return 1;
    }

    std::vector<Entry> entries;
    for (auto const& item : fs::recursive_directory_iterator(dist)) {
        if (!item.is_regular_file())
            continue;
        auto const key = "/" + fs::relative(item.path(), dist).generic_string();
        // A key is written into a C++ string literal; the build's own names never need escaping.
        if (key.find_first_of("\"\\\n") != std::string::npos) {
            std::cerr << "embed_assets: unsupported file name " << key << "\n";
            return 1;
        }
        std::string content;
        Entry entry { key, {}, 0 };
        if (!read_file(item.path(), content) || !compress(content, is_text(item.path()), entry.stored)) {
            std::cerr << "embed_assets: cannot read or compress " << item.path().string() << "\n";
            return 1;
        }
        entry.decoded_size = content.size();
        entries.push_back(std::move(entry));
    }
    std::ranges::sort(entries, {}, &Entry::key);

    std::string html;
    read_file(dist / "index.html", html);
    for (auto const& key : referenced_keys(html)) {
        if (std::ranges::find(entries, key, &Entry::key) == entries.end()) {
            std::cerr << "embed_assets: index.html refers to " << key << ", which the build output does not hold\n";
            return 1;
        }
    }

    auto const source = render(entries);
    std::string existing;
    if (read_file(output, existing) && existing == source)
        return 0;
    fs::create_directories(output.parent_path());
    auto const temporary = output.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << source;
        if (!out) {
            std::cerr << "embed_assets: cannot write " << temporary << "\n";
            return 1;
        }
    }
    fs::rename(temporary, output);
    return 0;
}
