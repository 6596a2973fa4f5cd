#pragma once

#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace lumetra::platform {

// Internal details go to standard error, one line each, so that a user's report or a test can
// read them back line by line; the user is shown a text of their own instead.
void write_error_line_text(std::string_view line);

template <class... Args> void write_error_line(fmt::format_string<Args...> format, Args&&... args)
{
    write_error_line_text(fmt::format(format, std::forward<Args>(args)...));
}

} // namespace lumetra::platform
