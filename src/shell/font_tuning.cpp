#include "shell/font_tuning.hpp"

#include <cstdlib>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <glib.h>

#include "platform/error_line.hpp"
#include "platform/fs.hpp"
#include "shell/fontconfig_handles.hpp"

namespace lumetra::shell {

namespace {

// The program's own folder below the user's cache folder.
constexpr std::string_view CACHE_FOLDER = "lumetra-tool";
// The file is read by the user's own web processes only.
constexpr mode_t FILE_MODE = 0600;
// Enough of the digest to tell the few configurations one user has apart.
constexpr std::size_t NAME_DIGITS = 16;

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
    Pattern pattern(FcPatternCreate());
    std::string const family(generic);
    if (!pattern || !FcPatternAddString(pattern.get(), FC_FAMILY, fc_text(family)))
        return fail("fontconfig is out of memory");
    if (language && !FcPatternAddString(pattern.get(), FC_LANG, fc_text(std::string(*language))))
        return fail("fontconfig is out of memory");
    // The same steps as any lookup: the configuration's rules, then the defaults (the language
    // from the environment among them).
    if (!FcConfigSubstitute(config->get(), pattern.get(), FcMatchPattern))
        return fail("fontconfig is out of memory");
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    Pattern match(FcFontMatch(config->get(), pattern.get(), &result));
    FcChar8* name = nullptr;
    if (!match || FcPatternGetString(match.get(), FC_FAMILY, 0, &name) != FcResultMatch || name == nullptr)
        return fail(fmt::format("fontconfig has no font for {}", generic));
    return std::string(reinterpret_cast<char const*>(name));
}

Result<std::optional<std::filesystem::path>> write_font_configuration(std::filesystem::path const& folder)
{
    LUMETRA_TRY(config, current_config());
    std::vector<std::string> absent;
    for (auto const family : STYLESHEET_FAMILIES) {
        std::string name(family);
        LUMETRA_TRY(installed, is_installed(config->get(), name));
        if (!*installed)
            absent.push_back(std::move(name));
    }
    if (absent.empty())
        return std::nullopt;
    LUMETRA_TRY(target, resolve_generic_family("sans-serif"));
    fontconfig::Text system_file(FcConfigGetFilename(config->get(), nullptr));
    if (!system_file)
        return fail("fontconfig names no configuration file");

    std::string const text = font_configuration(reinterpret_cast<char const*>(system_file.get()), absent, *target);
    std::string const name = fmt::format("fonts-{}.conf", content_digest(text).substr(0, NAME_DIGITS));
    std::filesystem::path const path = folder / name;
    auto& fs = platform::file_system();
    if (auto existing = platform::read_file(fs, path); existing && *existing == text)
        return path;
    if (auto created = fs.create_directories(folder); !created)
        return fail(fmt::format("{}: {}", folder.string(), created.error().text()));
    auto const temporary
        = [&](int attempt) { return folder / fmt::format(".{}.{}-{}.tmp", name, fs.process_id(), attempt); };
    if (auto replaced = platform::replace_file(fs, path, text, temporary, FILE_MODE, std::nullopt); !replaced)
        return fail(fmt::format("{}: {}", path.string(), replaced.error().error.text()));
    return path;
}

void tune_fonts()
{
    for (auto const* variable : USER_FONT_VARIABLES) {
        if (std::getenv(variable) != nullptr)
            return;
    }
    auto written = write_font_configuration(std::filesystem::path(g_get_user_cache_dir()) / CACHE_FOLDER);
    if (!written) {
        platform::write_error_line("the page's fonts are looked up the slow way: {}", written.error());
        return;
    }
    // The web process reads it from the environment it inherits from this one.
    if (*written)
        ::setenv(FONT_FILE_VARIABLE, (*written)->c_str(), 1);
}

} // namespace lumetra::shell
