// One line per problem on standard error, for the service manager's journal. Never a
// client's address: problems are the server's, not who caused them.
#pragma once

#include <string>

namespace discfire {

void Log(const std::string& line);

}  // namespace discfire
