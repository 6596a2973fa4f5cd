#include "config/codex_config.hpp"

#include <limits>

#include "config/codex_catalog.hpp"
#include "config/private_record.hpp"
#include "config/safe_write.hpp"
#include "formats/json5.hpp"
#include "formats/strict_json.hpp"
#include "formats/unicode.hpp"
#include "platform/home.hpp"
#include "platform/subprocess.hpp"
#include "provider/verify.hpp"
#include "tools/cli_location.hpp"

namespace lumetra::config {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view INVALID_TOML = "Codex config.toml 형식이 올바르지 않습니다. 파일 내용을 확인해 주세요.";
constexpr std::string_view PROVIDERS_NOT_TABLE = "model_providers가 테이블이 아닙니다";
constexpr std::string_view LUMETRA_NOT_TABLE = "model_providers.lumetra가 테이블이 아닙니다";
constexpr std::string_view NO_CONFIG_FOLDER = "Missing Codex config directory";
constexpr std::string_view PATH_NOT_UTF8 = "Codex catalog path is not valid UTF-8";
constexpr std::string_view CATALOG_NOT_STRING = "model_catalog_json must be a string path";
constexpr std::string_view RECORD_MISSING = "Lumetra catalog ownership record is missing; cannot safely replace";
constexpr std::string_view RECORD_INVALID = "Lumetra catalog ownership record is invalid";
// Two paths and a version.
constexpr RecordFile CATALOG_RECORD { .name = "Lumetra catalog ownership record", .max_bytes = 1024 * 1024 };
constexpr std::string_view RECORD_MISMATCH = "Lumetra catalog ownership record does not match this configuration";
constexpr std::string_view RECORD_NOT_PRINTABLE = "Cannot serialize catalog ownership";
constexpr std::string_view LEGACY_KEY_NAME = "OPENAI_API_KEY";

constexpr std::string_view FIELD_VERSION = "version";
constexpr std::string_view FIELD_MANAGED_PATH = "managedPath";
constexpr std::string_view FIELD_PREVIOUS_CATALOG = "previousCatalog";

Result<void> set_key(toml::Document& document, toml::KeyPath const& key, toml::Value const& value)
{
    return document.set(key, value);
}

// Inside the provider's own table a rewritten key loses the comment lines above it: they described
// the value that is gone.
Result<void> replace_key(toml::Document& document, toml::KeyPath const& key, toml::Value const& value)
{
    return document.replace(key, value);
}

Result<void> remove_key(toml::Document& document, toml::KeyPath const& key)
{
    LUMETRA_TRY(removed, document.remove(key));
    return {};
}

Result<void> point_at_provider(toml::Document& document, std::string_view base_url, std::string_view api_key,
    std::string_view model, bool requires_openai_auth)
{
    LUMETRA_TRY_STEP(set_key(document, { "model" }, toml::Value(model)));
    LUMETRA_TRY_STEP(set_key(document, { "model_provider" }, toml::Value("lumetra")));
    LUMETRA_TRY_STEP(remove_key(document, { "model_auto_compact_token_limit" }));

    toml::Kind const providers = document.kind({ "model_providers" });
    if (providers == toml::Kind::Missing) {
        // Only the provider's own header shows in the file; a bare [model_providers] would be noise.
        LUMETRA_TRY_STEP(document.add_implicit_table({ "model_providers" }));
    } else if (!toml::is_table(providers)) {
        return fail(std::string(PROVIDERS_NOT_TABLE));
    }
    toml::Kind const lumetra = document.kind({ "model_providers", "lumetra" });
    if (lumetra == toml::Kind::Missing) {
        LUMETRA_TRY_STEP(document.add_table({ "model_providers", "lumetra" }));
    } else if (!toml::is_table(lumetra)) {
        return fail(std::string(LUMETRA_NOT_TABLE));
    }

    auto const key = [](std::string_view name) { return toml::KeyPath { "model_providers", "lumetra", name }; };
    LUMETRA_TRY_STEP(replace_key(document, key("name"), toml::Value("Lumetra")));
    LUMETRA_TRY_STEP(replace_key(document, key("base_url"), toml::Value(base_url)));
    LUMETRA_TRY_STEP(replace_key(document, key("wire_api"), toml::Value("responses")));
    LUMETRA_TRY_STEP(replace_key(document, key("experimental_bearer_token"), toml::Value(api_key)));
    // The key now travels in the file; an env_key would make Codex look for a variable instead.
    LUMETRA_TRY_STEP(remove_key(document, key("env_key")));
    if (requires_openai_auth)
        LUMETRA_TRY_STEP(replace_key(document, key("requires_openai_auth"), toml::Value(true)));
    else
        LUMETRA_TRY_STEP(remove_key(document, key("requires_openai_auth")));
    return remove_key(document, key("auth"));
}

// The record to write with this apply: the one on disk while the catalog is already the system's,
// else a new one that remembers the user's setting.
Result<CatalogOwnership> choose_ownership(
    std::optional<std::string> const& current, std::filesystem::path const& state_path, std::string const& catalog)
{
    if (current && *current == catalog) {
        LUMETRA_TRY(record, read_catalog_ownership(state_path, catalog));
        if (!*record)
            return fail(std::string(RECORD_MISSING));
        return std::move(**record);
    }
    return CatalogOwnership { CATALOG_OWNERSHIP_VERSION, catalog, current };
}

// A template nested deeper than this is refused: copying and printing JSON values recurse.
bool parse_template(std::string const& bytes, json& document)
{
    bool too_deep = false;
    json::parser_callback_t const limit = [&too_deep](int depth, json::parse_event_t, json&) {
        if (depth > json5::MAX_DEPTH)
            too_deep = true;
        return !too_deep;
    };
    document = json::parse(bytes, limit, false);
    if (too_deep || document.is_discarded() || !document.is_object())
        return false;
    auto const models = document.find("models");
    return models != document.end() && models->is_array();
}

// The provider selection goes; the provider's definition and the model stay, so a later apply
// or a switch back by hand finds them.
Result<void> undo_codex_selection(toml::Document& document, std::filesystem::path const& path)
{
    auto const* provider = document.find({ "model_provider" });
    if (provider != nullptr && provider->as_string() != nullptr && *provider->as_string() == "lumetra") {
        for (std::string_view const key : { "model_provider", "model_auto_compact_token_limit" }) {
            LUMETRA_TRY_STEP(document.remove({ key }));
        }
    }

    LUMETRA_TRY(paths, catalog_paths(path));
    LUMETRA_TRY(catalog, catalog_path_text(paths->catalog));
    LUMETRA_TRY(current, read_model_catalog_json(document));
    if (!*current || **current != *catalog)
        return {}; // The user's own catalog, or none: not ours to change.

    LUMETRA_TRY(record, read_catalog_ownership(paths->state, *catalog));
    if (!*record)
        return fail("Lumetra catalog ownership record is missing; cannot safely restore");
    if (!(*record)->previous_catalog) {
        LUMETRA_TRY_STEP(document.remove({ "model_catalog_json" }));
        return {};
    }
    return document.set({ "model_catalog_json" }, toml::Value(*(*record)->previous_catalog));
}

} // namespace

