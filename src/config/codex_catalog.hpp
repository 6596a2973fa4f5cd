#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "provider/model_info.hpp"
#include "result.hpp"

// The text of the model catalog that Codex's `model_catalog_json` names: one entry per model the
// user may pick, the chosen model first. Each entry starts from fixed defaults, takes Codex's own
// entry for the slug (the template) and then the provider's metadata, and a few keys are derived
// afterwards so that every entry is complete. Pure: no files, no programs, no state.
namespace lumetra::config {

// What an entry gets when neither the template nor the provider names a usable window.
inline constexpr std::uint64_t DEFAULT_CONTEXT_WINDOW = 32768;

inline constexpr std::string_view DEFAULT_BASE_INSTRUCTIONS
    = "You are a coding assistant. Help the user complete software tasks accurately. Inspect relevant files, "
      "make focused changes, and verify the result. Use the tools provided by the client and do not claim "
      "unsupported capabilities.";

struct CodexCatalog {
    std::string text; // Two-space pretty JSON, keys sorted, one final newline.
    std::uint64_t model_count = 0;
    std::uint64_t default_context_count = 0; // Entries that fell back to DEFAULT_CONTEXT_WINDOW.
};

// Whether an entry of the common shape (no template entry, provider keys of the provider's own set)
// is printed from a layout made once, or every entry key by key. The text is the same either way;
// key by key is the general path that the layout is checked against.
enum class EntryLayouts : std::uint8_t { Used, Unused };

// The chosen model, then the model ids in their order: each trimmed of Unicode white space, blanks
// and repeats dropped (the first occurrence keeps its place).
[[nodiscard]] std::vector<std::string> catalog_model_ids(
    std::string_view model, std::vector<std::string> const& model_ids);

// The position of the level's `effort` in REASONING_EFFORTS (exact match); anything else sorts
// last with the largest value.
[[nodiscard]] std::size_t effort_rank(nlohmann::json const& level) noexcept;

// `template_catalog` is Codex's own catalog, of which only the objects of its `models` array are
// looked at. Fails with "Codex catalog requires a model" when no id is left, or with
// "Cannot serialize Codex catalog" (text that is not UTF-8); never returns part of a catalog.
[[nodiscard]] Result<CodexCatalog> build_codex_catalog(std::string_view model,
    std::vector<std::string> const& model_ids, std::optional<nlohmann::json> const& template_catalog,
    std::vector<provider::ModelMeta> const& models, EntryLayouts layouts = EntryLayouts::Used);

// The same text a piece at a time, for a writer that hands each piece on (to a file) instead of
// holding the whole: the catalog of tens of thousands of models is tens of megabytes, and a buffer
// of that size costs more to fill than the printing itself. The pieces joined are exactly
// `build_codex_catalog`'s text. It reads the model ids, the template and the provider's records
// where they are: all three must outlive it.
class CodexCatalogPrinter {
public:
    // Fails with "Codex catalog requires a model" when no id is left.
    [[nodiscard]] static Result<CodexCatalogPrinter> start(std::string_view model,
        std::vector<std::string> const& model_ids, std::optional<nlohmann::json> const& template_catalog,
        std::vector<provider::ModelMeta> const& models, EntryLayouts layouts = EntryLayouts::Used);
    // Not from a temporary (a template given as a plain value becomes one): the printer would read
    // it after it is gone.
    static Result<CodexCatalogPrinter> start(std::string_view, std::vector<std::string>&&,
        std::optional<nlohmann::json> const&, std::vector<provider::ModelMeta> const&)
        = delete;
    static Result<CodexCatalogPrinter> start(std::string_view, std::vector<std::string> const&,
        std::optional<nlohmann::json>&&, std::vector<provider::ModelMeta> const&)
        = delete;
    static Result<CodexCatalogPrinter> start(std::string_view, std::vector<std::string> const&,
        std::optional<nlohmann::json> const&, std::vector<provider::ModelMeta>&&)
        = delete;

    CodexCatalogPrinter(CodexCatalogPrinter&&) noexcept;
    CodexCatalogPrinter& operator=(CodexCatalogPrinter&&) noexcept;
    ~CodexCatalogPrinter();

    // Appends the text that follows to `piece` until `piece` holds at least `at_least` bytes or the
    // catalog is done. Fails with "Cannot serialize Codex catalog", after which nothing more prints.
    [[nodiscard]] Result<void> print_some(std::string& piece, std::size_t at_least);
    [[nodiscard]] bool done() const;
    // What the printed entries came to; whole once `done()`.
    [[nodiscard]] std::uint64_t model_count() const;
    [[nodiscard]] std::uint64_t default_context_count() const;

private:
    struct State;
    explicit CodexCatalogPrinter(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace lumetra::config
