#include "formats/toml/document.hpp"

#include "formats/toml/model.hpp"
#include "formats/toml/parser.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <limits>
#include <unordered_set>

namespace lumetra::toml {

using detail::Child;
using detail::Entry;
using detail::Model;
using detail::Node;
using detail::NodeKind;
using detail::Section;
using detail::SectionKind;

KeyPath::KeyPath(std::initializer_list<std::string_view> parts)
{
    m_parts.reserve(parts.size());
    for (auto part : parts)
        m_parts.emplace_back(part);
}

KeyPath KeyPath::parent() const
{
    if (m_parts.empty())
        return {};
    return KeyPath(std::vector<std::string>(m_parts.begin(), m_parts.end() - 1));
}

std::string KeyPath::text() const
{
    return detail::display_path(m_parts);
}

namespace {

using SectionIterator = detail::SectionList::iterator;

std::vector<std::string> path_of(Node const& node)
{
    std::vector<std::string> parts;
    for (Node const* at = &node; at && at->parent; at = at->parent)
        parts.emplace_back(at->name());
    return { parts.rbegin(), parts.rend() };
}

bool starts_with_path(std::vector<std::string> const& path, std::vector<std::string> const& prefix)
{
    return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// Whether a header's path (its table's place in the tree) begins with `prefix`; without building it,
// as every header is asked.
bool header_starts_with(Section const& section, std::vector<std::string> const& prefix)
{
    std::size_t depth = 0;
    for (Node const* at = section.table; at && at->parent; at = at->parent)
        ++depth;
    if (depth < prefix.size())
        return false;
    Node const* at = section.table;
    for (; depth > prefix.size(); --depth)
        at = at->parent;
    for (std::size_t i = prefix.size(); i > 0; --i, at = at->parent) {
        if (at->name() != prefix[i - 1])
            return false;
    }
    return true;
}

// Views of the parts that stay in place while the model lives.
std::vector<std::string_view> kept_parts(Model& model, std::vector<std::string> const& parts)
{
    std::vector<std::string_view> kept;
    kept.reserve(parts.size());
    for (auto const& part : parts)
        kept.push_back(model.keep(part));
    return kept;
}

// The newline that ends a piece of layout, or nothing for the file's last line.
std::string_view line_ending(std::string_view raw)
{
    if (raw.ends_with("\r\n"))
        return "\r\n";
    if (raw.ends_with('\n'))
        return "\n";
    return {};
}

// `text` put in front of a piece of layout.
std::string_view prefixed(Model& model, std::string_view text, std::string_view piece)
{
    if (text.empty())
        return piece;
    return model.keep(std::string(text) + std::string(piece));
}

// The piece, ended with a newline if it has text without one.
std::string_view ended(Model& model, std::string_view piece)
{
    if (!piece.empty() && !piece.ends_with('\n'))
        return model.keep(std::string(piece) + std::string(model.newline));
    return piece;
}

// Length of the comment lines at the end of a piece of trivia (the block directly above a key).
// Trivia is whole lines, each ending with a newline.
std::size_t trailing_comment_block(std::string_view trivia)
{
    std::size_t begin = trivia.size();
    while (begin > 0) {
        std::size_t const previous = begin >= 2 ? trivia.rfind('\n', begin - 2) : std::string_view::npos;
        std::size_t const line_begin = previous == std::string_view::npos ? 0 : previous + 1;
        auto const line = trivia.substr(line_begin, begin - line_begin);
        auto const first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos || line[first] != '#')
            break;
        begin = line_begin;
    }
    return trivia.size() - begin;
}

// The last bytes printed before `position` (at most four), for choosing separators.
std::string printed_ending(Model const& model, detail::SectionList::const_iterator position, bool with_tail)
{
    std::string reversed;
    auto take = [&](std::string_view piece) {
        for (auto at = piece.rbegin(); at != piece.rend() && reversed.size() < 4; ++at)
            reversed.push_back(*at);
        return reversed.size() >= 4;
    };
    if (with_tail && take(model.tail))
        return { reversed.rbegin(), reversed.rend() };
    auto at = position;
    while (at != model.sections.begin()) {
        --at;
        if (!at->printed())
            continue;
        if (take(model.tail_of(*at)))
            break;
        std::vector<Entry const*> entries;
        for (Entry const* entry = at->entries.first(); entry; entry = entry->next)
            entries.push_back(entry);
        bool done = false;
        for (auto entry = entries.rbegin(); entry != entries.rend() && !done; ++entry)
            done = take((*entry)->raw()) || take((*entry)->leading());
        if (done || take(at->header()) || take(at->leading()))
            break;
    }
    if (reversed.size() < 4)
        take(model.bom);
    return { reversed.rbegin(), reversed.rend() };
}

// What a new header needs in front of it: a line break if the text before it has none, and one blank line.
std::string header_separator(Model const& model, std::string_view ending)
{
    if (ending.empty() || ending == model.bom)
        return {};
    if (ending.ends_with("\n\n") || ending.ends_with("\n\r\n"))
        return {};
    if (ending.ends_with('\n'))
        return std::string(model.newline);
    return fmt::format("{}{}", model.newline, model.newline);
}

SectionIterator iterator_of(Model& model, Section const* section)
{
    for (auto at = model.sections.begin(); at != model.sections.end(); ++at) {
        if (&*at == section)
            return at;
    }
    return model.sections.end();
}

// New tables of a parent go after the parent's last table, so related headers stay together.
SectionIterator position_for_table(Model& model, std::vector<std::string> const& parent)
{
    if (parent.empty())
        return model.sections.end();
    auto position = model.sections.end();
    for (auto at = std::next(model.sections.begin()); at != model.sections.end(); ++at) {
        if (header_starts_with(*at, parent))
            position = std::next(at);
    }
    return position;
}

Result<std::string> key_text(std::vector<std::string> const& parts)
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        LUMETRA_TRY(key, format_key(parts[i]));
        if (i > 0)
            out += '.';
        out += *key;
    }
    return out;
}

