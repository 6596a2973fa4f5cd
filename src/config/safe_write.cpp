#include "config/safe_write.hpp"

#include <cerrno>
#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace lumetra::config {

namespace {

namespace fs = std::filesystem;

constexpr mode_t PRIVATE_FILE_MODE = 0600;
constexpr int TEMPORARY_NAME_ATTEMPTS = 100;
constexpr std::string_view NOT_UTF8 = "stream did not contain valid UTF-8";

// Length of the well-formed UTF-8 sequence at `at`, or the negated length of its maximal ill-formed
// prefix (at least one byte), so that a lossy conversion replaces each broken sequence once.
int measure_sequence(std::string_view bytes, std::size_t at)
{
    auto const lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80)
        return 1;
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // Overlong forms.
        if (lead == 0xED)
            high = 0x9F; // Surrogates.
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F; // Beyond U+10FFFF.
    } else {
        return -1;
    }
    for (int index = 1; index < length; ++index) {
        if (at + index >= bytes.size())
            return -index;
        auto const next = static_cast<unsigned char>(bytes[at + index]);
        if (next < low || next > high)
            return -index;
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

bool is_valid_utf8(std::string_view bytes)
{
    for (std::size_t at = 0; at < bytes.size();) {
        int const length = measure_sequence(bytes, at);
        if (length < 0)
            return false;
        at += static_cast<std::size_t>(length);
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        int const length = measure_sequence(bytes, at);
        if (length > 0) {
            text.append(bytes.substr(at, static_cast<std::size_t>(length)));
            at += static_cast<std::size_t>(length);
        } else {
            text.append("\xEF\xBF\xBD");
            at += static_cast<std::size_t>(-length);
        }
    }
    return text;
}

// Trailing separators name the same file ("a/b/" is "a/b"); the root stays the root.
std::string without_trailing_separators(fs::path const& path)
{
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// The folder that holds the path; the empty path (the current folder) for a bare name, nothing for
// the root or the empty path.
std::optional<fs::path> parent_folder(fs::path const& path)
{
    std::string const text = without_trailing_separators(path);
    if (text.empty() || text.find_first_not_of('/') == std::string::npos)
        return std::nullopt;
    auto const slash = text.rfind('/');
    if (slash == std::string::npos)
        return fs::path();
    auto const end = text.find_last_not_of('/', slash);
    if (end == std::string::npos)
        return fs::path("/");
    return fs::path(text.substr(0, end + 1));
}

std::optional<std::string> file_name(fs::path const& path)
{
    std::string const text = without_trailing_separators(path);
    auto const slash = text.rfind('/');
    std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    return name;
}

// Components as paths compare them: repeated separators and inner "." do not count.
std::vector<std::string> comparable_components(fs::path const& path)
{
    std::string const& text = path.native();
    std::vector<std::string> components;
    if (text.starts_with('/'))
        components.emplace_back("/");
    // A leading "." stays: "./a" is a different path from "a" to the platform's path type.
    bool const leading_dot = text == "." || text.starts_with("./");
    if (leading_dot)
        components.emplace_back(".");
    std::size_t at = leading_dot ? 1 : 0;
    while (at < text.size()) {
        auto slash = text.find('/', at);
        if (slash == std::string::npos)
            slash = text.size();
        std::string part = text.substr(at, slash - at);
        if (!part.empty() && part != ".")
            components.push_back(std::move(part));
        at = slash + 1;
    }
    return components;
}

Result<std::string> wall_clock_nanoseconds(fs::path const& path, platform::FileSystem& fs)
{
    auto const since_epoch = fs.now().time_since_epoch();
    if (since_epoch.count() < 0)
        return fail(fmt::format(
            "{} 임시 파일 시간 생성 실패: {}", display_path(path), "system clock is set before the Unix epoch"));
    auto const nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    return fmt::format("{}", nanoseconds);
}

Result<std::string> read_utf8_file(fs::path const& path, platform::FileSystem& fs)
{
    auto content = platform::read_file(fs, path);
    if (!content)
        return fail(fmt::format("{} 읽기 실패: {}", display_path(path), content.error().text()));
    if (!is_valid_utf8(*content))
        return fail(fmt::format("{} 읽기 실패: {}", display_path(path), NOT_UTF8));
    return std::move(*content);
}

// Puts one file back as the snapshot found it; the failure text goes into the rollback list.
std::optional<std::string> restore_snapshot(FileSnapshot const& snapshot, platform::FileSystem& fs)
{
    if (!snapshot.previous) {
        auto removed = fs.remove(snapshot.path);
        if (!removed && removed.error().code != ENOENT)
            return removed.error().text();
        return std::nullopt;
    }
    auto written = atomic_write(snapshot.path, *snapshot.previous, fs);
    if (!written)
        return written.error();
    return std::nullopt;
}

} // namespace

std::string display_path(fs::path const& path)
{
    return lossy_utf8(path.native());
}

fs::path backup_path(fs::path const& target)
{
    std::string const text = without_trailing_separators(target);
    auto const name_start = text.rfind('/') == std::string::npos ? 0 : text.rfind('/') + 1;
    auto const dot = text.rfind('.');
    // A dot that opens the name (a dot-file) does not start an extension.
    bool const has_extension = dot != std::string::npos && dot > name_start;
    if (!has_extension)
        return fs::path(text + ".cfg.lumetra.bak");
    std::string const extension = text.substr(dot + 1);
    std::string const stem = text.substr(0, dot);
    return fs::path(fmt::format("{}.{}.lumetra.bak", stem, is_valid_utf8(extension) ? extension : "cfg"));
}

fs::path temporary_path(fs::path const& target, std::uint32_t pid, std::string_view nanoseconds, int attempt)
{
    auto name = file_name(target);
    if (!name || !is_valid_utf8(*name))
        name = "config";
    std::string const temporary = fmt::format(".{}.lumetra-{}-{}-{}.tmp", *name, pid, nanoseconds, attempt);
    return parent_folder(target).value_or(fs::path()) / temporary;
}

Result<fs::path> resolve_symlink_target(fs::path const& path, platform::FileSystem& fs)
{
    auto const own = fs.symlink_status(path);
    if (!own) {
        if (own.error().code == ENOENT)
            return path; // Written where it is named once it exists.
        return fail(fmt::format("{} 경로 정보 확인 실패: {}", display_path(path), own.error().text()));
    }
    if (own->type != platform::FileType::Symlink)
        return path;
    auto canonical = fs.canonical(path);
    if (!canonical)
        return fail(fmt::format("{} 심볼릭 링크 대상 확인 실패: {}", display_path(path), canonical.error().text()));
    auto const target = fs.status(*canonical);
    if (!target)
        return fail(fmt::format("{} 심볼릭 링크 대상 정보 확인 실패: {}", display_path(path), target.error().text()));
    if (target->type != platform::FileType::Regular)
        return fail(fmt::format(
            "{} 심볼릭 링크 대상이 일반 파일이 아닙니다: {}", display_path(path), display_path(*canonical)));
    return std::move(*canonical);
}

Result<bool> path_metadata(fs::path const& path, platform::FileSystem& fs)
{
    auto const status = fs.symlink_status(path);
    if (status)
        return true;
    if (status.error().code == ENOENT)
        return false;
    return fail(fmt::format("{} 경로 정보 확인 실패: {}", display_path(path), status.error().text()));
}

Result<std::string> read_text_file(fs::path const& path, platform::FileSystem& fs)
{
    auto target = resolve_symlink_target(path, fs);
    if (!target)
        return fail(target.error());
    if (!fs.status(*target))
        return std::string();
    return read_utf8_file(*target, fs);
}

Result<void> restrict_permissions(fs::path const& path, platform::FileSystem& fs)
{
    auto changed = fs.change_permissions(path, PRIVATE_FILE_MODE);
    if (!changed)
        return fail(fmt::format("{} 권한 제한 실패: {}", display_path(path), changed.error().text()));
    return {};
}

Result<void> atomic_write(fs::path const& path, std::string_view bytes, platform::FileSystem& fs)
{
    if (!parent_folder(path))
        return fail(fmt::format("{} 상위 디렉터리를 찾을 수 없습니다", display_path(path)));
    auto nanoseconds = wall_clock_nanoseconds(path, fs);
    if (!nanoseconds)
        return fail(nanoseconds.error());
    std::uint32_t const pid = fs.process_id();

    std::optional<fs::path> temporary;
    int fd = -1;
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS && !temporary; ++attempt) {
        auto candidate = temporary_path(path, pid, *nanoseconds, attempt);
        auto created = fs.create_exclusive(candidate, PRIVATE_FILE_MODE);
        if (created) {
            temporary = std::move(candidate);
            fd = *created;
        } else if (created.error().code != EEXIST) {
            return fail(fmt::format("{} 임시 파일 생성 실패: {}", display_path(path), created.error().text()));
        }
    }
    if (!temporary)
        return fail(fmt::format("{} 임시 파일 생성 실패", display_path(path)));

    platform::FileHandle handle(fs, fd);
    // Exclusive creation is subject to the umask; the bits are set again so the result is 0600 always.
    auto step = fs.change_permissions_of(fd, PRIVATE_FILE_MODE);
    if (step)
        step = platform::write_all(fs, fd, bytes);
    if (step)
        step = fs.sync(fd);
    if (step)
        step = fs.rename(*temporary, path);
    if (!step) {
        (void)fs.remove(*temporary);
        handle.close();
        return fail(fmt::format("{} 안전한 쓰기 실패: {}", display_path(path), step.error().text()));
    }
    handle.close();
    // The new content is in place once the rename has happened; flushing the folder only makes the
    // rename itself survive a power loss, so its failure does not undo the write.
    (void)fs.sync_folder(*parent_folder(path));
    return {};
}

