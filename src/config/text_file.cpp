/*
 * Handles the safe-write layer's paths as their native byte strings split on '/', and reads the
 * files those paths name. The name helpers (backup name, parent folder, temporary base name,
 * component comparison) first trim trailing separators, so "a/b/" and "a/b" give the same answer.
 * `find_symlink_target` looks once at the path itself, without following it, and both text readers
 * start from that one look. The readers check UTF-8 after reading. Every error text is Korean and
 * starts with the path as `display_path` shows it.
 */
#include "config/text_file.hpp"

#include <cerrno>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "formats/unicode.hpp"

namespace lumetra::config {

namespace {

namespace fs = std::filesystem;

// Compared exactly with the file's current mode, so a file with any other bits set is changed to
// this.
constexpr mode_t PRIVATE_FILE_MODE = 0600;
// Put after the path in a read failure when the bytes read are not UTF-8.
constexpr std::string_view NOT_UTF8 = "stream did not contain valid UTF-8";

// Stops at one character, so the root stays "/": "a/b//" gives "a/b", and "///" gives "/".
std::string without_trailing_separators(fs::path const& path)
{
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

std::optional<std::string> file_name(fs::path const& path)
{
    std::string const text = without_trailing_separators(path);
    auto const slash = text.rfind('/');
    // For "/" the text after the slash is empty, so the root has no name. So have "." and "..",
    // which point at folders rather than name a file.
    std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    return name;
}

// Walks a path's components as `same_path` compares them, without copying any of them: the
// transaction and the leftover sweep compare every pair of the paths they hold.
class Components {
public:
    explicit Components(std::string_view text)
        : m_text(text)
    {
        // A leading "." stays: "./a" is a different path from "a" to the platform's path type.
        if (text.starts_with('/'))
            m_pending_root = true;
        // "." or "./x" keeps its dot as a component. Starting at index 1 skips that dot; the loop
        // then drops the empty part before the next '/'.
        m_leading_dot = text == "." || text.starts_with("./");
        m_at = m_leading_dot ? 1 : 0;
    }

    // The next component ("/" for the root, "." for a leading dot), or nothing at the end.
    [[nodiscard]] std::optional<std::string_view> next()
    {
        if (m_pending_root) {
            m_pending_root = false;
            return std::string_view("/");
        }
        if (m_leading_dot) {
            m_leading_dot = false;
            return std::string_view(".");
        }
        // Empty parts (from repeated or leading separators) and "." are skipped, while ".." is
        // kept as it is: "/a//./b" gives "/", "a", "b".
        while (m_at < m_text.size()) {
            auto slash = m_text.find('/', m_at);
            if (slash == std::string_view::npos)
                slash = m_text.size();
            std::string_view const part = m_text.substr(m_at, slash - m_at);
            m_at = slash + 1;
            if (!part.empty() && part != ".")
                return part;
        }
        return std::nullopt;
    }

private:
    std::string_view m_text;
    std::size_t m_at = 0;
    bool m_pending_root = false;
    bool m_leading_dot = false;
};

} // namespace

std::string display_path(fs::path const& path)
{
    return unicode::to_valid_utf8(path.native());
}

// Example: "/home/u/config.toml" gives stem "/home/u/config" and extension "toml", so the result
// is "/home/u/config.toml.lumetra.bak".
fs::path backup_path(fs::path const& target)
{
    std::string const text = without_trailing_separators(target);
    auto const name_start = text.rfind('/') == std::string::npos ? 0 : text.rfind('/') + 1;
    // The search covers the whole path, so a dot in a folder name ("a.d/file") lies before
    // `name_start` and gives no extension: "a.d/file.cfg.lumetra.bak".
    auto const dot = text.rfind('.');
    // A dot that opens the name (a dot-file) does not start an extension.
    bool const has_extension = dot != std::string::npos && dot > name_start;
    if (!has_extension)
        return fs::path(text + ".cfg.lumetra.bak");
    std::string const extension = text.substr(dot + 1);
    std::string const stem = text.substr(0, dot);
    // An extension that is not UTF-8 is replaced by "cfg" after the stem, so those bytes are
    // missing from the backup's name.
    return fs::path(fmt::format("{}.{}.lumetra.bak", stem, unicode::is_valid_utf8(extension) ? extension : "cfg"));
}

// Examples: "a" gives the empty path; "/a" gives "/" because only separators precede the slash;
// "a//b" gives "a" because the inner separators are trimmed back.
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

std::string temporary_base_name(fs::path const& path)
{
    auto name = file_name(path);
    if (!name || !unicode::is_valid_utf8(*name))
        return "config";
    return std::move(*name);
}

// Paths match when they give the same components in step; if one runs out first, `nullopt` differs
// from a component and the answer is false. ".." is never resolved, so "a/../b" is not "b".
bool same_path(fs::path const& left, fs::path const& right)
{
    Components left_parts(left.native());
    Components right_parts(right.native());
    while (true) {
        auto const one = left_parts.next();
        auto const other = right_parts.next();
        if (one != other)
            return false;
        if (!one)
            return true;
    }
}

Result<fs::path> resolve_symlink_target(fs::path const& path, platform::FileSystem& fs)
{
    LUMETRA_TRY(found, find_symlink_target(path, fs));
    return std::move(found->path);
}

Result<FoundTarget> find_symlink_target(fs::path const& path, platform::FileSystem& fs)
{
    // Looks at the path itself, so a final link is seen as a link rather than followed.
    auto const own = fs.symlink_status(path);
    if (!own) {
        if (own.error().code == ENOENT)
            return FoundTarget { path, false }; // Written where it is named once it exists.
        return fail(fmt::format("{} 경로 정보 확인 실패: {}", display_path(path), own.error().text()));
    }
    // Any type other than a link is returned unchanged as existing, folders included; its type is
    // not checked here.
    if (own->type != platform::FileType::Symlink)
        return FoundTarget { path, true };
    // Follows the whole chain of links; a dangling link fails here rather than reading as missing.
    auto canonical = fs.canonical(path);
    if (!canonical)
        return fail(fmt::format("{} 심볼릭 링크 대상 확인 실패: {}", display_path(path), canonical.error().text()));
    auto const target = fs.status(*canonical);
    if (!target)
        return fail(fmt::format("{} 심볼릭 링크 대상 정보 확인 실패: {}", display_path(path), target.error().text()));
    // A link to a folder, pipe or device is refused, so reads and writes only ever go through a
    // link to a regular file.
    if (target->type != platform::FileType::Regular)
        return fail(fmt::format(
            "{} 심볼릭 링크 대상이 일반 파일이 아닙니다: {}", display_path(path), display_path(*canonical)));
    return FoundTarget { std::move(*canonical), true };
}

// Any successful look counts, whatever the type, so a dangling link gives true.
Result<bool> path_metadata(fs::path const& path, platform::FileSystem& fs)
{
    auto const status = fs.symlink_status(path);
    if (status)
        return true;
    if (status.error().code == ENOENT)
        return false;
    return fail(fmt::format("{} 경로 정보 확인 실패: {}", display_path(path), status.error().text()));
}

Result<std::string> read_utf8_file(fs::path const& path, platform::FileSystem& fs, std::size_t max_bytes)
{
    auto content = platform::read_file(fs, path, max_bytes);
    if (!content)
        return fail(fmt::format("{} 읽기 실패: {}", display_path(path), content.error().text()));
    if (!unicode::is_valid_utf8(*content))
        return fail(fmt::format("{} 읽기 실패: {}", display_path(path), NOT_UTF8));
    return std::move(*content);
}

Result<std::string> read_found_text_file(fs::path const& target, platform::FileSystem& fs, std::size_t max_bytes)
{
    auto content = platform::read_file(fs, target, max_bytes);
    if (!content) {
        // Gone between the look and the open (the link's target too, or its folder).
        int const code = content.error().code;
        // These three codes mean the file, its folder or the link's target went away after the
        // look. They give empty text, as a missing file does in `read_text_file`; `read_utf8_file`
        // fails on them instead.
        if (code == ENOENT || code == ENOTDIR || code == ELOOP)
            return std::string();
        return fail(fmt::format("{} 읽기 실패: {}", display_path(target), content.error().text()));
    }
    if (!unicode::is_valid_utf8(*content))
        return fail(fmt::format("{} 읽기 실패: {}", display_path(target), NOT_UTF8));
    return std::move(*content);
}

// A missing file and an empty file both give empty text; `read_existing_text_file` keeps the two
// apart.
Result<std::string> read_text_file(fs::path const& path, platform::FileSystem& fs, std::size_t max_bytes)
{
    LUMETRA_TRY(target, find_symlink_target(path, fs));
    if (!target->exists)
        return std::string();
    return read_found_text_file(target->path, fs, max_bytes);
}

Result<std::optional<std::string>> read_existing_text_file(
    fs::path const& path, platform::FileSystem& fs, std::size_t max_bytes)
{
    // A dangling link is found by the look and refused by it, as a link that cannot be followed.
    LUMETRA_TRY(target, find_symlink_target(path, fs));
    if (!target->exists)
        return std::optional<std::string>();
    LUMETRA_TRY(content, read_found_text_file(target->path, fs, max_bytes));
    return std::optional<std::string>(std::move(*content));
}

Result<void> restrict_permissions(fs::path const& path, platform::FileSystem& fs)
{
    // A chmod that changes nothing still stamps the file's change time: its inode is written out
    // again, and whatever watches the file sees it changed.
    if (auto const now = fs.status(path);
        now && now->type == platform::FileType::Regular && now->mode == PRIVATE_FILE_MODE)
        return {};
    auto changed = fs.change_permissions(path, PRIVATE_FILE_MODE);
    if (!changed)
        return fail(fmt::format("{} 권한 제한 실패: {}", display_path(path), changed.error().text()));
    return {};
}

} // namespace lumetra::config