Result<std::string> header_text(Model const& model, std::vector<std::string> const& path)
{
    LUMETRA_TRY(key, key_text(path));
    return fmt::format("[{}]{}", *key, model.newline);
}

struct Resolved {
    Node* node = nullptr;
    Kind kind = Kind::Missing; // what stands at the path when it is not a table node
};

Resolved resolve_node(Model& model, std::vector<std::string> const& path)
{
    Node* node = &model.root;
    for (std::size_t i = 0; i < path.size(); ++i) {
        Child* child = node->find(path[i]);
        if (!child)
            return {};
        switch (child->kind) {
        case Child::Kind::Leaf:
            return { nullptr, child->entry->inline_table ? Kind::InlineTable : Kind::Value };
        case Child::Kind::ArrayOfTables:
            return { nullptr, Kind::ArrayOfTables };
        case Child::Kind::Table:
            node = child->table;
            break;
        }
    }
    return { node, Kind::Table };
}

std::string kind_name(Kind kind)
{
    switch (kind) {
    case Kind::InlineTable:
        return "an inline table";
    case Kind::ArrayOfTables:
        return "an array of tables";
    case Kind::Value:
        return "a value, not a table";
    default:
        return "missing";
    }
}

Result<Node*> table_for_edit(Model& model, KeyPath const& table)
{
    auto resolved = resolve_node(model, table.parts());
    if (resolved.node)
        return resolved.node;
    if (resolved.kind == Kind::Missing)
        return fail(fmt::format("table '{}' does not exist", table.text()));
    return fail(fmt::format("'{}' is {}", table.text(), kind_name(resolved.kind)));
}

// A table's header section, put in before `position`.
// Its table is the caller's to set.
Section& emplace_table_section(Model& model, SectionIterator position, std::string header)
{
    auto& section = *model.sections.emplace(position);
    section.kind = SectionKind::Table;
    section.set_header(model, model.keep(std::move(header)));
    return section;
}

// Where a new table of `path` goes: its parent must be a table that does not hold the name yet.
// Gives the parent, the header line and the place of the header among the sections.
struct TableSpot {
    Node* parent = nullptr;
    std::string header;
    SectionIterator position;
};

Result<TableSpot> spot_for_new_table(Model& model, KeyPath const& path)
{
    if (path.empty())
        return fail("a table name is needed");
    LUMETRA_TRY(parent, table_for_edit(model, path.parent()));
    if ((*parent)->find(path.last()))
        return fail(fmt::format("'{}' already exists", path.text()));
    LUMETRA_TRY(header, header_text(model, path.parts()));
    return TableSpot { *parent, std::move(*header), position_for_table(model, path.parent().parts()) };
}

// The section whose lines hold the node's own keys, making a hidden header for an implicit table.
Result<Section*> section_for_keys(Model& model, Node& node)
{
    if (node.section)
        return node.section;
    // An implicit table implied by deeper headers: its header goes in front of the first of them.
    auto path = path_of(node);
    LUMETRA_TRY(header, header_text(model, path));
    auto position = std::next(model.sections.begin());
    while (position != model.sections.end() && !header_starts_with(*position, path))
        ++position;
    auto& section = emplace_table_section(model, position, std::move(*header));
    section.hidden_when_empty = true;
    section.table = &node;
    node.section = &section;
    return &section;
}

