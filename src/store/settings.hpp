#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.hpp"

// The user's last inputs, kept in `settings.json` under the home folder's
// `Library/Application Support/lumetra-tool`. Nothing is cached: every call reads the file again.
// All errors here are Korean texts with the path first.
namespace lumetra::store {

struct AppSettings {
    std::string tool;
    std::string endpoint;
    std::string model;
    std::map<std::string, std::string> models; // tool id -> model id, keys in ascending byte order
    bool requires_openai_auth = true;
    std::string mcp_tool;
    std::string mcp_endpoint;

    bool operator==(AppSettings const&) const = default;
};

// The settings file's path, or "설정 디렉터리를 찾을 수 없습니다" without a home folder.
[[nodiscard]] Result<std::filesystem::path> settings_path();

// The saved record with the migration applied in memory; a missing or malformed file gives the
// default record. Fails only without a home folder or when an existing file cannot be read.
[[nodiscard]] Result<AppSettings> load_settings();

// Writes the record through a synced temporary file and a rename (no backup), creating the folder
// when needed. A pipe, socket, device or folder in the file's place is refused.
[[nodiscard]] Result<void> save_settings(AppSettings const& settings);

// One held lock of the application's files, released when the holder goes (see
// `lock_settings_file`). Not copyable; moving hands it over.
class SettingsLockHold {
public:
    SettingsLockHold(SettingsLockHold&& other) noexcept;
    SettingsLockHold& operator=(SettingsLockHold&&) = delete;
    SettingsLockHold(SettingsLockHold const&) = delete;
    SettingsLockHold& operator=(SettingsLockHold const&) = delete;
    ~SettingsLockHold();

private:
    friend Result<SettingsLockHold> lock_settings_file(std::chrono::milliseconds wait);
    SettingsLockHold() = default;
    bool m_held = true;
};

// How long a change waits for another to end. The longest holder is an MCP connection, whose
// registration program may wait this long for the user's sign-in in the browser.
inline constexpr std::chrono::milliseconds SETTINGS_LOCK_WAIT { std::chrono::seconds(600) };

// The lock file beside the settings file, "lumetra-tool.lock".
[[nodiscard]] Result<std::filesystem::path> settings_lock_path();

// The one lock around every read-change-write of the application's files: the settings file, the
// private records, and the tools' files that an apply, a restore or an MCP connection changes. It
// holds across processes (an flock on `settings_lock_path`, made with its folder when missing), so a
// second instance on the same home waits instead of interleaving, and within this process a thread
// that holds it may take it again (`save_settings` does). A plain load needs none, since the file is
// only ever replaced whole. Fails after `wait`, or when the application begins to end while
// waiting. When the lock file cannot be had at all (no home folder, a file where the settings folder
// belongs, something else in the lock's place) only this process's side is held: the tools' files
// can still be changed, and the settings file's own write fails and says so.
[[nodiscard]] Result<SettingsLockHold> lock_settings_file(std::chrono::milliseconds wait = SETTINGS_LOCK_WAIT);

// The lenient reader: an object with any subset of the keys or an array of the values in field
// order. Nothing when the text is not such a document (the caller uses the default record).
[[nodiscard]] std::optional<AppSettings> parse_settings(std::string_view text);

// The file's bytes: two-space pretty JSON in field order, `models` entries at four spaces, no final
// newline. Fails with "직렬화 실패: {}" when a text is not valid UTF-8.
[[nodiscard]] Result<std::string> serialize_settings(AppSettings const& settings);

// The record as the `load_settings` command answers it (keys in field order).
[[nodiscard]] nlohmann::ordered_json settings_to_json(AppSettings const& settings);

} // namespace lumetra::store
