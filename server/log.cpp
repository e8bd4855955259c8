#include "log.h"

#include <cstdio>

namespace discfire {

void Log(const std::string& line)
{
    // One write per line, so that lines from several threads never interleave.
    const std::string text = "discfire-server: " + line + "\n";
    fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace discfire