Result<std::filesystem::path> codex_config_path()
{
    LUMETRA_TRY(home, platform::home_dir());
    return *home / ".codex" / "config.toml";
}

Result<toml::Document> parse_codex_config(std::string_view text)
{
    return parse_codex_config_owned(std::string(text));
}

Result<toml::Document> parse_codex_config_owned(std::string text)
{
    auto document = toml::parse_owned(std::move(text));
    if (!document)
        return fail(std::string(INVALID_TOML));
    return std::move(*document);
}

Result<CatalogPaths> catalog_paths(std::filesystem::path const& config_path)
{
    std::filesystem::path const folder = config_path.parent_path();
    if (folder.empty())
        return fail(std::string(NO_CONFIG_FOLDER));
    std::filesystem::path const catalogs = folder / CODEX_CATALOG_FOLDER_NAME;
    return CatalogPaths { catalogs / CODEX_CATALOG_FILE_NAME, catalogs / CODEX_CATALOG_STATE_FILE_NAME };
}

Result<std::string> catalog_path_text(std::filesystem::path const& catalog_path)
{
    if (!unicode::is_valid_utf8(catalog_path.native()))
        return fail(std::string(PATH_NOT_UTF8));
    return catalog_path.native();
}

Result<std::optional<std::string>> read_model_catalog_json(toml::Document const& document)
{
    if (document.kind({ "model_catalog_json" }) == toml::Kind::Missing)
        return std::optional<std::string>();
    toml::Value const* value = document.find({ "model_catalog_json" });
    if (value == nullptr || value->as_string() == nullptr)
        return fail(std::string(CATALOG_NOT_STRING));
    return std::optional<std::string>(*value->as_string());
}

