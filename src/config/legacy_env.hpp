#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/setup_result.hpp"
#include "platform/fs.hpp"
#include "result.hpp"

// Removes the `export` lines that earlier versions put into the managed block of `~/.zshrc`. The file
// is replaced only through a backup, synced temporary files and renames, and it is compared with what
// was read before every step, so an edit that the user makes meanwhile ends the cleanup instead of
// being overwritten.
namespace lumetra::config {

inline constexpr std::string_view LEGACY_BLOCK_BEGIN = "# >>> lumetra-tool managed block >>>";
inline constexpr std::string_view LEGACY_BLOCK_END = "# <<< lumetra-tool managed block <<<";

// What was read, kept until the file is replaced.
struct ReadSnapshot {
    std::filesystem::path path; // `.zshrc` in the home folder, as formed.
    bool identity_known = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string content;
    std::optional<std::filesystem::path> canonical; // Absent when there was no file.
};

// A temporary file that is written and synced but not yet in place. Dropping one that was not
// committed removes its temporary file.
class TempFile {
public:
    // `lock` holds the temporary file until it is renamed or removed, so no cleaner takes it for a
    // dead writer's.
    TempFile(platform::FileSystem& fs, std::filesystem::path temporary, std::filesystem::path target, std::string label,
        platform::FileLock lock);
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&&) = delete;
    TempFile(TempFile const&) = delete;
    TempFile& operator=(TempFile const&) = delete;
    ~TempFile();

    [[nodiscard]] std::filesystem::path const& temporary_path() const { return m_temporary; }
    [[nodiscard]] std::filesystem::path const& target() const { return m_target; }
    [[nodiscard]] std::string const& label() const { return m_label; }
    [[nodiscard]] platform::FileSystem& file_system() const { return *m_fs; }

    // Removes the temporary file now (a failed removal is ignored).
    void discard();
    void mark_committed() { m_committed = true; }

private:
    platform::FileSystem* m_fs;
    std::filesystem::path m_temporary;
    std::filesystem::path m_target;
    std::string m_label;
    platform::FileLock m_lock;
    bool m_committed = false;
};

// The moments just before each conflict check of a replacement; tests use them to change the file
// the way another program would.
enum class CleanupStage { BeforeTemporaryFiles, BeforeBackupRename, BeforeFileRename };
using CleanupHook = std::function<void(CleanupStage)>;

// ".lumetra-tool-{pid}-{nanoseconds}-{attempt}.tmp" beside the target, 0600, written whole and synced.
[[nodiscard]] Result<TempFile> write_temp_file(std::filesystem::path const& target, std::string_view bytes,
    std::string label, platform::FileSystem& fs = platform::file_system());

// Renames the temporary file onto its target; on failure the temporary file is removed.
[[nodiscard]] Result<void> commit_temp_file(TempFile temp);

// Fails with the conflict text unless `.zshrc` still resolves to the same path, device, inode and content.
[[nodiscard]] Result<void> check_file_unchanged(
    ReadSnapshot const& snapshot, platform::FileSystem& fs = platform::file_system());

// The conflict text; the platform error behind it is not shown.
[[nodiscard]] std::string conflict_error(platform::SystemError const& error);

// Takes the `export` lines of `names` out of the managed blocks of `~/.zshrc`; a block that keeps no
// other variable goes whole.
[[nodiscard]] Result<LegacyEnvResult> clean_legacy_env_block(std::vector<std::string> const& names,
    CleanupHook const& hook = {}, platform::FileSystem& fs = platform::file_system());

// Turns the outcome into notes (and a standard-error line on failure); the result is present only
// when the cleanup completed.
std::optional<LegacyEnvResult> report_legacy_cleanup(
    Result<LegacyEnvResult> const& outcome, Notes& notes, store::Language language);

// The cleanup as the tool writers run it; never fails itself.
std::optional<LegacyEnvResult> clean_legacy_env(
    std::vector<std::string> const& names, Notes& notes, store::Language language);

} // namespace lumetra::config
