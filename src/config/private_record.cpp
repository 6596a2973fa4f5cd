#include "config/private_record.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/safe_write.hpp"
#include "config/text_file.hpp"
#include "formats/strict_json.hpp"
#include "formats/unicode.hpp"

namespace lumetra::config {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Our records nest three levels; a planted file must not make copying it recurse without end.
constexpr std::size_t MAX_DEPTH = 16;

std::string failure_text(strict_json::Error const& error)
{
    switch (error.failure) {
    case strict_json::Failure::ByteOrderMark:
        return "byte order mark";
    case strict_json::Failure::TooDeep:
        return "nested too deep";
    case strict_json::Failure::RepeatedKey:
        return fmt::format("repeated key {}", unicode::to_valid_utf8(error.detail));
    case strict_json::Failure::Syntax:
        break;
    }
    return error.detail;
}

} // namespace

Result<json> parse_private_record(std::string_view text, RecordShape const& shape)
{
    if (text.size() > shape.max_bytes)
        return fail(fmt::format("{} is larger than {} bytes", shape.name, shape.max_bytes));
    strict_json::Options options;
    options.max_depth = MAX_DEPTH;
    // The two fields an action is taken on may not be given twice, one value hiding the other.
    options.key_once = [&shape](std::size_t depth, std::string_view, std::string_view key) {
        return depth == 1 && (key == "version" || key == shape.entries);
    };
    auto read = strict_json::read(text, options);
    if (!read)
        return fail(fmt::format("{} is not JSON: {}", shape.name, failure_text(read.error())));
    json record = std::move(*read);
    if (!record.is_object())
        return fail(fmt::format("{} is not an object", shape.name));
    auto const version = record.find("version");
    if (version == record.end() || !version->is_number_unsigned() || version->get<std::uint64_t>() != shape.version)
        return fail(fmt::format("{} is not of version {}", shape.name, shape.version));
    auto const entries = record.find(shape.entries);
    if (entries == record.end() || !(entries->is_array() || entries->is_object()))
        return fail(fmt::format("{} has no {}", shape.name, shape.entries));
    if (entries->size() > shape.max_entries)
        return fail(fmt::format("{} holds more than {} entries", shape.name, shape.max_entries));
    return record;
}

namespace {

Result<std::string> read_capped(int fd, RecordShape const& shape, platform::FileSystem& fs)
{
    // Refused before it is read: a planted file of any size must not be taken into memory.
    struct stat info { };
    if (::fstat(fd, &info) != 0)
        return fail(fmt::format("{} cannot be read: {}", shape.name, platform::SystemError::from_errno(errno).text()));
    if (static_cast<std::uint64_t>(info.st_size) > shape.max_bytes)
        return fail(fmt::format("{} is larger than {} bytes", shape.name, shape.max_bytes));
    auto text = fs.read_all(fd);
    if (!text)
        return fail(fmt::format("{} cannot be read: {}", shape.name, text.error().text()));
    return std::move(*text);
}

} // namespace

Result<json> read_private_record_from(int fd, RecordShape const& shape, platform::FileSystem& fs)
{
    LUMETRA_TRY(text, read_capped(fd, shape, fs));
    return parse_private_record(*text, shape);
}

namespace {

// Records up to this size are remembered once they pass: the record of our own outputs is read
// several times in one apply, unchanged, and the same bytes always pass the same shape.
constexpr std::size_t REMEMBERED_TEXT_LIMIT = 64 * 1024;

struct PassedText {
    RecordShape shape;
    std::string text;
};

bool same_shape(RecordShape const& left, RecordShape const& right)
{
    return left.name == right.name && left.version == right.version && left.max_bytes == right.max_bytes
        && left.entries == right.entries && left.max_entries == right.max_entries;
}

// The last text of each shape that passed, shared by every thread.
class PassedTexts {
public:
    [[nodiscard]] bool contains(RecordShape const& shape, std::string_view text)
    {
        std::lock_guard const held(m_mutex);
        auto const found = find(shape);
        return found != m_passed.end() && found->text == text;
    }

