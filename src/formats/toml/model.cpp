/*
 * Keeps the model's table tree in step with its layout, building it as the text is read.
 * open_section places a header's table in the tree and define_entry places a key under its
 * section's table; both create the tables their paths pass through and return an error text when a
 * rule is broken. Each table links its children in definition order and adds an open-addressing
 * index once it grows large. The records live in the Model's deques, so the tree and the section
 * and entry lists hold plain pointers to them. append_printed walks the layout in file order to
 * rebuild the text, while to_table turns the tree into typed values.
 */
#include "formats/toml/model.hpp"

#include "formats/toml/parser.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace lumetra::toml::detail {

namespace {

// A table with more children than this gets a ChildIndex; at or below it, find scans the children
// one by one.
constexpr std::uint32_t INDEX_THRESHOLD = 12;

// Climbs through parent links and stops before the root, which has no parent, so the root adds no
// name. Names are gathered leaf first and then reversed: for b inside a, {"b", "a"} becomes {"a",
// "b"}.
std::vector<std::string> path_of(Node const& node)
{
    std::vector<std::string> parts;
    for (Node const* at = &node; at && at->parent; at = at->parent)
        parts.emplace_back(at->name());
    return { parts.rbegin(), parts.rend() };
}

// Builds the full display path of a key inside node, for error messages.
std::string name_below(Node const& node, std::string_view key)
{
    auto parts = path_of(node);
    parts.emplace_back(key);
    return display_path(parts);
}

} // namespace

// Open addressing over the children, for tables of many keys.
struct ChildIndex {
    // The slot count is always a power of two (rebuild_index), so hash & mask picks a slot. A null
    // slot is empty, and collisions probe forward one slot at a time.
    std::vector<Child*> slots;

    // Needs at least one null slot, or the probe never ends; add_child keeps the table at most
    // half full. Duplicate keys are not checked here.
    void add(Child& child)
    {
        std::size_t const mask = slots.size() - 1;
        std::size_t at = std::hash<std::string_view> {}(child.key()) & mask;
        while (slots[at] != nullptr)
            at = (at + 1) & mask;
        slots[at] = &child;
    }

    // Stops at the first null slot. Slots are never cleared one by one (erase_child rebuilds the
    // whole index), so no removed child can break a probe chain.
    [[nodiscard]] Child* find(std::string_view key) const
    {
        std::size_t const mask = slots.size() - 1;
        for (std::size_t at = std::hash<std::string_view> {}(key)&mask; slots[at] != nullptr; at = (at + 1) & mask) {
            if (slots[at]->key() == key)
                return slots[at];
        }
        return nullptr;
    }
};

namespace {

// The capacity is the smallest power of two that is at least 32 and at least twice the size: 13
// children give 32, and 20 children give 64 because 40 is over 32. Once the size drops back to the
// threshold, the index is dropped.
void rebuild_index(Node& node)
{
    if (node.size <= INDEX_THRESHOLD) {
        node.index.reset();
        return;
    }
    std::size_t capacity = 32;
    while (capacity < std::size_t { node.size } * 2)
        capacity *= 2;
    if (!node.index)
        node.index = std::make_unique<ChildIndex>();
    // Clearing every slot before adding the children back means that children erased from the list
    // leave no trace in the index.
    node.index->slots.assign(capacity, nullptr);
    for (Child* child = node.first; child; child = child->next)
        node.index->add(*child);
}

} // namespace

// Two pieces need no copy when either one is empty or the second starts right where the first ends
// in memory, as unedited layout does. Otherwise they are joined into text the model keeps. Only
// the start pointer and the two sizes are stored.
void TwoPieces::assign(Model& model, std::string_view first, std::string_view second)
{
    if (first.empty() || second.empty() || first.data() + first.size() == second.data()) {
        m_text = first.empty() ? second.data() : first.data();
    } else {
        std::string joined;
        joined.reserve(first.size() + second.size());
        joined.append(first).append(second);
        m_text = model.keep(std::move(joined)).data();
    }
    m_first = static_cast<std::uint32_t>(first.size());
    m_second = static_cast<std::uint32_t>(second.size());
}

