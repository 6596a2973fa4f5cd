/*
 * Builds the application's fixed context and checks page calls against it. build_app_context fills
 * identity, package, the main window, icons and that window's permission grant, then validates the
 * embedded asset table. obtain_app_context runs that build on a pthread with a fixed stack size
 * and returns its result. The grant holds the sorted resolved built-in commands, which
 * check_builtin_permission binary-searches, and the URL patterns that check_opener_url tests.
 */
#include "shell/context.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

#include <fmt/format.h>
#include <pthread.h>

#include "shell/window_icon.hpp"

namespace lumetra::shell {

namespace {

// Any name with this prefix counts as a shell command, whether or not a grant lists it.
constexpr std::string_view BUILTIN_PREFIX = "plugin:";

// What the window's grant ("core:default", "opener:default", "core:window:allow-set-title")
// allows: of the commands those sets name, the ones this shell implements. Kept sorted.
constexpr auto RESOLVED_COMMANDS = std::to_array<std::string_view>({
    "plugin:opener|open_url",
    "plugin:window|set_title",
    "plugin:window|title",
});

// Checked at compile time, so an entry added out of order stops the build instead of making
// binary_search miss names.
static_assert(std::ranges::is_sorted(RESOLVED_COMMANDS), "the permission check searches the list by halves");

// Each pattern is a lower-case prefix ending in "*". matches_scope lowers only the URL side, so
// these prefixes must stay lower case.
constexpr auto OPENER_URL_SCOPE = std::to_array<std::string_view>({ "mailto:*", "tel:*", "http://*", "https://*" });

// Only ASCII letters change; every other byte, including UTF-8 bytes, passes through, whatever the
// C locale is.
char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A scope pattern is a literal prefix followed by "*". The scheme part of the URL is compared
// without regard to case, since "HTTPS://" names the same scheme as "https://".
bool matches_scope(std::string_view pattern, std::string_view url)
{
    // A pattern without a trailing "*" must equal the URL exactly, case included.
    if (pattern.empty() || pattern.back() != '*')
        return pattern == url;
    auto const prefix = pattern.substr(0, pattern.size() - 1);
    if (url.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (ascii_lower(url[i]) != prefix[i])
            return false;
    }
    return true;
}

PermissionGrant main_window_grant()
{
    PermissionGrant grant;
    grant.window = "main";
    grant.permission_sets = { "core:default", "opener:default", "core:window:allow-set-title" };
    // The commands are copied from RESOLVED_COMMANDS, so the grant keeps the sorted order its
    // binary search needs.
    grant.commands.assign(RESOLVED_COMMANDS.begin(), RESOLVED_COMMANDS.end());
    grant.opener_url_scope.assign(OPENER_URL_SCOPE.begin(), OPENER_URL_SCOPE.end());
    return grant;
}

WindowSettings main_window()
{
    WindowSettings window;
    window.label = "main";
    window.page = "index.html";
    window.title = "Lumetra 코딩도구 설정";
    window.width = 880;
    window.height = 740;
    window.min_width = 720;
    window.min_height = 560;
    window.centered = true;
    window.background = Rgba { 246, 247, 251, 255 };
    return window;
}

// Shared by obtain_app_context and the start-up thread. The thread writes result, and the caller
// reads it only after pthread_join, which orders the two accesses.
struct StartupJob {
    AssetTable assets;
    std::optional<Result<AppContext>> result;
};

void* startup_thread_main(void* raw)
{
    auto* job = static_cast<StartupJob*>(raw);
    // An exception must not leave the thread function, so a std::exception becomes a failure value
    // carrying its what() text.
    try {
        job->result = context_thread_body(job->assets);
    } catch (std::exception const& error) {
        job->result = fail(error.what());
    }
    return nullptr;
}

} // namespace

EmbeddedAsset const* find_asset(AssetTable assets, std::string_view key)
{
    // A linear search by key. The pointer refers into the table's own storage, so it stays valid
    // only as long as that storage does.
    auto const found = std::ranges::find(assets, key, &EmbeddedAsset::key);
    return found == assets.end() ? nullptr : &*found;
}

std::span<std::string_view const> resolved_builtin_commands()
{
    return RESOLVED_COMMANDS;
}

bool is_builtin_command(std::string_view name)
{
    return name.starts_with(BUILTIN_PREFIX);
}

Result<void> check_builtin_permission(
    std::span<PermissionGrant const> grants, std::string_view label, std::string_view name)
{
    // A window with no grant and a name outside the grant produce different texts, so the page can
    // tell the two cases apart.
    auto const grant = std::ranges::find(grants, label, &PermissionGrant::window);
    if (grant == grants.end())
        return fail(fmt::format("{} not allowed: window `{}` has no permissions", name, label));
    if (!std::ranges::binary_search(grant->commands, name))
        return fail(fmt::format("{} not allowed: it is not in the permission list of window `{}`", name, label));
    return {};
}

Result<void> check_opener_url(PermissionGrant const& grant, std::string_view url)
{
    // A URL with blanks or control characters is not one a browser would accept as typed, and a
    // handler might split it; refuse it rather than guess.
    bool const clean = std::ranges::none_of(url, [](char c) {
        auto const byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
    // Cleanliness is tested first, so a URL with a blank is refused before any pattern is tried.
    // "tel:123" then matches "tel:*".
    bool const in_scope = clean && std::ranges::any_of(grant.opener_url_scope, [&](auto const& pattern) {
        return matches_scope(pattern, url);
    });
    if (!in_scope)
        return fail(fmt::format("URL `{}` refused: only mailto:, tel:, http:// and https:// URLs may be opened", url));
    return {};
}

WindowSettings const* find_window(AppContext const& context, std::string_view label)
{
    auto const found = std::ranges::find(context.windows, label, &WindowSettings::label);
    return found == context.windows.end() ? nullptr : &*found;
}

PermissionGrant const* find_grant(AppContext const& context, std::string_view label)
{
    auto const found = std::ranges::find(context.permissions, label, &PermissionGrant::window);
    return found == context.permissions.end() ? nullptr : &*found;
}

Result<AppContext> build_app_context(AssetTable assets)
{
    AppContext context;
    // The identity comes from app-config/app.json through the build, where the package takes it too.
    context.identity = Identity { LUMETRA_PRODUCT_NAME, LUMETRA_VERSION, LUMETRA_IDENTIFIER };
    context.package = PackageInfo {
        .name = LUMETRA_PACKAGE_NAME,
        .description = LUMETRA_PACKAGE_DESCRIPTION,
        .short_name = LUMETRA_SHORT_NAME,
        .authors = "Perlwick",
        .version = SemanticVersion { LUMETRA_VERSION_MAJOR, LUMETRA_VERSION_MINOR, LUMETRA_VERSION_PATCH },
    };
    context.windows = { main_window() };
    context.build = BuildSettings { "../frontend/dist", "http://localhost:1420" };
    context.bundle_icons
        = { "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico" };
    context.security = SecuritySettings {};
    context.default_window_icon
        = WindowIcon { detail::WINDOW_ICON_SIDE, detail::WINDOW_ICON_SIDE, detail::DEFAULT_WINDOW_ICON_RGBA };
    context.permissions = { main_window_grant() };

    // Duplicate keys are refused because find_asset would only ever return the first of them.
    std::set<std::string_view> keys;
    for (auto const& asset : assets) {
        if (!keys.insert(asset.key).second)
            return fail(fmt::format("the page assets list {} twice", asset.key));
    }
    for (auto const& window : context.windows) {
        // Window pages are stored without the leading slash while asset keys carry it. So
        // index.html is looked up as "/index.html".
        if (!keys.contains("/" + window.page))
            return fail(fmt::format("the page assets hold no /{} for window `{}`", window.page, window.label));
    }
    // The context keeps a view of the table, not a copy, so the table's storage must outlive the
    // context.
    context.assets = assets;
    return context;
}

Result<AppContext> context_thread_body(AssetTable assets)
{
    return build_app_context(assets);
}

std::expected<AppContext, StartupError> obtain_app_context(AssetTable assets)
{
    // The job lives on this stack frame, which the thread uses only until the join below returns.
    StartupJob job { assets, std::nullopt };

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // If the stack size is refused, no thread is started, and that error code takes the
    // thread-creation path with its strerror text.
    int status = pthread_attr_setstacksize(&attributes, STARTUP_STACK_SIZE);
    pthread_t thread {};
    if (status == 0)
        status = pthread_create(&thread, &attributes, startup_thread_main, &job);
    // The attributes are only needed while the thread is created, so they are released before the
    // status is checked.
    pthread_attr_destroy(&attributes);
    if (status != 0)
        return std::unexpected(StartupError { StartupFailure::ThreadCreation, std::strerror(status) });
    pthread_join(thread, nullptr);

    // An empty optional gets its own message. A stored failure passes its text on as the reason.
    if (!job.result || !*job.result)
        return std::unexpected(StartupError { StartupFailure::ContextCreation,
            job.result ? job.result->error() : std::string("the start-up thread ended without a context") });
    // The context is moved out of the job, which ends with this call.
    return std::move(**job.result);
}

std::string describe_startup_error(StartupError const& error)
{
    switch (error.kind) {
    case StartupFailure::ThreadCreation:
        // The 8MiB in the text matches STARTUP_STACK_SIZE, 8 * 1024 * 1024 bytes.
        return fmt::format("unable to create thread with 8MiB stack: {}", error.reason);
    case StartupFailure::ContextCreation:
        break;
    }
    // ContextCreation breaks out of the switch and uses this line, which prefixes the reason with
    // "error:".
    return fmt::format("error: the generated application context failed during its creation: {}", error.reason);
}

} // namespace lumetra::shell