    void add(RecordShape const& shape, std::string_view text)
    {
        if (text.size() > REMEMBERED_TEXT_LIMIT)
            return;
        std::lock_guard const held(m_mutex);
        auto const found = find(shape);
        if (found != m_passed.end())
            found->text = text;
        else
            m_passed.push_back(PassedText { shape, std::string(text) });
    }

private:
    std::vector<PassedText>::iterator find(RecordShape const& shape)
    {
        return std::ranges::find_if(
            m_passed, [&shape](PassedText const& known) { return same_shape(known.shape, shape); });
    }

    std::mutex m_mutex;
    std::vector<PassedText> m_passed;
};

PassedTexts& passed_texts()
{
    // Leaked on purpose: a task may read a record while static objects are destroyed at exit.
    static auto* const texts = new PassedTexts();
    return *texts;
}

} // namespace

Result<std::optional<std::string>> read_private_record_text(
    fs::path const& path, RecordShape const& shape, platform::FileSystem& fs)
{
    auto opened = fs.open_for_reading(path);
    if (!opened) {
        if (opened.error().code == ENOENT)
            return std::optional<std::string>();
        return fail(fmt::format("{} cannot be read: {}", shape.name, opened.error().text()));
    }
    platform::FileHandle handle(fs, *opened);
    LUMETRA_TRY(text, read_capped(handle.fd(), shape, fs));
    if (!passed_texts().contains(shape, *text)) {
        LUMETRA_TRY_STEP(parse_private_record(*text, shape));
        passed_texts().add(shape, *text);
    }
    return std::optional<std::string>(std::move(*text));
}

Result<std::optional<json>> read_private_record(
    fs::path const& path, RecordShape const& shape, platform::FileSystem& fs)
{
    LUMETRA_TRY(text, read_private_record_text(path, shape, fs));
    if (!*text)
        return std::optional<json>();
    LUMETRA_TRY(record, parse_private_record(**text, shape));
    return std::optional<json>(std::move(*record));
}

Result<std::optional<std::string>> read_record_file(
    fs::path const& path, RecordFile const& file, platform::FileSystem& fs)
{
    return read_existing_text_file(path, fs, file.max_bytes);
}

Result<void> check_record_size(std::string_view text, RecordFile const& file)
{
    if (text.size() > file.max_bytes)
        return fail(fmt::format("{} would be larger than {} bytes", file.name, file.max_bytes));
    return {};
}

namespace {

// How deep the value nests, counting the record itself as one, as the strict reader counts it.
std::size_t depth_of(nlohmann::ordered_json const& value)
{
    if (!value.is_structured())
        return 0;
    std::size_t deepest = 0;
    for (auto const& item : value)
        deepest = std::max(deepest, depth_of(item));
    return deepest + 1;
}

// What `parse_private_record` asks of the text, asked of the value it is printed from: the printer
// gives each key once, valid UTF-8 and no byte order mark, so the rest is the shape's own.
bool has_shape(nlohmann::ordered_json const& record, std::string_view text, RecordShape const& shape)
{
    if (text.size() > shape.max_bytes || !record.is_object() || depth_of(record) > MAX_DEPTH)
        return false;
    auto const version = record.find("version");
    if (version == record.end() || !version->is_number_unsigned() || version->get<std::uint64_t>() != shape.version)
        return false;
    auto const entries = record.find(shape.entries);
    return entries != record.end() && (entries->is_array() || entries->is_object())
        && entries->size() <= shape.max_entries;
}

} // namespace

Result<std::string> write_private_record(fs::path const& path, nlohmann::ordered_json const& record,
    platform::FileSystem& fs, platform::FileLock* keep, RecordShape const* shape)
{
    std::string text;
    try {
        text = record.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (json::exception const& failure) {
        return fail(fmt::format("{} 직렬화 실패: {}", display_path(path), failure.what()));
    }
    if (auto const folder = parent_folder(path); folder && !folder->empty()) {
        if (auto created = fs.create_directories(*folder); !created)
            return fail(fmt::format("{} 생성 실패: {}", display_path(*folder), created.error().text()));
    }
    LUMETRA_TRY_STEP(atomic_write(path, text, fs, keep));
    if (shape != nullptr && has_shape(record, text, *shape))
        passed_texts().add(*shape, text);
    return text;
}

} // namespace lumetra::config
