#include "shell/font_tuning.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <glib.h>

#include "platform/error_line.hpp"
#include "platform/fs.hpp"
#include "shell/font_record.hpp"
#include "shell/fontconfig_handles.hpp"

namespace lumetra::shell {

namespace {

// The program's own folder below the user's cache folder.
constexpr std::string_view CACHE_FOLDER = "lumetra-tool";
// The file is read by the user's own web processes only.
constexpr mode_t FILE_MODE = 0600;
// Enough of the digest to tell the few configurations one user has apart.
constexpr std::size_t NAME_DIGITS = 16;
// What fontconfig loads when no variable names another file.
constexpr char const* DEFAULT_FILE = "fonts.conf";

// The SHA-256 digest in hex, from GLib: the start is already running GLib, while the first digest
// through OpenSSL loads its configuration and providers before the window exists (a few MiB that
// stay resident, and time on the way to the first paint). The same digest as before, so the file an
// earlier start wrote keeps its name.
std::string content_digest(std::string_view text)
{
    gchar* hex
        = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<guchar const*>(text.data()), text.size());
    std::string digest = hex ? hex : "";
    g_free(hex);
    return digest;
}

using fontconfig::Config;
using fontconfig::Pattern;

FcChar8 const* fc_text(std::string const& text)
{
    return fontconfig::text_of(text.c_str());
}

// The current configuration, loaded on first use; fontconfig keeps it for GTK's own text later.
Result<Config> current_config()
{
    FcConfig* config = FcConfigReference(nullptr);
    if (config == nullptr)
        return fail("fontconfig could not load its configuration");
    return Config(config);
}

Result<bool> is_installed(FcConfig* config, std::string const& family)
{
    Pattern pattern(FcPatternCreate());
    fontconfig::ObjectSet objects(FcObjectSetBuild(FC_FAMILY, nullptr));
    if (!pattern || !objects || !FcPatternAddString(pattern.get(), FC_FAMILY, fc_text(family)))
        return fail("fontconfig is out of memory");
    fontconfig::FontSet fonts(FcFontList(config, pattern.get(), objects.get()));
    if (!fonts)
        return fail(fmt::format("fontconfig could not list the fonts of {}", family));
    return fonts->nfont > 0;
}

std::string xml_text(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char const c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

Result<std::string> resolve_with(FcConfig* config, std::string_view generic, std::optional<std::string_view> language)
{
    Pattern pattern(FcPatternCreate());
    std::string const family(generic);
    if (!pattern || !FcPatternAddString(pattern.get(), FC_FAMILY, fc_text(family)))
        return fail("fontconfig is out of memory");
    if (language && !FcPatternAddString(pattern.get(), FC_LANG, fc_text(std::string(*language))))
        return fail("fontconfig is out of memory");
    // The same steps as any lookup: the configuration's rules, then the defaults (the language
    // from the environment among them).
    if (!FcConfigSubstitute(config, pattern.get(), FcMatchPattern))
        return fail("fontconfig is out of memory");
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    Pattern match(FcFontMatch(config, pattern.get(), &result));
    FcChar8* name = nullptr;
    if (!match || FcPatternGetString(match.get(), FC_FAMILY, 0, &name) != FcResultMatch || name == nullptr)
        return fail(fmt::format("fontconfig has no font for {}", generic));
    return std::string(reinterpret_cast<char const*>(name));
}

std::string path_text(FcChar8 const* text)
{
    return reinterpret_cast<char const*>(text);
}

// Every name of a fontconfig list, which the list's owner frees.
std::vector<std::string> list_names(FcStrList* list)
{
    std::vector<std::string> names;
    if (list == nullptr)
        return names;
    while (FcChar8 const* name = FcStrListNext(list))
        names.push_back(path_text(name));
    FcStrListDone(list);
    return names;
}

// Where fontconfig looks for a user's own configuration and fonts, whether there is one or not: one
// put there later changes the answer without changing any file fontconfig read this time.
std::vector<std::string> user_font_places()
{
    std::vector<std::string> places;
    char const* home = std::getenv("HOME");
    char const* config = std::getenv("XDG_CONFIG_HOME");
    char const* data = std::getenv("XDG_DATA_HOME");
    std::string const config_home = config && *config ? config : home ? std::string(home) + "/.config" : "";
    std::string const data_home = data && *data ? data : home ? std::string(home) + "/.local/share" : "";
    if (!config_home.empty()) {
        for (char const* name : { "/fontconfig", "/fontconfig/fonts.conf", "/fontconfig/conf.d" })
            places.push_back(config_home + name);
    }
    if (!data_home.empty())
        places.push_back(data_home + "/fonts");
    if (home != nullptr) {
        for (char const* name : { "/.fonts.conf", "/.fonts.conf.d", "/.fonts" })
            places.push_back(home + std::string(name));
    }
    return places;
}

// The record of an answer: what fontconfig read to reach it (each configuration file and its folder,
// each font folder, the user's places) and the file written for it.
FontRecord describe_answer(FcConfig* config, std::optional<std::filesystem::path> const& configuration)
{
    FontRecord record;
    record.fontconfig_version = FcGetVersion();
    record.environment = font_environment();
    std::vector<std::string> paths;
    for (auto& file : list_names(FcConfigGetConfigFiles(config))) {
        paths.push_back(std::filesystem::path(file).parent_path().string());
        paths.push_back(std::move(file));
    }
    for (auto& folder : list_names(FcConfigGetFontDirs(config)))
        paths.push_back(std::move(folder));
    for (auto& place : user_font_places())
        paths.push_back(std::move(place));
    if (configuration) {
        record.configuration = configuration->string();
        paths.push_back(configuration->string());
    }
    std::vector<std::string> seen;
    for (auto& path : paths) {
        if (std::ranges::find(seen, path) != seen.end())
            continue;
        seen.push_back(path);
        record.files.push_back(stamp_file(std::move(path)));
    }
    return record;
}

std::filesystem::path record_path(std::filesystem::path const& folder)
{
    return folder / RECORD_NAME;
}

Result<void> write_private_file(std::filesystem::path const& folder, std::string const& name, std::string const& text)
{
    auto& fs = platform::file_system();
    std::filesystem::path const path = folder / name;
    if (auto existing = platform::read_file(fs, path, text.size() + 1); existing && *existing == text)
        return {};
    if (auto created = fs.create_directories(folder); !created)
        return fail(fmt::format("{}: {}", folder.string(), created.error().text()));
    auto const temporary
        = [&](int attempt) { return folder / fmt::format(".{}.{}-{}.tmp", name, fs.process_id(), attempt); };
    if (auto replaced = platform::replace_file(fs, path, text, temporary, FILE_MODE, std::nullopt); !replaced)
        return fail(fmt::format("{}: {}", path.string(), replaced.error().error.text()));
    return {};
}

// The configuration for `config` (written when it differs from the file there) and its record.
Result<std::optional<std::filesystem::path>> write_with(
    FcConfig* config, std::string const& system_file, std::filesystem::path const& folder)
{
    std::vector<std::string> absent;
    for (auto const family : STYLESHEET_FAMILIES) {
        std::string name(family);
        LUMETRA_TRY(installed, is_installed(config, name));
        if (!*installed)
            absent.push_back(std::move(name));
    }
    std::optional<std::filesystem::path> written;
    if (!absent.empty()) {
        LUMETRA_TRY(target, resolve_with(config, "sans-serif", std::nullopt));
        std::string const text = font_configuration(system_file, absent, *target);
        std::string const name = fmt::format("fonts-{}.conf", content_digest(text).substr(0, NAME_DIGITS));
        LUMETRA_TRY_STEP(write_private_file(folder, name, text));
        written = folder / name;
    }
    LUMETRA_TRY_STEP(
        write_private_file(folder, std::string(RECORD_NAME), print_font_record(describe_answer(config, written))));
    return written;
}

} // namespace

std::string font_configuration(
    std::string_view system_file, std::span<std::string const> families, std::string_view target)
{
    // The binding is strong so that a match for the bound family counts as the family itself: WebKit
    // then takes the face at once instead of testing the aliases. The test looks at the first family
    // only, so a family that the user's own files already send elsewhere keeps their choice.
    std::string text = "<?xml version=\"1.0\"?>\n"
                       "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                       "<!-- Written by lumetra-tool for its page: the system's configuration, and the page's"
                       " absent families bound to the face sans-serif gives in this language. -->\n"
                       "<fontconfig>\n";
    text += fmt::format("  <include ignore_missing=\"no\">{}</include>\n", xml_text(system_file));
    for (auto const& family : families) {
        text += fmt::format(
            "  <match target=\"pattern\">\n"
            "    <test qual=\"first\" name=\"family\"><string>{}</string></test>\n"
            "    <edit name=\"family\" mode=\"assign_replace\" binding=\"strong\"><string>{}</string></edit>\n"
            "  </match>\n",
            xml_text(family), xml_text(target));
    }
    text += "</fontconfig>\n";
    return text;
}

Result<std::string> resolve_generic_family(std::string_view generic, std::optional<std::string_view> language)
{
    LUMETRA_TRY(config, current_config());
    return resolve_with(config->get(), generic, language);
}

Result<std::optional<std::filesystem::path>> write_font_configuration(std::filesystem::path const& folder)
{
    LUMETRA_TRY(config, current_config());
    fontconfig::Text system_file(FcConfigGetFilename(config->get(), nullptr));
    if (!system_file)
        return fail("fontconfig names no configuration file");
    return write_with(config->get(), path_text(system_file.get()), folder);
}

std::optional<std::optional<std::filesystem::path>> remembered_font_configuration(std::filesystem::path const& folder)
{
    auto text = platform::read_file(platform::file_system(), record_path(folder), FONT_RECORD_MAX_BYTES);
    if (!text)
        return std::nullopt;
    auto record = parse_font_record(*text);
    // A configuration outside the folder is not one this program wrote.
    bool const ours = record && record->configuration.value_or(folder.string()).starts_with(folder.string() + "/");
    if (!record || !(ours || !record->configuration) || !record_holds(*record, FcGetVersion()))
        return std::nullopt;
    if (!record->configuration)
        return std::optional<std::filesystem::path>();
    return std::optional<std::filesystem::path>(*record->configuration);
}

Result<FontCheckOutcome> check_font_configuration(
    std::filesystem::path const& folder, std::optional<std::filesystem::path> const& chosen)
{
    // A configuration of its own, loaded the way fontconfig loads its default one when no variable
    // names a file: this process's own may already be the chosen file.
    fontconfig::Config config(FcConfigCreate());
    if (!config)
        return fail("fontconfig is out of memory");
    fontconfig::Text system_file(FcConfigGetFilename(config.get(), fontconfig::text_of(DEFAULT_FILE)));
    if (!system_file)
        return fail("fontconfig names no configuration file");
    if (!FcConfigParseAndLoad(config.get(), system_file.get(), FcTrue) || !FcConfigBuildFonts(config.get()))
        return fail(fmt::format("fontconfig could not load {}", path_text(system_file.get())));
    LUMETRA_TRY(written, write_with(config.get(), path_text(system_file.get()), folder));
    return *written == chosen ? FontCheckOutcome::Confirmed : FontCheckOutcome::Replaced;
}

std::filesystem::path font_folder()
{
    return std::filesystem::path(g_get_user_cache_dir()) / CACHE_FOLDER;
}

FontCheck tune_fonts()
{
    for (auto const* variable : USER_FONT_VARIABLES) {
        if (std::getenv(variable) != nullptr)
            return FontCheck::None;
    }
    auto const folder = font_folder();
    // The web process reads the file from the environment it inherits from this one.
    if (auto const remembered = remembered_font_configuration(folder)) {
        if (*remembered)
            ::setenv(FONT_FILE_VARIABLE, (*remembered)->c_str(), 1);
        return FontCheck::Due;
    }
    auto written = write_font_configuration(folder);
    if (!written) {
        platform::write_error_line("the page's fonts are looked up the slow way: {}", written.error());
        return FontCheck::None;
    }
    if (*written)
        ::setenv(FONT_FILE_VARIABLE, (*written)->c_str(), 1);
    return FontCheck::None;
}

void check_fonts()
{
    char const* chosen = std::getenv(FONT_FILE_VARIABLE);
    auto const checked
        = check_font_configuration(font_folder(), chosen ? std::optional<std::filesystem::path>(chosen) : std::nullopt);
    if (!checked)
        platform::write_error_line("the page's fonts could not be checked: {}", checked.error());
}

} // namespace lumetra::shell
