#pragma once

// The document's two faces, kept side by side: the layout (every byte, in file order) and the
// table tree that the layout defines.
//
// A configuration file can be many megabytes, and the model is built whole before any edit, so it is
// kept small: every piece of text is a view into the parsed text (or, once an edit changes it, into
// text the model keeps for it), keys are views as well, values are read from their text only when
// asked for, and the records live in the model's own deques, linked by pointers, rather than one
// heap node each. Records are never freed before the model is: a deque keeps its elements in place
// while it grows at the end, so the pointers stay good through every edit.

#include "formats/toml/value.hpp"

#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lumetra::toml::detail {

struct Node;
struct Model;

// Two pieces of layout that follow each other in the file, kept as one run of text: the lines above
// a key or header, and its own line.
class TwoPieces {
public:
    [[nodiscard]] std::string_view first() const { return { m_text, m_first }; }
    [[nodiscard]] std::string_view second() const { return { m_text + m_first, m_second }; }
    // Pieces that follow each other in memory are kept as they are; others are joined into text
    // the model keeps.
    void assign(Model& model, std::string_view first, std::string_view second);

private:
    char const* m_text = "";
    std::uint32_t m_first = 0;
    std::uint32_t m_second = 0;
};

// One key/value line (or several, for multi-line strings and arrays).
struct Entry {
    // Blank and comment lines above the key (whole lines), then from the line's start through its
    // newline (none at the end of the file).
    TwoPieces lines;
    Entry* next = nullptr; // the next entry of its section
    // The key is read again from raw when an edit needs it (read_key).
    std::uint32_t value_begin = 0; // the value's bytes inside raw
    std::uint32_t value_end : 31 = 0;
    std::uint32_t inline_table : 1 = 0; // the value is an inline table

    [[nodiscard]] std::string_view leading() const { return lines.first(); }
    [[nodiscard]] std::string_view raw() const { return lines.second(); }
    void set_leading(Model& model, std::string_view text) { lines.assign(model, text, raw()); }
    void set_raw(Model& model, std::string_view text) { lines.assign(model, leading(), text); }
};

// A section's entries in file order, linked through Entry::next.
class EntryList {
public:
    [[nodiscard]] bool empty() const { return m_first == nullptr; }
    [[nodiscard]] Entry* first() const { return m_first; }
    [[nodiscard]] Entry* last() const { return m_last; }
    void push_back(Entry& entry) { insert_after(m_last, entry); }
    // Puts the entry after `after`, or first when `after` is null.
    void insert_after(Entry* after, Entry& entry);
    void erase(Entry& entry);

private:
    Entry* m_first = nullptr;
    Entry* m_last = nullptr;
};

enum class SectionKind : std::uint8_t { Root, Table, ArrayTable };

// The root's keys, or one header with the keys below it.
struct Section {
    SectionKind kind = SectionKind::Root;
    // An implicit table added by the editor: its header exists only while it holds keys.
    bool hidden_when_empty = false;
    // Trivia above the header (for an empty root, the file's opening comments), then the header line
    // as written, through its newline.
    TwoPieces lines;
    EntryList entries;
    Node* table = nullptr; // the header's table, whose place in the tree is the header's path
    Section* previous = nullptr; // in file order (SectionList)
    Section* next = nullptr;

    [[nodiscard]] bool printed() const { return !hidden_when_empty || !entries.empty(); }
    [[nodiscard]] std::string_view leading() const { return lines.first(); }
    [[nodiscard]] std::string_view header() const { return lines.second(); }
    void set_leading(Model& model, std::string_view text) { lines.assign(model, text, header()); }
    void set_header(Model& model, std::string_view text) { lines.assign(model, leading(), text); }
};

// The sections in file order, linked both ways; an erased one stays in the storage, unlinked.
class SectionList {
    template <class T> class Iterator {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = Section;
        using difference_type = std::ptrdiff_t;
        using pointer = T*;
        using reference = T&;

        Iterator() = default;
        Iterator(SectionList const* list, T* at)
            : m_list(list)
            , m_at(at)
        {
        }
        // The mutable iterator turns into the constant one.
        operator Iterator<Section const>() const { return { m_list, m_at }; }

        T& operator*() const { return *m_at; }
        T* operator->() const { return m_at; }
        Iterator& operator++()
        {
            m_at = m_at->next;
            return *this;
        }
        Iterator operator++(int)
        {
            auto before = *this;
            ++*this;
            return before;
        }
        Iterator& operator--()
        {
            m_at = m_at ? m_at->previous : m_list->m_last;
            return *this;
        }
        Iterator operator--(int)
        {
            auto before = *this;
            --*this;
            return before;
        }
        friend bool operator==(Iterator const& left, Iterator const& right) { return left.m_at == right.m_at; }

    private:
        friend class SectionList;
        SectionList const* m_list = nullptr;
        T* m_at = nullptr; // null: the end
    };

public:
    using iterator = Iterator<Section>;
    using const_iterator = Iterator<Section const>;

    SectionList() = default;
    SectionList(SectionList const&) = delete;
    SectionList& operator=(SectionList const&) = delete;