// The new record always goes at the end of the deque, so the addresses of existing sections stay
// valid; only the links put it in front of position. The end position has a null m_at, which links
// the new section after m_last.
SectionList::iterator SectionList::emplace(const_iterator position)
{
    Section& section = m_storage.emplace_back();
    Section* const after = const_cast<Section*>(position.m_at);
    Section* const before = after ? after->previous : m_last;
    section.previous = before;
    section.next = after;
    (before ? before->next : m_first) = &section;
    (after ? after->previous : m_last) = &section;
    ++m_size;
    return { this, &section };
}

// The section is unlinked but stays in m_storage, so pointers to it, such as keys in Model::tails,
// still point at live memory.
SectionList::iterator SectionList::erase(iterator position)
{
    Section& section = *position;
    Section* const after = section.next;
    (section.previous ? section.previous->next : m_first) = after;
    (after ? after->previous : m_last) = section.previous;
    section.previous = nullptr;
    section.next = nullptr;
    --m_size;
    return { this, after };
}

// A new entry that ends the list becomes m_last, which keeps push_back correct.
void EntryList::insert_after(Entry* after, Entry& entry)
{
    if (after == nullptr) {
        entry.next = m_first;
        m_first = &entry;
    } else {
        entry.next = after->next;
        after->next = &entry;
    }
    if (entry.next == nullptr)
        m_last = &entry;
}

// The list is linked one way, so a linear walk finds the predecessor. previous stays null when the
// entry is first, and then m_first moves on.
void EntryList::erase(Entry& entry)
{
    Entry* previous = nullptr;
    for (Entry* at = m_first; at && at != &entry; at = at->next)
        previous = at;
    (previous ? previous->next : m_first) = entry.next;
    if (m_last == &entry)
        m_last = previous;
    entry.next = nullptr;
}

Node::Node() = default;
Node::~Node() = default;
Node::Node(Node&&) noexcept = default;
Node& Node::operator=(Node&&) noexcept = default;

// The root has no in_parent and gets an empty name. An array element is named by its array's key.
std::string_view Node::name() const
{
    return in_parent ? in_parent->key() : std::string_view();
}

Child* Node::find(std::string_view key) const
{
    if (index)
        return index->find(key);
    for (Child* child = first; child; child = child->next) {
        if (child->key() == key)
            return child;
    }
    return nullptr;
}

// child.table is the array's last element, so the walk runs backwards through previous_element,
// and reversing the result gives file order.
std::vector<Node const*> elements_of(Child const& child)
{
    std::vector<Node const*> elements;
    for (Node const* at = child.table; at; at = at->previous_element)
        elements.push_back(at);
    std::reverse(elements.begin(), elements.end());
    return elements;
}

// The root section is created first, so sections.front() is always the root, and it is linked both
// ways to the root node.
Model::Model()
{
    auto& root_section = sections.emplace_back();
    root_section.kind = SectionKind::Root;
    root_section.table = &root;
    root.section = &root_section;
}

// Existing strings in a deque are not moved when another string is added at the end, so the view
// returned here stays valid for the model's life.
std::string_view Model::keep(std::string text)
{
    return texts.emplace_back(std::move(text));
}

std::string_view Model::tail_of(Section const& section) const
{
    auto const found = tails.find(&section);
    return found == tails.end() ? std::string_view() : found->second;
}

void Model::set_tail(Section const& section, std::string_view text)
{
    tails.insert_or_assign(&section, text);
}

Node& Model::make_node(NodeKind kind, Node& parent, Section* section)
{
    auto& node = nodes.emplace_back();
    node.kind = kind;
    node.parent = &parent;
    node.section = section;
    return node;
}

// The key is kept as a pointer and a size, so its text must outlive the model. The new child is
// inserted straight into an existing index while the size stays at or below half the slots; past
// that, the index is rebuilt larger. For example, with 32 slots the 17th child triggers a rebuild
// to 64. The first index is built when the size passes INDEX_THRESHOLD.
Child& Model::add_child(Node& node, std::string_view key, Child::Kind kind)
{
    auto& child = children.emplace_back();
    child.key_text = key.data();
    child.key_size = static_cast<std::uint32_t>(key.size());
    child.kind = kind;
    (node.last ? node.last->next : node.first) = &child;
    node.last = &child;
    ++node.size;
    if (node.index && node.size * 2 <= node.index->slots.size())
        node.index->add(child);
    else if (node.size > INDEX_THRESHOLD)
        rebuild_index(node);
    return child;
}

