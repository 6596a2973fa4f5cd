#include "store/settings.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "formats/strict_json.hpp"
#include "formats/unicode.hpp"
#include "platform/fs.hpp"
#include "platform/home.hpp"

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

std::string system_error(int error)
{
    return std::strerror(error);
}

Result<std::string> read_whole_file(std::filesystem::path const& path)
{
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(system_error(errno));
    auto text = platform::RealFileSystem().read_all(fd);
    ::close(fd);
    if (!text)
        return fail(system_error(text.error().code));
    if (!unicode::is_valid_utf8(*text))
        return fail("stream did not contain valid UTF-8");
    return std::move(*text);
}

Result<void> write_whole_file(std::filesystem::path const& path, std::string_view bytes)
{
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail(system_error(errno));
    while (!bytes.empty()) {
        ssize_t const count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            int const error = count < 0 ? errno : EIO;
            ::close(fd);
            return fail(system_error(error));
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    if (::close(fd) != 0)
        return fail(system_error(errno));
    return {};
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

Result<std::filesystem::path> settings_path()
{
    auto home = platform::home_dir();
    if (!home)
        return fail("설정 디렉터리를 찾을 수 없습니다");
    return *home / "Library" / "Application Support" / "lumetra-tool" / "settings.json";
}

Result<AppSettings> load_settings()
{
    auto path = settings_path();
    if (!path)
        return std::unexpected(path.error());

    // No file, or a folder on the way that cannot be searched: nothing saved yet.
    struct stat status { };
    if (::stat(path->c_str(), &status) != 0)
        return AppSettings {};

    auto text = read_whole_file(*path);
    if (!text)
        return fail(fmt::format("{} 읽기 실패: {}", path->string(), text.error()));

    AppSettings settings = parse_settings(*text).value_or(AppSettings {});

    // Records from before per-tool models had only `model`: carry it over to its tool, in memory only.
    if (!unicode::trim_white_space(settings.tool).empty() && !unicode::trim_white_space(settings.model).empty()
        && !settings.models.contains(settings.tool))
        settings.models.emplace(settings.tool, settings.model);
    return settings;
}

Result<void> save_settings(AppSettings const& settings)
{
    auto path = settings_path();
    if (!path)
        return std::unexpected(path.error());

    std::filesystem::path const folder = path->parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return fail(fmt::format("{} 생성 실패: {}", folder.string(), error.message()));

    auto bytes = serialize_settings(settings);
    if (!bytes)
        return std::unexpected(bytes.error());

    if (auto written = write_whole_file(*path, *bytes); !written)
        return fail(fmt::format("{} 쓰기 실패: {}", path->string(), written.error()));
    return {};
}

} // namespace lumetra::store
