#pragma once

#include "result.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::json5 {

// Reads one JSON5 1.0 document (plain JSON included) into a JSON value.
//
// - A failure is "line:column: message"; lines and columns count from 1, columns in code points, and
//   a line ends at LF, CR, CR LF, U+2028 or U+2029.
// - A key given twice keeps the later value.
// - A number written without a fraction or an exponent stays an integer (unsigned when it is not
//   negative, signed otherwise); one too large for 64 bits becomes a floating-point value. 128000
//   and 128000.0 therefore read back as different kinds. "-0" is the floating-point negative zero.
// - NaN and Infinity are kept as floating-point values; JSON has no form for them, so the JSON writer
//   (`dump`) prints them as null, which is also what JavaScript's JSON.stringify does.
// - The input must be well-formed UTF-8. A \u escape of a lone surrogate becomes U+FFFD, so the
//   strings read are always well-formed UTF-8 and the JSON writer never refuses them.
// - Nesting deeper than `MAX_DEPTH` arrays and objects is refused rather than overflowing the stack.
[[nodiscard]] Result<nlohmann::json> parse(std::string_view text);

// The same reader, keeping the members of each object in the order of the text (a repeated key keeps
// the place of its first appearance and the value of its last).
[[nodiscard]] Result<nlohmann::ordered_json> parse_ordered(std::string_view text);

inline constexpr int MAX_DEPTH = 1000;

// The same reading held compactly, for documents of many megabytes that are read, changed in a
// few places and printed again: 24 bytes a value, strings and keys that need no decoding kept as
// views of the text (which must outlive the tree), no map per object. Members stay in the order of
// the text, repeated keys included; `find` and the printer keep the later of two, as `parse` does.
// What a tree is read as: JSON5, or plain JSON as nlohmann reads it (the text having passed a JSON
// reader's checks), where "-0" is the integer 0.
enum class Dialect { Json5, Json };

class Tree;
[[nodiscard]] Result<Tree> parse_tree(std::string_view text, Dialect dialect = Dialect::Json5);

class Tree {
public:
    using Index = std::uint32_t;
    enum class Kind : std::uint8_t { Null, Boolean, Unsigned, Signed, Float, String, Object, Array };

    static constexpr Index ROOT = 0;
    static constexpr Index NONE = 0xFFFFFFFF;
    // Offsets are 32 bits: a text this long or longer is refused (`parse_tree` fails).
    static constexpr std::size_t MAX_TEXT = 0xFFFFFFFF;

    [[nodiscard]] Kind kind(Index node) const { return m_nodes[node].kind; }
    [[nodiscard]] bool boolean(Index node) const { return m_nodes[node].payload != 0; }
    [[nodiscard]] std::uint64_t unsigned_value(Index node) const { return m_nodes[node].payload; }
    [[nodiscard]] std::int64_t signed_value(Index node) const;
    [[nodiscard]] double float_value(Index node) const;
    [[nodiscard]] std::string_view string(Index node) const;
    // The key a member of an object stands under.
    [[nodiscard]] std::string_view key(Index node) const;
    // The first item of an array or object (NONE when it is empty), and the item after one.
    [[nodiscard]] Index first(Index node) const;
    [[nodiscard]] Index next(Index node) const { return m_nodes[node].next; }
    [[nodiscard]] std::size_t size(Index node) const;
    // The member of an object under `key` that a reading keeping the later of repeated keys keeps.
    [[nodiscard]] std::optional<Index> find(Index object, std::string_view key) const;

private:
    friend class TreeBuilder;
    friend Result<Tree> parse_tree(std::string_view text, Dialect dialect);

    struct Node {
        // A string: its offset and length in the text, or its place among the decoded texts; an array
        // or object: its first item and how many; a number or boolean: its bits.
        std::uint64_t payload = 0;
        std::uint32_t key_offset = 0;
        std::uint32_t key_length = 0;
        Index next = NONE;
        Kind kind = Kind::Null;
        std::uint8_t decoded = 0;
    };
    static constexpr std::uint8_t DECODED_VALUE = 1;
    static constexpr std::uint8_t DECODED_KEY = 2;

    [[nodiscard]] std::string_view slice(std::uint64_t offset, std::uint32_t length, bool decoded) const;

    std::string_view m_text;
    // Blocks that never move, so growing the tree copies nothing.
    std::deque<Node> m_nodes;
    std::deque<std::string> m_decoded;
};

// The value at `node` as `parse` gives it.
[[nodiscard]] nlohmann::json to_json(Tree const& tree, Tree::Index node);

// A value put at `path` (keys from the top-level object down) in place of what the tree holds
// there, or beside it; objects on the way that are missing are made. Without a value, the member
// at `path` is left out.
struct Replacement {
    std::vector<std::string_view> path;
    nlohmann::json const* value = nullptr;
};

// Appends what `parse(text)` with the replacements made would give as
// `dump(indent, ' ', false, strict)`, byte for byte: members in key order, the later of repeated
// keys. Fails where a path passes through something other than an object.
[[nodiscard]] Result<void> print_tree(
    std::string& out, Tree const& tree, unsigned int indent, std::span<Replacement const> replacements = {});

} // namespace lumetra::json5