Child& Model::add_leaf(Node& node, Entry& entry, std::string_view key)
{
    auto& child = add_child(node, key, Child::Kind::Leaf);
    child.entry = &entry;
    return child;
}

Child& Model::add_table(Node& node, Node& table, std::string_view name)
{
    auto& child = add_child(node, name, Child::Kind::Table);
    child.table = &table;
    table.in_parent = &child;
    return child;
}

Child& Model::add_array(Node& node, Node& first, std::string_view name)
{
    auto& child = add_child(node, name, Child::Kind::ArrayOfTables);
    child.table = &first;
    first.in_parent = &child;
    return child;
}

// The new element becomes the array's last, and the old last is reached through its
// previous_element.
void Model::push_element(Child& array, Node& element)
{
    element.previous_element = array.table;
    element.in_parent = &array;
    array.table = &element;
}

// Only the first child with the key is unlinked; its record stays in the deque. The index is
// always rebuilt, because open addressing cannot remove one slot without breaking probes.
void Model::erase_child(Node& node, std::string_view key)
{
    Child* previous = nullptr;
    for (Child* at = node.first; at; previous = at, at = at->next) {
        if (at->key() != key)
            continue;
        (previous ? previous->next : node.first) = at->next;
        if (node.last == at)
            node.last = previous;
        at->next = nullptr;
        --node.size;
        break;
    }
    rebuild_index(node);
}

// A const method that decodes a value on first request and caches it through the mutable map.
// References into an unordered_map survive rehashing, so the returned reference stays valid until
// that entry is overwritten.
Value const& Model::value(Entry const& entry) const
{
    auto found = values.find(&entry);
    if (found == values.end())
        found = values.emplace(&entry, decode_value(entry.raw(), entry.value_begin)).first;
    return found->second;
}

// An edit's value replaces the cache, so value() returns it from now on instead of decoding the
// entry's text.
void Model::set_value(Entry const& entry, Value value)
{
    values.insert_or_assign(&entry, std::move(value));
}

// A part that format_key cannot write is shown as it stands.
std::string display_path(std::vector<std::string> const& parts)
{
    std::string out;
    for (auto const& part : parts) {
        if (!out.empty())
            out += '.';
        auto key = format_key(part);
        out += key ? *key : part;
    }
    return out;
}

// Every part but the last is walked, and a missing table is created there as Implicit with no
// section. An array of tables on the way leads into its last element, the one most recently
// opened. A [table] header may claim an Implicit table, so [a.b] followed by [a] is accepted, but
// any other existing key is an error. An [[array]] header starts a new array or appends one
// element to an existing one.
std::optional<std::string> open_section(Model& model, Section& section, KeyParts path)
{
    Node* node = &model.root;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        std::string_view const name = path[i];
        Child* child = node->find(name);
        if (!child) {
            node = model.add_table(*node, model.make_node(NodeKind::Implicit, *node, nullptr), name).table;
            continue;
        }
        switch (child->kind) {
        case Child::Kind::Leaf:
            if (child->entry->inline_table)
                return fmt::format("inline table '{}' cannot be extended", name_below(*node, name));
            return fmt::format("key '{}' is a value, not a table", name_below(*node, name));
        case Child::Kind::Table:
            node = child->table;
            break;
        case Child::Kind::ArrayOfTables:
            node = child->table;
            break;
        }
    }
    std::string_view const last = path.back();
    Child* child = node->find(last);
    if (section.kind == SectionKind::Table) {
        if (!child) {
            section.table = model.add_table(*node, model.make_node(NodeKind::Header, *node, &section), last).table;
            return std::nullopt;
        }
        if (child->kind == Child::Kind::Table && child->table->kind == NodeKind::Implicit) {
            child->table->kind = NodeKind::Header;
            child->table->section = &section;
            section.table = child->table;
            return std::nullopt;
        }
        if (child->kind == Child::Kind::Table && child->table->kind == NodeKind::Dotted)
            return fmt::format("table '{}' is already defined by dotted keys", name_below(*node, last));
        if (child->kind == Child::Kind::Leaf)
            return fmt::format("key '{}' is already defined as a value", name_below(*node, last));
        if (child->kind == Child::Kind::ArrayOfTables)
            return fmt::format("'{}' is already an array of tables", name_below(*node, last));
        return fmt::format("table '{}' is defined twice", name_below(*node, last));
    }
    if (!child) {
        section.table = model.add_array(*node, model.make_node(NodeKind::ArrayElement, *node, &section), last).table;
        return std::nullopt;
    }
    if (child->kind != Child::Kind::ArrayOfTables)
        return fmt::format("'{}' is already defined and is not an array of tables", name_below(*node, last));
    Node& element = model.make_node(NodeKind::ArrayElement, *node, &section);
    model.push_element(*child, element);
    section.table = &element;
    return std::nullopt;
}