// Keys of a dotted table are written relative to the section that defines it.
std::vector<std::string> prefix_in_section(Node const& node, Section const& section)
{
    std::vector<std::string> parts;
    for (Node const* at = &node; at && at != section.table; at = at->parent)
        parts.emplace_back(at->name());
    return { parts.rbegin(), parts.rend() };
}

// Drops an entry with the comment lines directly above it. Blank lines above the comment block stay
// where they were printed.
void erase_entry(Model& model, Section& section, Entry& entry)
{
    auto const leading = entry.leading();
    std::string_view const kept = leading.substr(0, leading.size() - trailing_comment_block(leading));
    if (entry.next)
        entry.next->set_leading(model, prefixed(model, kept, entry.next->leading()));
    else
        model.set_tail(section, prefixed(model, kept, model.tail_of(section)));
    section.entries.erase(entry);
}

// Every key/value line of a table and of the tables below it.
void collect_entries(Node const& node, std::unordered_set<Entry const*>& out)
{
    for (Child const* child = node.first; child; child = child->next) {
        switch (child->kind) {
        case Child::Kind::Leaf:
            out.insert(child->entry);
            break;
        case Child::Kind::Table:
            collect_entries(*child->table, out);
            break;
        case Child::Kind::ArrayOfTables:
            for (Node const* element = child->table; element; element = element->previous_element)
                collect_entries(*element, out);
            break;
        }
    }
}

// Takes a table's lines out of the layout: every header at or below its path with the comment lines
// directly above it, and the dotted key lines that define it inside an outer table. The child itself
// stays for the caller to drop.
void remove_table_layout(Model& model, Child const& child, std::vector<std::string> const& path)
{
    std::unordered_set<Entry const*> entries;
    if (child.kind == Child::Kind::Table) {
        collect_entries(*child.table, entries);
    } else {
        for (Node const* element = child.table; element; element = element->previous_element)
            collect_entries(*element, entries);
    }
    // Lines above the first header of a run of removed ones that are not its comments go in front of
    // the next printed text; lines between removed headers are inside the table and go with it.
    std::string carried;
    bool in_run = false;
    for (auto section = model.sections.begin(); section != model.sections.end();) {
        if (section->kind != SectionKind::Root && header_starts_with(*section, path)) {
            if (section->printed() && !in_run) {
                auto const leading = section->leading();
                carried += leading.substr(0, leading.size() - trailing_comment_block(leading));
                in_run = true;
            }
            section = model.sections.erase(section);
            continue;
        }
        if (section->printed())
            in_run = false;
        for (Entry* entry = section->entries.first(); entry;) {
            Entry* const next = entry->next;
            if (entries.contains(entry))
                erase_entry(model, *section, *entry);
            entry = next;
        }
        if (!carried.empty() && section->printed()) {
            section->set_leading(model, prefixed(model, carried, section->leading()));
            carried.clear();
        }
        ++section;
    }
    model.tail = prefixed(model, carried, model.tail);
}

} // namespace

Document::Document()
    : m_model(std::make_unique<Model>())
{
}
Document::Document(std::unique_ptr<Model> model)
    : m_model(std::move(model))
{
}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

Result<Document> parse(std::string_view text)
{
    return parse_owned(std::string(text));
}

Result<Document> parse_owned(std::string text)
{
    LUMETRA_TRY(model, detail::parse_model(std::move(text)));
    return Document(std::move(*model));
}

std::string Document::take_text()
{
    std::string text = std::move(m_model->source);
    m_model = std::make_unique<Model>();
    return text;
}

std::string print(Document const& document)
{
    std::string out;
    detail::append_printed(*document.m_model, out);
    return out;
}

Kind Document::kind(KeyPath const& path) const
{
    Node const* node = &m_model->root;
    Value const* value = nullptr;
    auto const& parts = path.parts();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (value) {
            auto const* table = value->as_table();
            value = table ? table->find(parts[i]) : nullptr;
            if (!value)
                return Kind::Missing;
            continue;
        }
        Child const* child = node->find(parts[i]);
        if (!child)
            return Kind::Missing;
        switch (child->kind) {
        case Child::Kind::Leaf:
            if (i + 1 == parts.size())
                return child->entry->inline_table ? Kind::InlineTable : Kind::Value;
            value = &m_model->value(*child->entry);
            break;
        case Child::Kind::Table:
            node = child->table;
            break;
        case Child::Kind::ArrayOfTables:
            return i + 1 == parts.size() ? Kind::ArrayOfTables : Kind::Missing;
        }
    }
    if (value)
        return value->as_table() ? Kind::InlineTable : Kind::Value;
    switch (node->kind) {
    case NodeKind::Dotted:
        return Kind::DottedTable;
    case NodeKind::Implicit:
        return node->section && node->section->printed() ? Kind::Table : Kind::ImplicitTable;
    default:
        return Kind::Table;
    }
}

