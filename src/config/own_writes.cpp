#include "config/own_writes.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/private_record.hpp"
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
// What a record of `FILES_KEPT` entries can take, with room for long paths.
constexpr RecordShape SHAPE {
    .name = "Lumetra written-digests record",
    .version = 1,
    .max_bytes = 4 * 1024 * 1024,
    .entries = "files",
    .max_entries = FILES_KEPT,
};

std::mutex& record_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// The entries of the record as last read or written, with the text they came from: an apply reads
// the record up to four times, and the same text gives the same entries. Within the span under the
// settings lock that read or wrote it (`span`), only this file changes the record, so the text
// stands for the file and is not read again. Guarded by `record_mutex`.
struct ReadRecord {
    fs::path path;
    std::optional<std::string> text;
    ordered_json files = ordered_json::object();
    std::uint64_t span = 0;

    // Whether the text stands for the file at `where` without reading it.
    [[nodiscard]] bool current(fs::path const& where) const
    {
        return text && span != 0 && span == SettingsLockHold::span() && path == where;
    }
};

ReadRecord& last_read()
{
    // Leaked on purpose: a task may still write while static objects are destroyed at exit.
    static auto* const record = new ReadRecord();
    return *record;
}

// Entries in the order they were last written, oldest first. A record that is not usable is empty.
// Valid while `record_mutex` is held and until the next call.
ordered_json const& read_files(fs::path const& path, platform::FileSystem& fs)
{
    ReadRecord& known = last_read();
    if (known.current(path))
        return known.files;
    auto text = read_private_record_text(path, SHAPE, fs);
    known.path = path;
    known.span = SettingsLockHold::span();
    if (!text || !*text) {
        known.text.reset();
        known.files = ordered_json::object();
        return known.files;
    }
    if (known.text == **text)
        return known.files;
    // Read again keeping the file's order of keys, which says which entries are the oldest.
    auto const record = ordered_json::parse(**text, nullptr, false);
    auto const files = record.is_object() ? record.find("files") : record.end();
    known.files = files == record.end() || !files->is_object() ? ordered_json::object() : *files;
    known.text = std::move(**text);
    return known.files;
}

// The texts `text_digest` remembers: few, since an apply has only a few files, and small, since a
// copy of each is kept. Shared by every thread.
constexpr std::size_t DIGESTS_REMEMBERED = 8;
constexpr std::size_t DIGESTED_TEXT_LIMIT = 64 * 1024;

struct DigestedText {
    std::string text;
    std::string digest;
};

class DigestedTexts {
public:
    [[nodiscard]] std::optional<std::string> find(std::string_view text)
    {
        std::lock_guard const held(m_mutex);
        for (auto const& known : m_texts) {
            if (known.text == text)
                return known.digest;
        }
        return std::nullopt;
    }

    void add(std::string_view text, std::string const& digest)
    {
        std::lock_guard const held(m_mutex);
        if (m_texts.size() < DIGESTS_REMEMBERED)
            m_texts.push_back(DigestedText { std::string(text), digest });
        else
            m_texts[m_next++ % DIGESTS_REMEMBERED] = DigestedText { std::string(text), digest };
    }

private:
    std::mutex m_mutex;
    std::vector<DigestedText> m_texts;
    std::size_t m_next = 0;
};

DigestedTexts& digested_texts()
{
    // Leaked on purpose: a task may still write while static objects are destroyed at exit.
    static auto* const texts = new DigestedTexts();
    return *texts;
}

} // namespace

std::string text_digest(std::string_view text)
{
    if (text.size() > DIGESTED_TEXT_LIMIT)
        return platform::sha256_hex(text);
    if (auto known = digested_texts().find(text))
        return std::move(*known);
    std::string digest = platform::sha256_hex(text);
    if (!digest.empty())
        digested_texts().add(text, digest);
    return digest;
}

std::optional<fs::path> own_writes_path()
{
    auto settings = store::settings_path();
    if (!settings)
        return std::nullopt;
    // Asked for by every look at the record and every write of it: made again only for another
    // settings file, since a path is split into its parts each time it is made.
    thread_local std::pair<std::string, fs::path> known;
    if (known.first != settings->native())
        known = { settings->native(), settings->parent_path() / FILE_NAME };
    return known.second;
}

bool holds_own_output(fs::path const& target, std::string_view content, platform::FileSystem& fs)
{
    auto const path = own_writes_path();
    if (!path)
        return false;
    std::lock_guard lock(record_mutex());
    ordered_json const& files = read_files(*path, fs);
    auto const found = files.find(display_path(target));
    if (found == files.end() || !found->is_array())
        return false;
    std::string const digest = text_digest(content);
    return !digest.empty()
        && std::any_of(found->begin(), found->end(), [&digest](ordered_json const& entry) { return entry == digest; });
}

void remember_own_output(fs::path const& target, std::string_view content, platform::FileSystem& fs)
{
    std::string digest = text_digest(content);
    if (digest.empty())
        return;
    remember_own_outputs({ OwnOutput { target, std::move(digest) } }, fs);
}

void remember_own_outputs(std::vector<OwnOutput> const& outputs, platform::FileSystem& fs)
{
    auto const path = own_writes_path();
    if (!path || outputs.empty())
        return;
    std::lock_guard lock(record_mutex());
    (void)read_files(*path, fs);
    // Taken over rather than copied: the record known from here on is the one written below, or,
    // should that fail, the file read again.
    ReadRecord& known = last_read();
    ordered_json files = std::exchange(known.files, ordered_json::object());
    known.text.reset();
    for (auto const& [target, digest] : outputs) {
        if (digest.empty())
            continue;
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
    }
    while (files.size() > FILES_KEPT)
        files.erase(files.begin());

    ordered_json record = ordered_json::object();
    record["version"] = SHAPE.version;
    record["files"] = std::move(files);
    auto written = write_private_record(*path, record, fs, nullptr, &SHAPE);
    // The next read finds these bytes unless someone changes the file, and then it parses again.
    if (written) {
        known.text = std::move(*written);
        known.files = std::move(record["files"]);
        known.path = *path;
        known.span = SettingsLockHold::span();
    }
}

OwnWritesSnapshot snapshot_own_writes(platform::FileSystem& fs)
{
    auto const path = own_writes_path();
    if (!path)
        return {};
    std::lock_guard lock(record_mutex());
    ReadRecord const& known = last_read();
    if (known.current(*path))
        return OwnWritesSnapshot { known.text };
    auto text = read_private_record_text(*path, SHAPE, fs);
    if (!text || !*text)
        return {};
    return OwnWritesSnapshot { std::move(**text) };
}

void restore_own_writes(OwnWritesSnapshot const& snapshot, platform::FileSystem& fs)
{
    auto const path = own_writes_path();
    if (!path)
        return;
    std::lock_guard lock(record_mutex());
    // Read again next time: the entries of the text put back are not at hand.
    last_read().text.reset();
    if (!snapshot.text) {
        (void)fs.remove(*path);
        return;
    }
    (void)atomic_write(*path, *snapshot.text, fs);
}

} // namespace lumetra::config
