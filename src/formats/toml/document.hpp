#pragma once

#include "formats/toml/value.hpp"
#include "result.hpp"

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::toml {

namespace detail {
struct Model;
} // namespace detail

// A path of keys from the top level. Each part is one whole key: a dot inside a part is part of the key,
// so {"a.b"} names the quoted key "a.b" and {"a", "b"} the key b in table a.
class KeyPath {
public:
    KeyPath() = default;
    KeyPath(std::initializer_list<std::string_view> parts);
    explicit KeyPath(std::vector<std::string> parts)
        : m_parts(std::move(parts))
    {
    }

    [[nodiscard]] std::vector<std::string> const& parts() const { return m_parts; }
    [[nodiscard]] bool empty() const { return m_parts.empty(); }
    [[nodiscard]] std::size_t size() const { return m_parts.size(); }
    // Everything but the last key: the table the last key lives in.
    [[nodiscard]] KeyPath parent() const;
    [[nodiscard]] std::string const& last() const { return m_parts.back(); }
    // The path as TOML would write it, for messages: model_providers.lumetra, "a.b".c
    [[nodiscard]] std::string text() const;

private:
    std::vector<std::string> m_parts;
};

enum class Kind {
    Missing,
    Table, // a [header] table, or the top level
    ImplicitTable, // only implied by deeper headers ([a.b] implies a), or added by add_implicit_table
    DottedTable, // defined by dotted keys (a.b = 1 defines a)
    InlineTable, // a = { ... }, and every table inside one
    ArrayOfTables, // [[a]]
    Value, // anything else, including static arrays
};

// The kinds that the editor can put keys into.
[[nodiscard]] constexpr bool is_table(Kind kind)
{
    return kind == Kind::Table || kind == Kind::ImplicitTable || kind == Kind::DottedTable;
}

// A parsed TOML document that keeps every byte of its text. Printing an untouched document gives
// the parsed text back exactly; edits change only the lines they are about.
//
// Edits take the full path of a key; its table must already exist (add_table, add_implicit_table).
// Every failed edit leaves the document as it was.
class Document {
public:
    Document(); // the empty document
    ~Document();
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;

    [[nodiscard]] Kind kind(KeyPath const& path) const;
    // The value of a key/value pair (or of a key inside an inline table); null for header, implicit
    // and dotted tables, arrays of tables and missing keys. The pointer is good until the next edit.
    [[nodiscard]] Value const* find(KeyPath const& path) const;
    // The whole document as typed values.
    [[nodiscard]] Table to_table() const;
    // The table at the path as typed values, whatever its form (header, implicit, dotted, inline);
    // none when the path names no table (a value, an array of tables, nothing). Only that table is
    // copied, not the document.
    [[nodiscard]] std::optional<Table> table(KeyPath const& path) const;

    // Gives the key a new value. An existing key keeps its place, its indentation and the comment lines
    // above it; the value and any comment behind it on the line are replaced by the default form
    // (format_value). A new key goes at the end of its table: top-level keys before the first header,
    // keys of a dotted table after its last dotted key, keys of an implicit table under a header that
    // is printed once the table holds keys.
    [[nodiscard]] Result<void> set(KeyPath const& key, Value const& value);
    // Like set, but an existing key's whole line is rewritten as `key = value` and the comment lines
    // directly above it are dropped.
    [[nodiscard]] Result<void> replace(KeyPath const& key, Value const& value);
    // Removes whatever the path names, with the comment lines directly above each line that goes:
    // a key/value pair, or a whole table (header, implicit, dotted or array of tables) with all its
    // keys and every table below it. Other bytes stay as they were. False when there was no such key
    // (or no such table); an error when the path goes through a value, an inline table or an array
    // of tables.
    [[nodiscard]] Result<bool> remove(KeyPath const& key);
    // Adds an ordinary table with its own [header], after the other tables of its parent.
    [[nodiscard]] Result<void> add_table(KeyPath const& path);
    // Adds an empty table whose header is printed only while it holds keys of its own, so that
    // [a.b] alone can stand for it.
    [[nodiscard]] Result<void> add_implicit_table(KeyPath const& path);

    // The text the document was read from, given back; the document is the empty one afterwards.
    // Printing first keeps the edits: every piece the document has not changed is a view of this text.
    [[nodiscard]] std::string take_text();

    friend Result<Document> parse(std::string_view text);
    friend Result<Document> parse_owned(std::string text);
    friend std::string print(Document const& document);

private:
    explicit Document(std::unique_ptr<detail::Model> model);
    Result<void> assign(KeyPath const& key, Value const& value, bool whole_line);
    std::unique_ptr<detail::Model> m_model;
};

// Reads a TOML 1.0 document. Errors read "line:column: message".
[[nodiscard]] Result<Document> parse(std::string_view text);
// The same, keeping `text` itself rather than a copy of it (take_text gives it back): for a large
// file whose text the caller needs again after the edits.
[[nodiscard]] Result<Document> parse_owned(std::string text);
[[nodiscard]] std::string print(Document const& document);

} // namespace lumetra::toml