// Dotted parts are created as Dotted tables owned by this section. A table that was only implied
// and has no section is taken over by it. A dotted table can be extended only from the same
// section: under [x], a.b = 1 followed by a.c = 2 is accepted, but a.d under another header is
// rejected.
std::optional<std::string> define_entry(Model& model, Section& section, Entry& entry, KeyParts key)
{
    Node* node = section.table;
    for (std::size_t i = 0; i + 1 < key.size(); ++i) {
        std::string_view const name = key[i];
        Child* child = node->find(name);
        if (!child) {
            node = model.add_table(*node, model.make_node(NodeKind::Dotted, *node, &section), name).table;
            continue;
        }
        if (child->kind == Child::Kind::Table) {
            Node* table = child->table;
            if (table->kind == NodeKind::Implicit && !table->section) {
                // A table only implied by deeper headers becomes defined by these dotted keys.
                table->kind = NodeKind::Dotted;
                table->section = &section;
            }
            if (table->kind == NodeKind::Dotted && table->section == &section) {
                node = table;
                continue;
            }
            return fmt::format(
                "table '{}' is defined elsewhere and cannot be extended with dotted keys", name_below(*node, name));
        }
        if (child->kind == Child::Kind::ArrayOfTables)
            return fmt::format(
                "'{}' is an array of tables and cannot be extended with dotted keys", name_below(*node, name));
        if (child->entry->inline_table)
            return fmt::format("inline table '{}' cannot be extended", name_below(*node, name));
        return fmt::format("key '{}' is a value, not a table", name_below(*node, name));
    }
    std::string_view const last = key.back();
    // The tree holds each key once per table, so a second definition of the same key is refused.
    if (node->find(last))
        return fmt::format("key '{}' is defined twice", name_below(*node, last));
    model.add_leaf(*node, entry, last);
    return std::nullopt;
}

// One eighth is added to the reservation for growth from edits. A hidden section with no entries
// is skipped along with its leading lines and its tail.
void append_printed(Model const& model, std::string& out)
{
    out.reserve(out.size() + model.source_size + model.source_size / 8);
    out += model.bom;
    for (auto const& section : model.sections) {
        if (!section.printed())
            continue;
        out += section.lines.first();
        out += section.lines.second();
        for (Entry const* entry = section.entries.first(); entry; entry = entry->next) {
            out += entry->lines.first();
            out += entry->lines.second();
        }
        out += model.tail_of(section);
    }
    out += model.tail;
}

Table to_table(Model const& model, Node const& node)
{
    // Keys are unique in the tree already, so entries go in without a lookup.
    Table table;
    table.entries().reserve(node.size);
    for (Child const* child = node.first; child; child = child->next) {
        switch (child->kind) {
        case Child::Kind::Leaf: {
            // Read without keeping: the copy is the caller's.
            auto const kept = model.values.find(child->entry);
            table.entries().emplace_back(std::string(child->key()),
                kept != model.values.end() ? kept->second
                                           : decode_value(child->entry->raw(), child->entry->value_begin));
            break;
        }
        case Child::Kind::Table:
            table.entries().emplace_back(std::string(child->key()), Value(to_table(model, *child->table)));
            break;
        // The elements become an Array of tables in file order.
        case Child::Kind::ArrayOfTables: {
            auto const elements = elements_of(*child);
            Array items;
            items.reserve(elements.size());
            for (Node const* element : elements)
                items.emplace_back(to_table(model, *element));
            table.entries().emplace_back(std::string(child->key()), Value(std::move(items)));
            break;
        }
        }
    }
    return table;
}

} // namespace lumetra::toml::detail