    [[nodiscard]] iterator begin() { return { this, m_first }; }
    [[nodiscard]] iterator end() { return { this, nullptr }; }
    [[nodiscard]] const_iterator begin() const { return { this, m_first }; }
    [[nodiscard]] const_iterator end() const { return { this, nullptr }; }
    [[nodiscard]] Section& front() { return *m_first; }
    [[nodiscard]] std::size_t size() const { return m_size; }

    Section& emplace_back() { return *emplace(end()); }
    // A new section in front of `position`.
    iterator emplace(const_iterator position);
    // Unlinks the section; gives the one after it.
    iterator erase(iterator position);

private:
    std::deque<Section> m_storage;
    Section* m_first = nullptr;
    Section* m_last = nullptr;
    std::size_t m_size = 0;
};

enum class NodeKind : std::uint8_t { Root, Header, Implicit, Dotted, ArrayElement };

struct Child {
    enum class Kind : std::uint8_t { Leaf, Table, ArrayOfTables };
    // The entry's last key part or the node's name: both stay in place while the model lives.
    char const* key_text = "";
    std::uint32_t key_size = 0;
    Kind kind = Kind::Leaf;
    Child* next = nullptr; // the next child of the same table, in the order they were defined
    // The kind tells which one is set.
    union {
        Entry* entry = nullptr; // Leaf
        // Table: the table. ArrayOfTables: the last element; the others through Node::previous_element.
        Node* table;
    };

    [[nodiscard]] std::string_view key() const { return { key_text, key_size }; }
};

struct ChildIndex;

struct Node {
    // Header and ArrayElement: the header's section. Dotted: the section whose keys define it.
    // Implicit: the hidden section the editor made for it, or none.
    Section* section = nullptr;
    Node* parent = nullptr;
    Node* previous_element = nullptr; // ArrayElement: the element before it in its array
    Child const* in_parent = nullptr; // the child of the parent that holds it; none for the root
    Child* first = nullptr;
    Child* last = nullptr;
    std::uint32_t size = 0; // number of children
    NodeKind kind = NodeKind::Root;
    // Only large tables get an index, so that a table of few keys costs nothing for one.
    std::unique_ptr<ChildIndex> index;

    Node();
    ~Node();
    Node(Node&&) noexcept;
    Node& operator=(Node&&) noexcept;

    [[nodiscard]] bool empty() const { return first == nullptr; }
    [[nodiscard]] std::string_view name() const; // key in the parent
    [[nodiscard]] Child* find(std::string_view key) const;
};

// The elements of an array of tables, first to last.
[[nodiscard]] std::vector<Node const*> elements_of(Child const& child);

struct Model {
    std::string source; // the parsed text; unedited pieces point into it
    std::string_view bom;
    std::string_view newline = "\n";
    SectionList sections; // front() is the root
    std::string_view tail; // trivia after the last key or header
    Node root;
    std::size_t source_size = 0; // a good first guess at the printed size

    // The records, in place for the model's life.
    std::deque<Entry> entries;
    std::deque<Node> nodes;
    std::deque<Child> children;
    // Text that is not in the source: edited pieces and keys that escapes made different from their text.
    std::deque<std::string> texts;
    // Values read from their text, or given by an edit, for the entries asked about.
    mutable std::unordered_map<Entry const*, Value> values;
    // What the editor prints after a section's entries; few sections have any.
    std::unordered_map<Section const*, std::string_view> tails;

    Model();
    Model(Model const&) = delete;
    Model& operator=(Model const&) = delete;

    [[nodiscard]] Section& root_section() { return sections.front(); }

    // Keeps the text for the model's life and gives its place.
    std::string_view keep(std::string text);
    [[nodiscard]] std::string_view tail_of(Section const& section) const;
    void set_tail(Section const& section, std::string_view text);

    // A node is named by the child that holds it (add_table, add_array, push_element).
    Node& make_node(NodeKind kind, Node& parent, Section* section);
    Child& add_leaf(Node& node, Entry& entry, std::string_view key);
    Child& add_table(Node& node, Node& table, std::string_view name);
    Child& add_array(Node& node, Node& first, std::string_view name);
    void push_element(Child& array, Node& element);
    void erase_child(Node& node, std::string_view key);

    // The entry's value, read from its text the first time.
    [[nodiscard]] Value const& value(Entry const& entry) const;
    void set_value(Entry const& entry, Value value);

private:
    Child& add_child(Node& node, std::string_view key, Child::Kind kind);
};

// Both return an error text (without position) when the document's rules forbid the step. The
// key parts must stay in place while the model lives (views of its source or of Model::texts).
using KeyParts = std::span<std::string_view const>;
[[nodiscard]] std::optional<std::string> open_section(Model& model, Section& section, KeyParts path);
[[nodiscard]] std::optional<std::string> define_entry(Model& model, Section& section, Entry& entry, KeyParts key);

[[nodiscard]] std::string display_path(std::vector<std::string> const& parts);
void append_printed(Model const& model, std::string& out);
[[nodiscard]] Table to_table(Model const& model, Node const& node);

} // namespace lumetra::toml::detail
