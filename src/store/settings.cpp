#include "store/settings.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include <fmt/format.h>

#include "formats/strict_json.hpp"
#include "formats/unicode.hpp"
#include "platform/file_lock.hpp"
#include "platform/fs.hpp"
#include "platform/home.hpp"
#include "platform/runtime.hpp"

namespace lumetra::store {

namespace {

constexpr std::array<std::string_view, 7> FIELD_NAMES {
    "tool",
    "endpoint",
    "model",
    "models",
    "requiresOpenaiAuth",
    "mcpTool",
    "mcpEndpoint",
};

bool is_field_name(std::string_view key)
{
    for (auto const name : FIELD_NAMES) {
        if (name == key)
            return true;
    }
    return false;
}

// A field of the record given twice stops the reading, where nlohmann's own parser would let the
// later one win.
bool is_repeated_field_refused(std::size_t depth, std::string_view, std::string_view key)
{
    return depth == 1 && is_field_name(key);
}

// Sets one field from its JSON value; false when the value has the wrong type.
bool read_field(AppSettings& settings, std::size_t index, nlohmann::json const& value)
{
    auto read_text = [&value](std::string& into) {
        if (!value.is_string())
            return false;
        into = value.get<std::string>();
        return true;
    };
    switch (index) {
    case 0:
        return read_text(settings.tool);
    case 1:
        return read_text(settings.endpoint);
    case 2:
        return read_text(settings.model);
    case 3:
        if (!value.is_object())
            return false;
        for (auto const& [tool, model] : value.items()) {
            if (!model.is_string())
                return false;
            settings.models[tool] = model.get<std::string>();
        }
        return true;
    case 4:
        if (!value.is_boolean())
            return false;
        settings.requires_openai_auth = value.get<bool>();
        return true;
    case 5:
        return read_text(settings.mcp_tool);
    case 6:
        return read_text(settings.mcp_endpoint);
    default:
        return false;
    }
}

std::string system_error(platform::SystemError const& error)
{
    return error.code == 0 ? error.message : std::string(std::strerror(error.code));
}

Result<std::string> read_whole_file(std::filesystem::path const& path)
{
    // Opened without waiting and only when it is a regular file: a pipe here would hold the reader.
    auto text = platform::read_file(platform::file_system(), path);
    if (!text)
        return fail(system_error(text.error()));
    if (!unicode::is_valid_utf8(*text))
        return fail("stream did not contain valid UTF-8");
    return std::move(*text);
}

std::string wall_clock_nanoseconds()
{
    auto const since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0)
        return "0";
    return fmt::format("{}", std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

// Replaces the file whole through a synced temporary file and a rename, so a process killed at any
// moment leaves either the old record or the new one, never a cut one. A link is followed to its
// file, and a link whose file does not exist yet gets it made, as a write in place would make it; a
// file that exists keeps its permission bits, a new one gets 0666 less the umask, as a file written
// in place would. Anything but a regular file in its place is refused.
Result<void> write_whole_file(std::filesystem::path const& path, std::string_view bytes)
{
    auto& fs = platform::file_system();
    std::filesystem::path target = path;
    std::optional<mode_t> mode;
    if (auto const own = fs.symlink_status(path); own) {
        // What the look at the path itself found is what a look through it finds, unless it is a link.
        auto status = own;
        if (own->type == platform::FileType::Symlink) {
            auto resolved = platform::link_target_for_writing(fs, path);
            if (!resolved)
                return fail(system_error(resolved.error()));
            target = std::move(*resolved);
            status = fs.status(target);
        }
        if (status) {
            if (status->type != platform::FileType::Regular)
                return fail(status->type == platform::FileType::Directory ? std::strerror(EISDIR)
                                                                          : std::string(platform::NOT_REGULAR_FILE));
            mode = status->mode;
        } else if (status.error().code != ENOENT) {
            return fail(system_error(status.error()));
        }
    } else if (own.error().code != ENOENT) {
        return fail(system_error(own.error()));
    }

    std::string const name = target.filename().string();
    std::string const prefix = fmt::format(".{}.lumetra-", name);
    std::uint32_t const pid = fs.process_id();
    platform::remove_leftover_temporaries(target.parent_path(), prefix);
    std::string const nanoseconds = wall_clock_nanoseconds();
    auto const temporary_name = [&](int attempt) {
        return target.parent_path() / fmt::format("{}{}-{}-{}.tmp", prefix, pid, nanoseconds, attempt);
    };
    auto replaced = platform::replace_file(fs, target, bytes, temporary_name, 0666, mode);
    if (!replaced) {
        if (replaced.error().stage == platform::ReplaceStage::NamesTaken)
            return fail(std::strerror(EEXIST));
        return fail(system_error(replaced.error().error));
    }
    return {};
}

// The process's side of the lock: the flock belongs to an open file, which every thread of the
// process shares, so the threads take turns here first and only the one that holds this takes the
// flock. Never destroyed: a task may still hold it while the process ends.
struct ProcessLock {
    std::mutex mutex;
    std::condition_variable released;
    std::thread::id owner;
    int depth = 0;
    std::optional<platform::FileLock> file;
};

ProcessLock& process_lock()
{
    static auto* const lock = new ProcessLock();
    return *lock;
}

// How often a waiting thread looks whether the application has begun to end.
constexpr std::chrono::milliseconds ENDING_CHECK { 50 };

Result<void> create_settings_folder(std::filesystem::path const& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return fail(fmt::format("{} 생성 실패: {}", folder.string(), error.message()));
    return {};
}

// Nothing when the lock file cannot be had at all (no home folder, a file where the settings folder
// belongs, something else in the lock's place): the change then goes on under the process's side
// alone, as before instances shared a lock. Nothing of the application's own can be written there
// anyway, and that failure is reported where it happens; the tools' files can still be changed.
Result<std::optional<platform::FileLock>> take_file_lock(std::chrono::steady_clock::time_point deadline)
{
    auto file = [&]() -> Result<platform::FileLock> {
        LUMETRA_TRY(path, settings_lock_path());
        // The folder is there on every run but the first: it is made only when the lock cannot be
        // opened, and the open tried again.
        if (auto opened = platform::FileLock::open(*path))
            return opened;
        LUMETRA_TRY_STEP(create_settings_folder(path->parent_path()));
        return platform::FileLock::open(*path);
    }();
    if (!file)
        return std::optional<platform::FileLock>();
    LUMETRA_TRY_STEP(file->lock(deadline, [] { return !platform::ending(); }));
    return std::optional<platform::FileLock>(std::move(*file));
}

std::string quoted(std::string const& text)
{
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

} // namespace

std::optional<AppSettings> parse_settings(std::string_view text)
{
    auto const read = strict_json::read(
        text, strict_json::Options { .max_depth = std::nullopt, .key_once = is_repeated_field_refused });
    if (!read)
        return std::nullopt;

    AppSettings settings;
    nlohmann::json const& root = *read;
    if (root.is_object()) {
        for (std::size_t index = 0; index < FIELD_NAMES.size(); ++index) {
            auto const found = root.find(std::string(FIELD_NAMES[index]));
            if (found != root.end() && !read_field(settings, index, *found))
                return std::nullopt;
        }
        return settings;
    }
    if (root.is_array()) {
        if (root.size() > FIELD_NAMES.size())
            return std::nullopt;
        for (std::size_t index = 0; index < root.size(); ++index) {
            if (!read_field(settings, index, root[index]))
                return std::nullopt;
        }
        return settings;
    }
    return std::nullopt;
}

Result<std::string> serialize_settings(AppSettings const& settings)
{
    try {
        std::string models = "{}";
        if (!settings.models.empty()) {
            models = "{\n";
            bool first = true;
            for (auto const& [tool, model] : settings.models) {
                if (!first)
                    models += ",\n";
                first = false;
                models += fmt::format("    {}: {}", quoted(tool), quoted(model));
            }
            models += "\n  }";
        }
        return fmt::format("{{\n"
                           "  \"tool\": {},\n"
                           "  \"endpoint\": {},\n"
                           "  \"model\": {},\n"
                           "  \"models\": {},\n"
                           "  \"requiresOpenaiAuth\": {},\n"
                           "  \"mcpTool\": {},\n"
                           "  \"mcpEndpoint\": {}\n"
                           "}}",
            quoted(settings.tool), quoted(settings.endpoint), quoted(settings.model), models,
            settings.requires_openai_auth ? "true" : "false", quoted(settings.mcp_tool), quoted(settings.mcp_endpoint));
    } catch (nlohmann::json::exception const& error) {
        return fail(fmt::format("직렬화 실패: {}", error.what()));
    }
}

nlohmann::ordered_json settings_to_json(AppSettings const& settings)
{
    nlohmann::ordered_json models = nlohmann::ordered_json::object();
    for (auto const& [tool, model] : settings.models)
        models[tool] = model;
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
    answer["tool"] = settings.tool;
    answer["endpoint"] = settings.endpoint;
    answer["model"] = settings.model;
    answer["models"] = std::move(models);
    answer["requiresOpenaiAuth"] = settings.requires_openai_auth;
    answer["mcpTool"] = settings.mcp_tool;
    answer["mcpEndpoint"] = settings.mcp_endpoint;
    return answer;
}

namespace {

// The paths of the settings folder for one value of HOME. Every write under the lock asks for them,
// and a path is split into its parts each time it is made, so each thread keeps the last ones it
// made and makes them again only when HOME names another folder.
struct SettingsPaths {
    // The HOME they were made for; nothing for a home from the user database, which is looked up
    // every time, as before.
    std::optional<std::string> home;
    std::filesystem::path settings;
    std::filesystem::path lock;
};

Result<SettingsPaths const*> settings_paths()
{
    thread_local SettingsPaths known;
    char const* const variable = std::getenv("HOME");
    bool const from_variable = variable != nullptr && *variable != '\0';
    if (from_variable && known.home == variable)
        return &known;
    auto home = platform::home_dir();
    if (!home)
        return fail("설정 디렉터리를 찾을 수 없습니다");
    // One append: each `/` splits the whole path again.
    std::filesystem::path settings = *home / "Library/Application Support/lumetra-tool/settings.json";
    std::filesystem::path lock = settings.parent_path() / "lumetra-tool.lock";
    known = SettingsPaths { from_variable ? std::optional<std::string>(variable) : std::nullopt, std::move(settings),
        std::move(lock) };
    return &known;
}

} // namespace

Result<std::filesystem::path> settings_path()
{
    LUMETRA_TRY(paths, settings_paths());
    return (*paths)->settings;
}

Result<std::filesystem::path> settings_lock_path()
{
    LUMETRA_TRY(paths, settings_paths());
    return (*paths)->lock;
}

SettingsLockHold::SettingsLockHold(SettingsLockHold&& other) noexcept
    : m_held(std::exchange(other.m_held, false))
{
}

SettingsLockHold::~SettingsLockHold()
{
    if (!m_held)
        return;
    auto& lock = process_lock();
    std::lock_guard const guard(lock.mutex);
    if (--lock.depth > 0)
        return;
    lock.file.reset();
    lock.owner = std::thread::id();
    lock.released.notify_one();
}

Result<SettingsLockHold> lock_settings_file(std::chrono::milliseconds wait)
{
    auto const deadline = std::chrono::steady_clock::now() + wait;
    auto& lock = process_lock();
    std::thread::id const self = std::this_thread::get_id();
    {
        std::unique_lock guard(lock.mutex);
        if (lock.owner == self) {
            ++lock.depth;
            return SettingsLockHold();
        }
        while (lock.owner != std::thread::id()) {
            if (platform::ending())
                return fail("the application is ending");
            auto const now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return fail("another change of the application's files is still running");
            lock.released.wait_until(
                guard, std::min<std::chrono::steady_clock::time_point>(deadline, now + ENDING_CHECK));
        }
        lock.owner = self;
        lock.depth = 1;
    }
    // Waited for without the mutex, so the threads queued behind this one keep watching their own
    // limits and the end of the application while another instance holds the file.
    auto file = take_file_lock(deadline);
    std::lock_guard const guard(lock.mutex);
    if (!file) {
        lock.owner = std::thread::id();
        lock.depth = 0;
        lock.released.notify_one();
        return fail(std::move(file).error());
    }
    lock.file = std::move(*file);
    return SettingsLockHold();
}

Result<AppSettings> load_settings()
{
    // No lock here: a reader sees the old record or the new one whole, and the main thread that
    // answers the page's load must not wait for a save's sync.
    LUMETRA_TRY(path, settings_path());

    auto text = read_whole_file(*path);
    if (!text) {
        // No file, or a folder on the way that cannot be searched: nothing saved yet. Asked only
        // when the read fails, since a file there is what is usually found.
        struct stat status { };
        if (::stat(path->c_str(), &status) != 0)
            return AppSettings {};
        return fail(fmt::format("{} 읽기 실패: {}", path->string(), text.error()));
    }

    // The last text each thread read, with what it holds: an apply reads back what the one before
    // it saved, most often the very same bytes.
    thread_local std::optional<std::pair<std::string, AppSettings>> last_read;
    if (!last_read || last_read->first != *text)
        last_read.emplace(*text, parse_settings(*text).value_or(AppSettings {}));
    AppSettings settings = last_read->second;

    // Records from before per-tool models had only `model`: carry it over to its tool, in memory only.
    if (!unicode::trim_white_space(settings.tool).empty() && !unicode::trim_white_space(settings.model).empty()
        && !settings.models.contains(settings.tool))
        settings.models.emplace(settings.tool, settings.model);
    return settings;
}

Result<void> save_settings(AppSettings const& settings)
{
    LUMETRA_TRY(path, settings_path());
    LUMETRA_TRY(held, lock_settings_file());
    // Made by the lock already, unless something removed it since.
    LUMETRA_TRY_STEP(create_settings_folder(path->parent_path()));

    LUMETRA_TRY(bytes, serialize_settings(settings));

    if (auto written = write_whole_file(*path, *bytes); !written)
        return fail(fmt::format("{} 쓰기 실패: {}", path->string(), written.error()));
    return {};
}

} // namespace lumetra::store
