// Wall-clock times as the store keeps them (milliseconds since 1970, UTC) and as the API
// shows them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace discfire {

int64_t NowMs();
// "2024-05-01T12:34:56Z"
std::string Rfc3339(int64_t ms);
// The UTC day a time falls on, "2024-05-01".
std::string UtcDay(int64_t ms);
// A day as the API takes it: exactly YYYY-MM-DD, a real date from 2000 to 9999.
bool IsValidDay(std::string_view day);

}  // namespace discfire