Result<CatalogOwnership> parse_catalog_ownership(std::string_view text)
{
    // One flat object: a nested value or a field given twice ends the reading.
    auto const read = strict_json::read(text,
        strict_json::Options { .max_depth = 1,
            .key_once = [](std::size_t depth, std::string_view, std::string_view) { return depth == 1; } });
    if (!read || !read->is_object())
        return fail(std::string(RECORD_INVALID));
    for (auto const& [name, value] : read->items()) {
        if (name != FIELD_VERSION && name != FIELD_MANAGED_PATH && name != FIELD_PREVIOUS_CATALOG)
            return fail(std::string(RECORD_INVALID));
    }
    auto const field = [&](std::string_view name) -> json const* {
        auto const found = read->find(name);
        return found == read->end() ? nullptr : &*found;
    };
    json const* const version_field = field(FIELD_VERSION);
    json const* const managed_path = field(FIELD_MANAGED_PATH);
    json const* const previous_catalog = field(FIELD_PREVIOUS_CATALOG);
    if (version_field == nullptr || managed_path == nullptr)
        return fail(std::string(RECORD_INVALID));
    json const& version = *version_field;
    if (!version.is_number_unsigned() || version.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        return fail(std::string(RECORD_INVALID));
    if (!managed_path->is_string())
        return fail(std::string(RECORD_INVALID));

    CatalogOwnership record;
    record.version = static_cast<std::uint32_t>(version.get<std::uint64_t>());
    record.managed_path = managed_path->get<std::string>();
    if (previous_catalog != nullptr && !previous_catalog->is_null()) {
        if (!previous_catalog->is_string())
            return fail(std::string(RECORD_INVALID));
        record.previous_catalog = previous_catalog->get<std::string>();
    }
    return record;
}

Result<std::string> write_catalog_ownership(CatalogOwnership const& record)
{
    ordered_json document = ordered_json::object();
    document[FIELD_VERSION] = record.version;
    document[FIELD_MANAGED_PATH] = record.managed_path;
    document[FIELD_PREVIOUS_CATALOG]
        = record.previous_catalog ? ordered_json(*record.previous_catalog) : ordered_json(nullptr);
    std::string text;
    try {
        text = document.dump(2, ' ', false, json::error_handler_t::strict);
    } catch (json::exception const&) {
        return fail(std::string(RECORD_NOT_PRINTABLE));
    }
    LUMETRA_TRY_STEP(check_record_size(text, CATALOG_RECORD));
    return text;
}

Result<std::optional<CatalogOwnership>> read_catalog_ownership(
    std::filesystem::path const& state_path, std::string_view catalog_path, platform::FileSystem& fs)
{
    LUMETRA_TRY(text, read_record_file(state_path, CATALOG_RECORD, fs));
    if (!*text)
        return std::optional<CatalogOwnership>();
    LUMETRA_TRY(record, parse_catalog_ownership(**text));
    if (record->version != CATALOG_OWNERSHIP_VERSION || record->managed_path != catalog_path
        || record->previous_catalog == catalog_path)
        return fail(std::string(RECORD_MISMATCH));
    return std::optional<CatalogOwnership>(std::move(*record));
}

namespace {

std::vector<std::string> template_arguments()
{
    return { "debug", "models", "--bundled" };
}

} // namespace

std::optional<json> codex_template_of(ToolProbe& probe)
{
    if (!probe.finished(CODEX_TEMPLATE_TIME_LIMIT))
        return std::nullopt;

    auto const size = probe.output->size();
    if (!size || *size > CODEX_TEMPLATE_BYTE_LIMIT)
        return std::nullopt;
    // The size is looked at first, but a program that left something running may still be writing.
    auto const bytes = probe.output->read_from_start(CODEX_TEMPLATE_BYTE_LIMIT);
    if (!bytes || bytes->size() > CODEX_TEMPLATE_BYTE_LIMIT)
        return std::nullopt;
    json document;
    if (!parse_template(*bytes, document))
        return std::nullopt;
    return document;
}

std::optional<json> read_codex_template(std::filesystem::path const& program)
{
    ToolProbe probe = ToolProbe::start(program, template_arguments());
    return codex_template_of(probe);
}

ToolProbe start_codex_probe()
{
    return ToolProbe::start(store::Tool::Codex, template_arguments());
}

std::optional<json> load_codex_template()
{
    ToolProbe probe = start_codex_probe();
    return codex_template_of(probe);
}

namespace {

// The new texts of config.toml and of the catalog's ownership record, with the catalog's paths,
// config.toml as it was found and what it showed of the application's entries. The edited
// document takes many times the size of its text: it is gone before the transaction starts.
struct EditedConfig {
    CatalogPaths paths;
    std::string catalog_path;
    std::string config;
    std::string record;
    FileSnapshot found;
    OwnEntries seen = OwnEntries::None;
};

Result<EditedConfig> edit_codex_config(
    std::filesystem::path const& config_path, std::string_view base_url, store::SetupInput const& input)
{
    // Read once: the transaction keeps this text to compare, back up and roll back with, and the
    // backup rule is decided on the document parsed from it here.
    LUMETRA_TRY(found, snapshot_file(config_path));
    // The document reads the text in place and gives it back once the new text is printed: beside a
    // copy, a large file would cost its size once more. Should a step fail, `found` goes unused.
    bool const existed = found->previous.has_value();
    LUMETRA_TRY(document, parse_codex_config_owned(existed ? std::move(*found->previous) : std::string()));
    OwnEntries const seen = codex_own_entries(*document);
    LUMETRA_TRY_STEP(point_at_provider(*document, base_url, input.api_key, input.model, input.requires_openai_auth));

    LUMETRA_TRY(paths, catalog_paths(config_path));
    LUMETRA_TRY(catalog_text, catalog_path_text(paths->catalog));

    LUMETRA_TRY(current, read_model_catalog_json(*document));
    LUMETRA_TRY(record, choose_ownership(*current, paths->state, *catalog_text));
    LUMETRA_TRY_STEP(document->set({ "model_catalog_json" }, toml::Value(*catalog_text)));

    LUMETRA_TRY(record_text, write_catalog_ownership(*record));
    std::string config = toml::print(*document);
    if (existed)
        found->previous = document->take_text();
    return EditedConfig { std::move(*paths), std::move(*catalog_text), std::move(config), std::move(*record_text),
        std::move(*found), seen };
}

// A catalog up to this size is printed whole and written as any other text. A larger one goes to
// its staged file in pieces of this size, each written and digested while it is still in the
// processor's shared cache; larger than the journal holds inline, so that such a text is staged
// either way. Each piece is handed to two workers and waited for: a catalog of tens of megabytes in
// pieces of a quarter of this size took about a tenth more processor time.
constexpr std::size_t CATALOG_PIECE = std::size_t { 1 } << 20;
static_assert(CATALOG_PIECE > JOURNAL_INLINE_TEXT_LIMIT);

// Prints what is left of the catalog for nothing but its failure.
Result<void> print_rest(CodexCatalogPrinter& printer, std::string& piece)
{
    while (!printer.done()) {
        piece.clear();
        LUMETRA_TRY_STEP(printer.print_some(piece, CATALOG_PIECE));
    }
    return {};
}

// The catalog staged beside `target` (the file it replaces, its link followed), piece by piece from
// `piece`, which holds the printed start; nothing when the file's text `previous` is the catalog
// already. The pieces are compared with that text as they come, and the staging begins only where
// they part: a catalog that did not change is not written again. The failures and their texts are
// the ones of writing the whole text: a catalog that cannot be printed is said before a failing disk.
Result<std::optional<StagedText>> stage_catalog(std::filesystem::path const& target,
    std::optional<std::string> const& previous, CodexCatalogPrinter& printer, std::string& piece)
{
    platform::FileSystem& fs = platform::file_system();
    std::string_view const old = previous ? std::string_view(*previous) : std::string_view();
    std::size_t matched = 0;
    bool same = previous.has_value();
    std::optional<StagingWrite> staging;
    // Where the pieces and the old text part, what they had in common is staged first.
    auto const begin_staging = [&]() -> Result<void> {
        if (auto const parent = parent_folder(target); parent && !parent->empty()) {
            auto created = fs.create_directories(*parent);
            if (!created)
                return fail(fmt::format("{} 생성 실패: {}", display_path(*parent), created.error().text()));
        }
        LUMETRA_TRY(opened, StagingWrite::open(target, fs));
        staging.emplace(std::move(*opened));
        if (matched > 0)
            LUMETRA_TRY_STEP(staging->write(old.substr(0, matched)));
        return {};
    };
    // Two buffers in turn: the one handed over last is being written out and digested while the next
    // is printed.
    std::string other;
    other.reserve(piece.capacity());
    for (;;) {
        if (same && old.substr(matched, piece.size()) == piece) {
            matched += piece.size();
        } else {
            Result<void> written = {};
            if (same || !staging) {
                same = false;
                written = begin_staging();
            }
            if (written)
                written = staging->write(piece);
            if (!written) {
                // The staging is done with both buffers once it has said its failure.
                LUMETRA_TRY_STEP(print_rest(printer, other));
                return fail(written.error());
            }
        }
        if (printer.done())
            break;
        other.clear();
        LUMETRA_TRY_STEP(printer.print_some(other, CATALOG_PIECE));
        piece.swap(other);
    }
    if (same && matched == old.size())
        return std::optional<StagedText>();
    if (!staging) {
        // The catalog is the start of the old text: all of it is in common.
        if (auto begun = begin_staging(); !begun)
            return fail(begun.error());
    }
    LUMETRA_TRY(staged, std::move(*staging).finish());
    return std::optional<StagedText>(std::move(*staged));
}

} // namespace

ApplyStep write_codex_config(ApplyRequest const& request)
{
    auto const& input = request.input;
    std::string const base_url = provider::provider_base_url(input.endpoint);
    LUMETRA_TRY(config_path, codex_config_path());

    // Codex prints its built-in catalog while config.toml is read and edited: neither needs the
    // other. The caller may have started it already, to run while the provider was checked.
    ToolProbe own_probe;
    if (request.probe == nullptr)
        own_probe = start_codex_probe();
    ToolProbe& probe = request.probe != nullptr ? *request.probe : own_probe;
    // config.toml is read here for the transaction: a change a killed run left half done is
    // finished first (inside a hold of the settings lock it was, when the hold began).
    recover_interrupted_transactions();
    auto edited = edit_codex_config(*config_path, base_url, input);

    std::optional<json> const template_catalog = codex_template_of(probe);
    LUMETRA_TRY(printer, CodexCatalogPrinter::start(input.model, input.model_ids, template_catalog, request.models));
    // The first piece is all of most catalogs, which are then written as any other text.
    std::string piece;
    piece.reserve(2 * CATALOG_PIECE); // A piece ends with the entry that takes it past its size.
    LUMETRA_TRY_STEP(printer->print_some(piece, CATALOG_PIECE));
    if (!edited) {
        // A catalog that cannot be printed is said first, as when the whole was printed before.
        LUMETRA_TRY_STEP(print_rest(*printer, piece));
        return fail(edited.error());
    }
    FileWrite catalog { edited->paths.catalog, {} };
    if (printer->done()) {
        catalog.text = std::move(piece);
    } else {
        // The catalog as it is, under the same hold of the settings lock, for the transaction too.
        auto found = snapshot_file(edited->paths.catalog);
        if (!found) {
            LUMETRA_TRY_STEP(print_rest(*printer, piece));
            return fail(found.error());
        }
        LUMETRA_TRY(staged, stage_catalog(found->path, found->previous, *printer, piece));
        if (*staged)
            catalog.staged = std::make_shared<std::optional<StagedText>>(std::move(**staged));
        else
            catalog.text = *found->previous; // The file holds it already.
        catalog.found = std::move(*found);
    }
    BackupRule rule = codex_backup_rule();
    rule.seen = edited->seen;
    // The catalog and the record go first: should config.toml fail, it never names a catalog that
    // is not there, and all three come back together.
    LUMETRA_TRY(written,
        write_file_transaction(
            file_writes(std::move(catalog), FileWrite { edited->paths.state, std::move(edited->record) },
                FileWrite { *config_path, std::move(edited->config), rule, std::move(edited->found) })));

    SetupResult result;
    result.config = std::move(written->at(2));
    result.catalog = CatalogWriteResult { std::move(edited->catalog_path), std::move(written->at(0).backup),
        printer->model_count(), printer->default_context_count() };
    return result;
}

OwnEntries codex_own_entries(toml::Document const& document)
{
    // The provider table is named after the gateway, and a reset keeps it.
    if (document.kind({ "model_providers", "lumetra" }) == toml::Kind::Missing)
        return OwnEntries::None;
    // Certain when an apply would take nothing of the user's: the table holds only what an apply
    // leaves in it, key included, and the selection beside it is the gateway's or gone. Comments
    // stay in the file through every edit.
    auto const table = document.table({ "model_providers", "lumetra" });
    if (!table)
        return OwnEntries::Some;
    bool has_key = false;
    for (auto const& [name, value] : table->entries()) {
        if (name == "experimental_bearer_token")
            has_key = value.as_string() != nullptr;
        else if (name != "name" && name != "base_url" && name != "wire_api" && name != "requires_openai_auth")
            return OwnEntries::Some;
    }
    bool selection_ours = document.kind({ "model_provider" }) == toml::Kind::Missing;
    if (!selection_ours) {
        toml::Value const* const selected = document.find({ "model_provider" });
        selection_ours = selected != nullptr && selected->as_string() != nullptr && *selected->as_string() == "lumetra";
    }
    bool const no_limit = document.kind({ "model_auto_compact_token_limit" }) == toml::Kind::Missing;
    return has_key && selection_ours && no_limit ? OwnEntries::Certain : OwnEntries::Some;
}

OwnEntries codex_own_entries(std::string_view text)
{
    auto document = parse_codex_config(text);
    if (!document)
        return OwnEntries::None;
    return codex_own_entries(*document);
}

BackupRule codex_backup_rule()
{
    return BackupRule { .own_entries = &codex_own_entries, .values = nullptr, .decided = std::nullopt };
}

ResetStep reset_codex_config()
{
    return reset_existing_file(
        codex_config_path(), [](std::filesystem::path const& path, std::string text) -> ResetStep {
            LUMETRA_TRY(document, parse_codex_config_owned(std::move(text)));
            LUMETRA_TRY_STEP(undo_codex_selection(*document, path));
            return write_reset_file(path, toml::print(*document), codex_backup_rule());
        });
}

ToolWriter codex_writer()
{
    return ToolWriter {
        .check = nullptr,
        .start_probe = &start_codex_probe,
        .apply = &write_codex_config,
        .reset = &reset_codex_config,
        .apply_operation = "write Codex config",
        .reset_operation = "remove Codex config",
        .apply_note = { "Restart Codex CLI to use the Lumetra provider.",
            "Codex CLI를 다시 실행하면 Lumetra provider를 사용합니다." },
        .reset_note = { "Reset the active Lumetra provider selection in Codex. The Lumetra provider definition and "
                        "model setting were preserved. Restart Codex CLI to use the official OAuth login.",
            "Codex의 활성 Lumetra provider 선택을 초기화했습니다. Lumetra provider 정의와 모델 설정은 "
            "유지됩니다. Codex CLI를 다시 실행하면 공식 OAuth 로그인을 사용합니다." },
        .cleanup_names = { std::string(LEGACY_KEY_NAME) },
    };
}

} // namespace lumetra::config
