#include "formats/toml/model.hpp"

#include <fmt/format.h>

namespace lumetra::toml::detail {

namespace {

constexpr std::size_t INDEX_THRESHOLD = 12;

std::vector<std::string> path_of(Node const& node)
{
    std::vector<std::string> parts;
    for (Node const* at = &node; at && at->parent; at = at->parent)
        parts.push_back(at->name);
    return { parts.rbegin(), parts.rend() };
}

std::string name_below(Node const& node, std::string_view key)
{
    auto parts = path_of(node);
    parts.emplace_back(key);
    return display_path(parts);
}

std::unique_ptr<Node> make_node(NodeKind kind, Node& parent, std::string_view name, Section* section)
{
    auto node = std::make_unique<Node>();
    node->kind = kind;
    node->parent = &parent;
    node->name = std::string(name);
    node->section = section;
    return node;
}

} // namespace

Child* Node::find(std::string_view key)
{
    return const_cast<Child*>(std::as_const(*this).find(key));
}

Child const* Node::find(std::string_view key) const
{
    if (!m_slots.empty()) {
        std::size_t const mask = m_slots.size() - 1;
        for (std::size_t at = std::hash<std::string_view> {}(key)&mask; m_slots[at] != 0; at = (at + 1) & mask) {
            auto const& child = children[m_slots[at] - 1];
            if (child.key == key)
                return &child;
        }
        return nullptr;
    }
    for (auto const& child : children) {
        if (child.key == key)
            return &child;
    }
    return nullptr;
}

Child& Node::add(std::string_view key, Child::Kind kind)
{
    auto& child = children.emplace_back();
    child.key = key;
    child.kind = kind;
    if (m_slots.empty() ? children.size() > INDEX_THRESHOLD : children.size() * 2 > m_slots.size())
        rebuild_index();
    else if (!m_slots.empty())
        index_child(children.size() - 1);
    return children.back();
}

Child& Node::add_leaf(Entry& entry)
{
    auto& child = add(entry.key.back(), Child::Kind::Leaf);
    child.entry = &entry;
    return child;
}

Child& Node::add_table(std::unique_ptr<Node> table)
{
    auto& child = add(table->name, Child::Kind::Table);
    child.table = std::move(table);
    return child;
}

Child& Node::add_array(std::unique_ptr<Node> first)
{
    auto& child = add(first->name, Child::Kind::ArrayOfTables);
    child.elements.push_back(std::move(first));
    return child;
}

void Node::erase(std::string_view key)
{
    for (auto at = children.begin(); at != children.end(); ++at) {
        if (at->key == key) {
            children.erase(at);
            break;
        }
    }
    m_slots.clear();
    if (children.size() > INDEX_THRESHOLD)
        rebuild_index();
}

void Node::index_child(std::size_t position)
{
    std::size_t const mask = m_slots.size() - 1;
    std::size_t at = std::hash<std::string_view> {}(children[position].key) & mask;
    while (m_slots[at] != 0)
        at = (at + 1) & mask;
    m_slots[at] = static_cast<std::uint32_t>(position + 1);
}

void Node::rebuild_index()
{
    std::size_t capacity = 32;
    while (capacity < children.size() * 4)
        capacity *= 2;
    m_slots.assign(capacity, 0);
    for (std::size_t i = 0; i < children.size(); ++i)
        index_child(i);
}

Model::Model()
{
    auto& root_section = sections.emplace_back();
    root_section.kind = SectionKind::Root;
    root_section.table = &root;
    root.section = &root_section;
}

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

std::optional<std::string> open_section(Model& model, Section& section)
{
    Node* node = &model.root;
    auto const& path = section.path;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        Child* child = node->find(path[i]);
        if (!child) {
            node = node->add_table(make_node(NodeKind::Implicit, *node, path[i], nullptr)).table.get();
            continue;
        }
        switch (child->kind) {
        case Child::Kind::Leaf:
            if (child->entry->value.as_table())
                return fmt::format("inline table '{}' cannot be extended", name_below(*node, path[i]));
            return fmt::format("key '{}' is a value, not a table", name_below(*node, path[i]));
        case Child::Kind::Table:
            node = child->table.get();
            break;
        case Child::Kind::ArrayOfTables:
            node = child->elements.back().get();
            break;
        }
    }
    auto const& last = path.back();
    Child* child = node->find(last);
    if (section.kind == SectionKind::Table) {
        if (!child) {
            section.table = node->add_table(make_node(NodeKind::Header, *node, last, &section)).table.get();
            return std::nullopt;
        }
        if (child->kind == Child::Kind::Table && child->table->kind == NodeKind::Implicit) {
            child->table->kind = NodeKind::Header;
            child->table->section = &section;
            section.table = child->table.get();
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
        section.table = node->add_array(make_node(NodeKind::ArrayElement, *node, last, &section)).elements[0].get();
        return std::nullopt;
    }
    if (child->kind != Child::Kind::ArrayOfTables)
        return fmt::format("'{}' is already defined and is not an array of tables", name_below(*node, last));
    child->elements.push_back(make_node(NodeKind::ArrayElement, *node, last, &section));
    section.table = child->elements.back().get();
    return std::nullopt;
}

std::optional<std::string> define_entry(Section& section, Entry& entry)
{
    Node* node = section.table;
    auto const& key = entry.key;
    for (std::size_t i = 0; i + 1 < key.size(); ++i) {
        Child* child = node->find(key[i]);
        if (!child) {
            node = node->add_table(make_node(NodeKind::Dotted, *node, key[i], &section)).table.get();
            continue;
        }
        if (child->kind == Child::Kind::Table) {
            Node* table = child->table.get();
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
                "table '{}' is defined elsewhere and cannot be extended with dotted keys", name_below(*node, key[i]));
        }
        if (child->kind == Child::Kind::ArrayOfTables)
            return fmt::format(
                "'{}' is an array of tables and cannot be extended with dotted keys", name_below(*node, key[i]));
        if (child->entry->value.as_table())
            return fmt::format("inline table '{}' cannot be extended", name_below(*node, key[i]));
        return fmt::format("key '{}' is a value, not a table", name_below(*node, key[i]));
    }
    if (node->find(key.back()))
        return fmt::format("key '{}' is defined twice", name_below(*node, key.back()));
    node->add_leaf(entry);
    return std::nullopt;
}

void append_printed(Model const& model, std::string& out)
{
    out.reserve(out.size() + model.source_size + model.source_size / 8);
    out += model.bom;
    for (auto const& section : model.sections) {
        if (!section.printed())
            continue;
        out += section.leading.view();
        out += section.header.view();
        for (auto const& entry : section.entries) {
            out += entry.leading.view();
            out += entry.raw.view();
        }
        out += section.tail;
    }
    out += model.tail.view();
}

Table to_table(Node const& node)
{
    // Keys are unique in the tree already, so entries go in without a lookup.
    Table table;
    table.entries().reserve(node.children.size());
    for (auto const& child : node.children) {
        switch (child.kind) {
        case Child::Kind::Leaf:
            table.entries().emplace_back(std::string(child.key), child.entry->value);
            break;
        case Child::Kind::Table:
            table.entries().emplace_back(std::string(child.key), Value(to_table(*child.table)));
            break;
        case Child::Kind::ArrayOfTables: {
            Array items;
            items.reserve(child.elements.size());
            for (auto const& element : child.elements)
                items.emplace_back(to_table(*element));
            table.entries().emplace_back(std::string(child.key), Value(std::move(items)));
            break;
        }
        }
    }
    return table;
}

} // namespace lumetra::toml::detail