Result<ConfigWriteResult> write_with_backup(fs::path const& path, std::string_view text, platform::FileSystem& fs)
{
    auto resolved = resolve_symlink_target(path, fs);
    if (!resolved)
        return fail(resolved.error());
    fs::path const target = std::move(*resolved);

    if (auto const parent = parent_folder(target); parent && !parent->empty()) {
        auto created = fs.create_directories(*parent);
        if (!created)
            return fail(fmt::format("{} 생성 실패: {}", display_path(*parent), created.error().text()));
    }

    std::optional<fs::path> backup;
    if (fs.status(target)) {
        auto old = read_utf8_file(target, fs);
        if (!old)
            return fail(old.error());
        if (*old == text) {
            if (auto restricted = restrict_permissions(target, fs); !restricted)
                return fail(restricted.error());
            return ConfigWriteResult { display_path(target), std::nullopt };
        }
        backup = backup_path(target);
        if (auto saved = atomic_write(*backup, *old, fs); !saved)
            return fail(saved.error());
    }
    if (auto written = atomic_write(target, text, fs); !written)
        return fail(written.error());
    return ConfigWriteResult { display_path(target),
        backup ? std::optional<std::string>(display_path(*backup)) : std::nullopt };
}

Result<FileSnapshot> snapshot_file(fs::path const& path, platform::FileSystem& fs)
{
    auto target = resolve_symlink_target(path, fs);
    if (!target)
        return fail(target.error());
    auto exists = path_metadata(*target, fs);
    if (!exists)
        return fail(exists.error());
    if (!*exists)
        return FileSnapshot { std::move(*target), std::nullopt };
    auto previous = read_text_file(*target, fs);
    if (!previous)
        return fail(previous.error());
    return FileSnapshot { std::move(*target), std::move(*previous) };
}

