/*
 * Turns a FontRecord into one line of JSON and back, and checks whether a record still matches the
 * running system. print_font_record writes the record version, fontconfig version, environment
 * pairs, file stamps and configuration path. parse_font_record refuses text that is too large, is
 * not JSON, or has a different version, field count or field type, and turns exceptions from the
 * JSON library into failures. record_holds compares the stored version and variables with fresh
 * values, then stats every recorded path again and stops at the first difference.
 */
#include "shell/font_record.hpp"

#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace lumetra::shell {

namespace {

constexpr int RECORD_VERSION = 1;

using Json = nlohmann::json;

std::int64_t nanoseconds(timespec const& time)
{
    // Example: tv_sec 2 and tv_nsec 5 give 2000000005, so two times compare as single integers.
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

Json print_stamp(FileStamp const& stamp)
{
    // An absent file is written as [path] alone, and read_stamp uses the array length to tell the
    // two forms apart.
    if (!stamp.exists)
        return Json::array({ stamp.path });
    return Json::array({ stamp.path, stamp.modified_ns, stamp.changed_ns, stamp.size, stamp.inode });
}

Result<FileStamp> read_stamp(Json const& value)
{
    if (!value.is_array() || (value.size() != 1 && value.size() != 5) || !value[0].is_string())
        return fail("a file of the font record is not [path] or [path, modified, changed, size, inode]");
    FileStamp stamp;
    stamp.path = value[0].get<std::string>();
    // The stamp stays absent with all numbers zero, exactly what stamp_file returns when stat
    // fails, so the defaulted equality in record_holds matches.
    if (value.size() == 1)
        return stamp;
    for (std::size_t i = 1; i < value.size(); ++i) {
        if (!value[i].is_number_integer())
            return fail(fmt::format("the font record's stamp of {} holds a non-integer", stamp.path));
    }
    stamp.exists = true;
    stamp.modified_ns = value[1].get<std::int64_t>();
    stamp.changed_ns = value[2].get<std::int64_t>();
    stamp.size = value[3].get<std::uint64_t>();
    stamp.inode = value[4].get<std::uint64_t>();
    return stamp;
}

Result<FontRecord> read_record(Json const& root)
{
    // Exactly five fields are required, so an extra field, even an unknown one, refuses the whole
    // record.
    if (!root.is_object() || root.size() != 5)
        return fail("the font record is not an object of five fields");
    auto const version = root.find("version");
    if (version == root.end() || !version->is_number_integer() || version->get<int>() != RECORD_VERSION)
        return fail(fmt::format("the font record is not of version {}", RECORD_VERSION));
    FontRecord record;
    auto const fontconfig = root.find("fontconfig");
    if (fontconfig == root.end() || !fontconfig->is_number_integer())
        return fail("the font record names no fontconfig version");
    record.fontconfig_version = fontconfig->get<int>();

    auto const environment = root.find("environment");
    if (environment == root.end() || !environment->is_array())
        return fail("the font record has no environment list");
    // Order is kept as written, which matters because record_holds compares whole vectors.
    for (auto const& entry : *environment) {
        bool const valid = entry.is_array() && entry.size() == 2 && entry[0].is_string()
            && (entry[1].is_string() || entry[1].is_null());
        if (!valid)
            return fail("a variable of the font record is not [name, value or null]");
        record.environment.emplace_back(entry[0].get<std::string>(),
            entry[1].is_null() ? std::nullopt : std::optional<std::string>(entry[1].get<std::string>()));
    }

    auto const files = root.find("files");
    if (files == root.end() || !files->is_array())
        return fail("the font record has no file list");
    for (auto const& entry : *files) {
        LUMETRA_TRY(stamp, read_stamp(entry));
        record.files.push_back(std::move(*stamp));
    }

    auto const configuration = root.find("configuration");
    if (configuration == root.end() || !(configuration->is_string() || configuration->is_null()))
        return fail("the font record names no configuration (a path or null)");
    if (configuration->is_string())
        record.configuration = configuration->get<std::string>();
    return record;
}

} // namespace

FileStamp stamp_file(std::string path)
{
    FileStamp stamp;
    stamp.path = std::move(path);
    struct stat status { };
    // Any stat failure, such as a missing file or a denied permission, yields an absent stamp, and
    // a file that appears later then counts as a change.
    if (::stat(stamp.path.c_str(), &status) != 0)
        return stamp;
    stamp.exists = true;
    stamp.modified_ns = nanoseconds(status.st_mtim);
    stamp.changed_ns = nanoseconds(status.st_ctim);
    stamp.size = static_cast<std::uint64_t>(status.st_size);
    stamp.inode = static_cast<std::uint64_t>(status.st_ino);
    return stamp;
}

std::vector<std::pair<std::string, std::optional<std::string>>> font_environment()
{
    std::vector<std::pair<std::string, std::optional<std::string>>> values;
    for (auto const* variable : FONT_ENVIRONMENT_VARIABLES) {
        char const* value = std::getenv(variable);
        values.emplace_back(variable, value ? std::optional<std::string>(value) : std::nullopt);
    }
    return values;
}

std::string print_font_record(FontRecord const& record)
{
    Json environment = Json::array();
    for (auto const& [name, value] : record.environment)
        environment.push_back(Json::array({ name, value ? Json(*value) : Json(nullptr) }));
    Json files = Json::array();
    for (auto const& stamp : record.files)
        files.push_back(print_stamp(stamp));
    Json const root = {
        { "version", RECORD_VERSION },
        { "fontconfig", record.fontconfig_version },
        { "environment", std::move(environment) },
        { "files", std::move(files) },
        { "configuration", record.configuration ? Json(*record.configuration) : Json(nullptr) },
    };
    // A path that is not UTF-8 is written with replacement characters; the record then never
    // matches, and the start only takes the slow way.
    return root.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

Result<FontRecord> parse_font_record(std::string_view text)
{
    if (text.size() > FONT_RECORD_MAX_BYTES)
        return fail(fmt::format("the font record is larger than {} bytes", FONT_RECORD_MAX_BYTES));
    // Passing false for exceptions makes malformed text come back as a discarded value instead of
    // a throw.
    Json const root = Json::parse(text, nullptr, false);
    if (root.is_discarded())
        return fail("the font record is not JSON");
    // Exceptions raised by the JSON library while the fields are read become a failed Result
    // instead of leaving the function.
    try {
        return read_record(root);
    } catch (std::exception const& error) {
        return fail(fmt::format("the font record cannot be read: {}", error.what()));
    }
}

bool record_holds(FontRecord const& record, int fontconfig_version)
{
    // Vector equality depends on order; font_environment always walks FONT_ENVIRONMENT_VARIABLES
    // in the same order, so a record written by this code lines up.
    if (record.fontconfig_version != fontconfig_version || record.environment != font_environment())
        return false;
    for (auto const& stamp : record.files) {
        // Compares the path, existence, both times, size and inode, so a replaced file with the
        // same size and mtime still differs by its change time or inode.
        if (stamp_file(stamp.path) != stamp)
            return false;
    }
    return true;
}

} // namespace lumetra::shell
