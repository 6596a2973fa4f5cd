#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

// The fixed description of the application that the desktop shell needs before it opens anything:
// identity, the one window, where the page comes from, icons, page security and the shell commands
// the page may call. Everything here is decided at build time; nothing is read at start.
namespace lumetra::shell {

struct Identity {
    std::string product_name;
    std::string version;
    std::string identifier; // also the keychain service name
};

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    bool operator==(SemanticVersion const&) const = default;
};

struct PackageInfo {
    std::string name;
    std::string description;
    std::string short_name;
    std::string authors;
    SemanticVersion version;
};

struct Rgba {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;
    bool operator==(Rgba const&) const = default;
};

struct WindowSettings {
    std::string label;
    std::string page; // path of the page inside the embedded assets, without the leading slash
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool centered = false;
    Rgba background;
    bool resizable = true;
    bool closable = true;
    bool decorated = true;
    bool focused = true;
    bool javascript = true;
};

struct BuildSettings {
    std::string frontend_dist; // relative to the configuration folder
    std::string dev_url; // development builds only; the built program always uses the embedded assets
};

struct SecuritySettings {
    std::optional<std::string> content_security_policy;
    std::optional<std::string> dev_content_security_policy;
    bool asset_protocol = false;
};

// The default window icon as raw RGBA pixels, rows top to bottom.
struct WindowIcon {
    int width = 0;
    int height = 0;
    std::span<std::uint8_t const> rgba;
};

// One file of the page, stored Brotli-compressed inside the executable.
struct EmbeddedAsset {
    std::string_view key; // exactly as index.html refers to it, e.g. "/index.html"
    std::span<std::uint8_t const> stored;
    std::size_t decoded_size = 0;
};

using AssetTable = std::span<EmbeddedAsset const>;

[[nodiscard]] EmbeddedAsset const* find_asset(AssetTable assets, std::string_view key);

// The permission grant of one window, resolved to the full command names ("plugin:window|set_title")
// it allows. Commands the application itself answers are not listed: they never go through the grant.
struct PermissionGrant {
    std::string window;
    std::vector<std::string> permission_sets; // as granted, e.g. "core:default"
    std::vector<std::string> commands; // resolved, sorted
    std::vector<std::string> opener_url_scope; // patterns such as "https://*"
};

// What the grant "core:default" + "opener:default" + "core:window:allow-set-title" allows in this
// shell: the built-in commands it implements, sorted. A set's other commands are refused like any
// name outside the grant.
[[nodiscard]] std::span<std::string_view const> resolved_builtin_commands();

[[nodiscard]] bool is_builtin_command(std::string_view name);

// Whether the shell may run the built-in command `name` for the window `label`. The failure text is
// what the page receives: it says whether the command is unknown to the shell or not granted.
[[nodiscard]] Result<void> check_builtin_permission(
    std::span<PermissionGrant const> grants, std::string_view label, std::string_view name);

// Whether the opener may hand `url` to the default browser: only mailto:, tel:, http:// and https://.
[[nodiscard]] Result<void> check_opener_url(PermissionGrant const& grant, std::string_view url);

struct AppContext {
    Identity identity;
    PackageInfo package;
    std::vector<WindowSettings> windows;
    BuildSettings build;
    std::vector<std::string> bundle_icons;
    SecuritySettings security;
    WindowIcon default_window_icon;
    std::vector<PermissionGrant> permissions;
    AssetTable assets;
};

[[nodiscard]] WindowSettings const* find_window(AppContext const& context, std::string_view label);
[[nodiscard]] PermissionGrant const* find_grant(AppContext const& context, std::string_view label);

// Builds the context over the given page assets. Fails only when the assets cannot serve the window:
// a table without the window's page, or one that lists a key twice.
[[nodiscard]] Result<AppContext> build_app_context(AssetTable assets);

// The body of the start-up thread: builds the context once and hands it back.
[[nodiscard]] Result<AppContext> context_thread_body(AssetTable assets);

enum class StartupFailure { ThreadCreation, ContextCreation };

struct StartupError {
    StartupFailure kind;
    std::string reason;
};

inline constexpr std::size_t STARTUP_STACK_SIZE = 8 * 1024 * 1024;

// Runs `context_thread_body` on a thread of its own with an 8 MiB stack and waits for it: the stack
// the context is built on is then the same on every system, whatever the main thread's limit.
[[nodiscard]] std::expected<AppContext, StartupError> obtain_app_context(AssetTable assets);

// The single standard-error line of a failed start-up.
[[nodiscard]] std::string describe_startup_error(StartupError const& error);

} // namespace lumetra::shell