namespace {

// Where a path leads: a table node, or a value (a key inside an inline table too); neither when it
// leads nowhere or into an array of tables.
struct Location {
    Node const* node = nullptr;
    Value const* value = nullptr;
};

Location locate(Model const& model, KeyPath const& path)
{
    Node const* node = &model.root;
    Value const* value = nullptr;
    for (auto const& part : path.parts()) {
        if (value) {
            auto const* table = value->as_table();
            value = table ? table->find(part) : nullptr;
            if (!value)
                return {};
            continue;
        }
        Child const* child = node->find(part);
        if (!child || child->kind == Child::Kind::ArrayOfTables)
            return {};
        if (child->kind == Child::Kind::Leaf)
            value = &model.value(*child->entry);
        else
            node = child->table;
    }
    return value ? Location { nullptr, value } : Location { node, nullptr };
}

} // namespace

Value const* Document::find(KeyPath const& path) const
{
    return locate(*m_model, path).value;
}

Table Document::to_table() const
{
    return detail::to_table(*m_model, m_model->root);
}

std::optional<Table> Document::table(KeyPath const& path) const
{
    Location const found = locate(*m_model, path);
    if (found.node)
        return detail::to_table(*m_model, *found.node);
    if (found.value && found.value->as_table())
        return *found.value->as_table();
    return std::nullopt;
}

Result<void> Document::set(KeyPath const& key, Value const& value)
{
    return assign(key, value, false);
}

Result<void> Document::replace(KeyPath const& key, Value const& value)
{
    return assign(key, value, true);
}

Result<void> Document::assign(KeyPath const& key, Value const& value, bool whole_line)
{
    if (key.empty())
        return fail("a key is needed");
    auto text = format_value(value);
    if (!text)
        return fail(fmt::format("cannot write '{}': {}", key.text(), text.error()));
    LUMETRA_TRY(node, table_for_edit(*m_model, key.parent()));
    auto& model = *m_model;

    if (Child* child = (*node)->find(key.last())) {
        if (child->kind != Child::Kind::Leaf)
            return fail(fmt::format("'{}' is a table, not a value", key.text()));
        Entry& entry = *child->entry;
        std::string raw;
        if (whole_line) {
            LUMETRA_TRY(written_key, key_text(detail::read_key(entry.raw())));
            raw = *written_key + " = ";
        } else {
            raw = entry.raw().substr(0, entry.value_begin);
        }
        if (raw.size() + text->size() > std::numeric_limits<std::int32_t>::max())
            return fail(fmt::format("cannot write '{}': the value is too large", key.text()));
        std::uint32_t const value_begin = static_cast<std::uint32_t>(raw.size());
        raw += *text;
        std::uint32_t const value_end = static_cast<std::uint32_t>(raw.size());
        raw += line_ending(entry.raw());
        entry.set_raw(model, model.keep(std::move(raw)));
        entry.value_begin = value_begin;
        entry.value_end = value_end;
        entry.inline_table = value.as_table() != nullptr;
        if (whole_line) {
            auto const leading = entry.leading();
            entry.set_leading(model, leading.substr(0, leading.size() - trailing_comment_block(leading)));
        }
        model.set_value(entry, value);
        return {};
    }

    // A new key: everything that can fail is checked before the layout changes.
    Node& table = **node;
    bool const made_section = !table.section;
    LUMETRA_TRY(section_result, section_for_keys(model, table));
    Section& section = **section_result;
    auto prefix = table.kind == NodeKind::Dotted ? prefix_in_section(table, section) : std::vector<std::string> {};
    prefix.push_back(key.last());
    auto written_key = key_text(prefix);
    if (!written_key) {
        if (made_section) {
            table.section = nullptr;
            model.sections.erase(iterator_of(model, &section));
        }
        return fail(written_key.error());
    }

    std::string raw = *written_key + " = ";
    if (raw.size() + text->size() > std::numeric_limits<std::int32_t>::max()) {
        if (made_section) {
            table.section = nullptr;
            model.sections.erase(iterator_of(model, &section));
        }
        return fail(fmt::format("cannot write '{}': the value is too large", key.text()));
    }

    // After the last line that belongs to the table; a dotted table's lines share a prefix.
    Entry* after = section.entries.last();
    if (table.kind == NodeKind::Dotted) {
        auto const dotted = std::vector<std::string>(prefix.begin(), prefix.end() - 1);
        after = nullptr;
        for (Entry* at = section.entries.first(); at; at = at->next) {
            auto const written = detail::read_key(at->raw());
            if (written.size() > dotted.size() && starts_with_path(written, dotted))
                after = at;
        }
    }

    bool const was_hidden = !section.printed();
    bool const root_was_empty = section.kind == SectionKind::Root && section.entries.empty();
    if (after)
        after->set_raw(model, ended(model, after->raw()));
    else if (section.kind == SectionKind::Root)
        section.set_leading(model, ended(model, section.leading()));
    else
        section.set_header(model, ended(model, section.header()));

    auto& inserted = model.entries.emplace_back();
    auto const parts = kept_parts(model, prefix);
    inserted.value_begin = static_cast<std::uint32_t>(raw.size());
    raw += *text;
    inserted.value_end = static_cast<std::uint32_t>(raw.size());
    raw += model.newline;
    inserted.set_raw(model, model.keep(std::move(raw)));
    inserted.inline_table = value.as_table() != nullptr;
    model.set_value(inserted, value);
    section.entries.insert_after(after, inserted);

    if (was_hidden) {
        auto here = iterator_of(model, &section);
        section.set_leading(model, model.keep(header_separator(model, printed_ending(model, here, false))));
    }
    if (root_was_empty) {
        // Keep a blank line between new top-level keys and a header that follows them.
        auto next = std::next(model.sections.begin());
        while (next != model.sections.end() && !next->printed())
            ++next;
        std::string_view const following
            = model.tail_of(section).empty() && next != model.sections.end() ? next->leading() : model.tail_of(section);
        bool const blank_follows = following.starts_with('\n') || following.starts_with("\r\n");
        if (next != model.sections.end() && !blank_follows)
            model.set_tail(section, prefixed(model, model.newline, model.tail_of(section)));
    }
    if (auto error = detail::define_entry(model, section, inserted, parts))
        return fail(*error); // Cannot happen: the key was checked to be absent.
    return {};
}

