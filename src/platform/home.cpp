/*
 * Finds the user's home folder: the HOME variable first, then the database entry for the real user
 * id. That entry is fetched with getpwuid_r into a buffer that doubles until the entry fits.
 */
#include "platform/home.hpp"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace lumetra::platform {

Result<std::filesystem::path> home_dir()
{
    if (char const* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return std::filesystem::path(home);

    long const suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may answer -1 when it has no suggestion, and 4096 bytes is then the first size
    // tried.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
    passwd entry {};
    passwd* found = nullptr;
    for (;;) {
        int const error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error != ERANGE)
            break;
        buffer.resize(buffer.size() * 2); // A long entry: try again with room for it.
    }
    // Any error other than ERANGE leaves found null and ends here.
    if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0')
        return fail("홈 디렉터리를 찾을 수 없습니다");
    return std::filesystem::path(found->pw_dir);
}

} // namespace lumetra::platform