Result<std::vector<ConfigWriteResult>> write_file_transaction(
    std::vector<FileWrite> const& entries, platform::FileSystem& fs)
{
    struct Prepared {
        FileSnapshot target;
        FileSnapshot backup;
    };
    std::vector<Prepared> prepared;
    std::vector<std::vector<std::string>> seen;
    auto claim = [&seen](fs::path const& path) {
        auto components = comparable_components(path);
        for (auto const& other : seen) {
            if (other == components)
                return false;
        }
        seen.push_back(std::move(components));
        return true;
    };
    for (auto const& entry : entries) {
        auto target = snapshot_file(entry.path, fs);
        if (!target)
            return fail(target.error());
        auto backup = snapshot_file(backup_path(target->path), fs);
        if (!backup)
            return fail(backup.error());
        bool const target_free = claim(target->path);
        bool const backup_free = target_free && claim(backup->path);
        if (!target_free || !backup_free)
            return fail("Catalog transaction paths must not refer to the same file");
        prepared.push_back(Prepared { std::move(*target), std::move(*backup) });
    }

    std::vector<ConfigWriteResult> results;
    results.reserve(entries.size());
    for (std::size_t index = 0; index < entries.size(); ++index) {
        auto written = write_with_backup(prepared[index].target.path, entries[index].text, fs);
        if (written) {
            results.push_back(std::move(*written));
            continue;
        }
        // The failed entry may have replaced its backup already, so it is put back too.
        std::vector<std::string> rollback_errors;
        for (std::size_t undo = index + 1; undo-- > 0;) {
            for (FileSnapshot const* snapshot : { &prepared[undo].target, &prepared[undo].backup }) {
                if (auto error = restore_snapshot(*snapshot, fs))
                    rollback_errors.push_back(std::move(*error));
            }
        }
        if (rollback_errors.empty())
            return fail(written.error());
        return fail(fmt::format("{}; rollback incomplete: {}", written.error(), fmt::join(rollback_errors, "; ")));
    }
    return results;
}

} // namespace lumetra::config