Result<bool> Document::remove(KeyPath const& key)
{
    if (key.empty())
        return fail("a key is needed");
    auto resolved = resolve_node(*m_model, key.parent().parts());
    if (!resolved.node) {
        if (resolved.kind == Kind::Missing)
            return false;
        return fail(fmt::format("'{}' is {}", key.parent().text(), kind_name(resolved.kind)));
    }
    Node* node = resolved.node;
    Child* child = node->find(key.last());
    if (!child)
        return false;

    auto& model = *m_model;
    std::string const name = key.last();
    if (child->kind == Child::Kind::Leaf) {
        Entry& entry = *child->entry;
        model.erase_child(*node, name);
        erase_entry(model, *node->section, entry);
    } else {
        remove_table_layout(model, *child, key.parts());
        model.erase_child(*node, name);
    }

    // A table made only by dotted keys ends with its last key; one only implied by deeper headers
    // ends with its last header.
    while (node->parent && node->empty()
        && (node->kind == NodeKind::Dotted || (node->kind == NodeKind::Implicit && !node->section))) {
        Node* parent = node->parent;
        model.erase_child(*parent, node->name());
        node = parent;
    }
    return true;
}

Result<void> Document::add_table(KeyPath const& path)
{
    auto& model = *m_model;
    LUMETRA_TRY(spot, spot_for_new_table(model, path));
    auto const position = spot->position;
    bool const at_end = position == model.sections.end();
    std::string leading = at_end ? std::string(model.tail) : std::string();
    if (at_end)
        model.tail = {};
    auto ending = leading.empty() ? printed_ending(model, position, false) : leading;
    if (ending.size() > 4)
        ending.erase(0, ending.size() - 4);
    leading += header_separator(model, ending);

    auto& section = emplace_table_section(model, position, std::move(spot->header));
    section.set_leading(model, model.keep(std::move(leading)));
    if (auto error = detail::open_section(model, section, kept_parts(model, path.parts())))
        return fail(*error); // Cannot happen: the parent is a table and the name is free.
    return {};
}

Result<void> Document::add_implicit_table(KeyPath const& path)
{
    auto& model = *m_model;
    LUMETRA_TRY(spot, spot_for_new_table(model, path));
    auto& section = emplace_table_section(model, spot->position, std::move(spot->header));
    section.hidden_when_empty = true;

    Node& node = model.make_node(NodeKind::Implicit, *spot->parent, &section);
    section.table = model.add_table(*spot->parent, node, model.keep(path.last())).table;
    return {};
}

} // namespace lumetra::toml
