#include "platform/error_line.hpp"

#include <cstdio>
#include <string>

namespace lumetra::platform {

void write_error_line_text(std::string_view line)
{
    // One write per line, so lines from several threads never interleave; a failed write to
    // standard error has nowhere else to go.
    std::string text(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace lumetra::platform
