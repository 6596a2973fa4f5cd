#pragma once

// The document's two faces, kept side by side: the layout (every byte, in file order) and the
// table tree that the layout defines. The tree points into the layout, so the layout's containers
// must keep their elements in place (std::list).

#include "formats/toml/value.hpp"

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::toml::detail {

struct Node;

// A piece of layout text: a view into the parsed text until an edit changes it, then its own copy.
// Most of a document is never edited, so most pieces cost no allocation.
class Piece {
public:
    Piece() = default;
    explicit Piece(std::string_view source)
        : m_view(source)
    {
    }
    Piece& operator=(std::string text)
    {
        m_owned = std::move(text);
        m_is_owned = true;
        return *this;
    }

    [[nodiscard]] std::string_view view() const { return m_is_owned ? std::string_view(m_owned) : m_view; }
    [[nodiscard]] bool empty() const { return view().empty(); }
    [[nodiscard]] std::string& edit()
    {
        if (!m_is_owned) {
            m_owned.assign(m_view);
            m_is_owned = true;
        }
        return m_owned;
    }

private:
    std::string_view m_view;
    std::string m_owned;
    bool m_is_owned = false;
};

// One key/value line (or several, for multi-line strings and arrays).
struct Entry {
    Piece leading; // blank and comment lines above the key, whole lines
    Piece raw; // from the line's start through its newline (none at the end of the file)
    std::size_t value_begin = 0; // the value's bytes inside raw
    std::size_t value_end = 0;
    std::vector<std::string> key; // decoded parts, relative to the section's table
    Value value;
};

enum class SectionKind { Root, Table, ArrayTable };

// The root's keys, or one header with the keys below it.
struct Section {
    SectionKind kind = SectionKind::Root;
    Piece leading; // trivia above the header; for an empty root, the file's opening comments
    Piece header; // the header line as written, through its newline
    std::vector<std::string> path;
    std::list<Entry> entries;
    std::string tail; // printed after the entries; only the editor puts text here
    // An implicit table added by the editor: its header exists only while it holds keys.
    bool hidden_when_empty = false;
    Node* table = nullptr;

    [[nodiscard]] bool printed() const { return !hidden_when_empty || !entries.empty(); }
};

enum class NodeKind { Root, Header, Implicit, Dotted, ArrayElement };

struct Child {
    enum class Kind { Leaf, Table, ArrayOfTables };
    // Points at the entry's last key part or at the node's name: both stay in place while the child lives.
    std::string_view key;
    Kind kind = Kind::Leaf;
    Entry* entry = nullptr; // Leaf
    std::unique_ptr<Node> table; // Table
    std::vector<std::unique_ptr<Node>> elements; // ArrayOfTables
};

struct Node {
    NodeKind kind = NodeKind::Root;
    // Header and ArrayElement: the header's section. Dotted: the section whose keys define it.
    // Implicit: the hidden section the editor made for it, or none.
    Section* section = nullptr;
    Node* parent = nullptr;
    std::string name; // key in the parent
    std::vector<Child> children;

    [[nodiscard]] Child* find(std::string_view key);
    [[nodiscard]] Child const* find(std::string_view key) const;
    Child& add_leaf(Entry& entry);
    Child& add_table(std::unique_ptr<Node> table);
    Child& add_array(std::unique_ptr<Node> first);
    void erase(std::string_view key);

private:
    // Only large tables get an index: open addressing over child positions (position + 1, 0 for free),
    // so that a table of many keys costs no allocation per key.
    std::vector<std::uint32_t> m_slots;
    Child& add(std::string_view key, Child::Kind kind);
    void index_child(std::size_t position);
    void rebuild_index();
};

struct Model {
    std::string source; // the parsed text; unedited pieces point into it
    std::string bom;
    std::string newline = "\n";
    std::list<Section> sections; // front() is the root
    Piece tail; // trivia after the last key or header
    Node root;
    std::size_t source_size = 0; // a good first guess at the printed size

    Model();
    Model(Model const&) = delete;
    Model& operator=(Model const&) = delete;

    [[nodiscard]] Section& root_section() { return sections.front(); }
};

// Both return an error text (without position) when the document's rules forbid the step.
[[nodiscard]] std::optional<std::string> open_section(Model& model, Section& section);
[[nodiscard]] std::optional<std::string> define_entry(Section& section, Entry& entry);

[[nodiscard]] std::string display_path(std::vector<std::string> const& parts);
void append_printed(Model const& model, std::string& out);
[[nodiscard]] Table to_table(Node const& node);

} // namespace lumetra::toml::detail
