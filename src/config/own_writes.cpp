#include "config/own_writes.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/safe_write.hpp"
#include "platform/sha256.hpp"
#include "store/settings.hpp"

namespace lumetra::config {

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr std::string_view FILE_NAME = "written-digests.json";
// A file may hold one of a few of our recent outputs: the text about to be written is added before
// the rename, so until it lands the file still holds the one before.
constexpr std::size_t DIGESTS_PER_FILE = 4;
// Files that were written long ago drop out first; a home folder shared by many test runs or
// a moved folder must not make the record grow without end.
constexpr std::size_t FILES_KEPT = 256;

std::mutex& record_mutex()
{
    static std::mutex mutex;
    return mutex;
}

platform::FileSystem& real_file_system()
{
    static platform::RealFileSystem real;
    return real;
}

// Entries in the order they were last written, oldest first. Anything unreadable is an empty record.
ordered_json read_record(fs::path const& path)
{
    auto text = read_text_file(path, real_file_system());
    if (!text || text->empty())
        return ordered_json::object();
    auto record = ordered_json::parse(*text, nullptr, false);
    if (record.is_discarded() || !record.is_object())
        return ordered_json::object();
    auto files = record.find("files");
    if (files == record.end() || !files->is_object())
        return ordered_json::object();
    return *files;
}

} // namespace

std::optional<fs::path> own_writes_path()
{
    auto settings = store::settings_path();
    if (!settings)
        return std::nullopt;
    return settings->parent_path() / FILE_NAME;
}

bool holds_own_output(fs::path const& target, std::string_view content)
{
    auto const path = own_writes_path();
    if (!path)
        return false;
    std::lock_guard lock(record_mutex());
    ordered_json const files = read_record(*path);
    auto const found = files.find(display_path(target));
    if (found == files.end() || !found->is_array())
        return false;
    std::string const digest = platform::sha256_hex(content);
    return !digest.empty()
        && std::any_of(found->begin(), found->end(), [&digest](ordered_json const& entry) { return entry == digest; });
}

void remember_own_output(fs::path const& target, std::string_view content)
{
    auto const path = own_writes_path();
    if (!path)
        return;
    std::string const digest = platform::sha256_hex(content);
    if (digest.empty())
        return;
    std::lock_guard lock(record_mutex());
    ordered_json files = read_record(*path);
    std::string const key = display_path(target);
    ordered_json digests = ordered_json::array();
    if (auto found = files.find(key); found != files.end()) {
        if (found->is_array()) {
            for (auto const& entry : *found) {
                if (entry.is_string() && entry != digest)
                    digests.push_back(entry);
            }
        }
        files.erase(found);
    }
    digests.push_back(digest);
    while (digests.size() > DIGESTS_PER_FILE)
        digests.erase(digests.begin());
    files[key] = std::move(digests);
    while (files.size() > FILES_KEPT)
        files.erase(files.begin());

    ordered_json record = ordered_json::object();
    record["version"] = 1;
    record["files"] = std::move(files);
    std::string text;
    try {
        text = record.dump(2, ' ', false, ordered_json::error_handler_t::replace);
    } catch (nlohmann::json::exception const&) {
        return;
    }
    auto& fs = real_file_system();
    if (!fs.create_directories(path->parent_path()))
        return;
    (void)atomic_write(*path, text, fs);
}

OwnWritesSnapshot snapshot_own_writes()
{
    auto const path = own_writes_path();
    if (!path)
        return {};
    std::lock_guard lock(record_mutex());
    auto exists = path_metadata(*path, real_file_system());
    if (!exists || !*exists)
        return {};
    auto text = read_text_file(*path, real_file_system());
    if (!text)
        return {};
    return OwnWritesSnapshot { std::move(*text) };
}

void restore_own_writes(OwnWritesSnapshot const& snapshot)
{
    auto const path = own_writes_path();
    if (!path)
        return;
    std::lock_guard lock(record_mutex());
    if (!snapshot.text) {
        (void)real_file_system().remove(*path);
        return;
    }
    (void)atomic_write(*path, *snapshot.text, real_file_system());
}

} // namespace lumetra::config
