/*
 * Converts between the system clock and the text forms the API uses. It covers milliseconds since
 * the Unix epoch, UTC timestamps and days formatted by strftime, and a strict check of YYYY-MM-DD
 * dates.
 */
#include "clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace discfire {

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {

std::string Format(int64_t ms, const char* format)
{
    // The division truncates, so milliseconds never appear in the printed time.
    const time_t seconds = static_cast<time_t>(ms / 1000);
    tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    strftime(text, sizeof text, format, &utc);
    return text;
}

}  // namespace

std::string Rfc3339(int64_t ms) { return Format(ms, "%Y-%m-%dT%H:%M:%SZ"); }

std::string UtcDay(int64_t ms) { return Format(ms, "%Y-%m-%d"); }

bool IsValidDay(std::string_view day)
{
    if (day.size() != 10 || day[4] != '-' || day[7] != '-')
        return false;
    int parts[3] = {0, 0, 0};
    const size_t starts[3] = {0, 5, 8};
    const size_t sizes[3] = {4, 2, 2};
    for (int i = 0; i < 3; ++i) {
        for (size_t k = 0; k < sizes[i]; ++k) {
            const char c = day[starts[i] + k];
            if (c < '0' || c > '9')
                return false;
            parts[i] = parts[i] * 10 + (c - '0');
        }
    }
    const std::chrono::year_month_day ymd{std::chrono::year{parts[0]},
                                          std::chrono::month{static_cast<unsigned>(parts[1])},
                                          std::chrono::day{static_cast<unsigned>(parts[2])}};
    // year_month_day::ok checks the month and day against the calendar, so 2024-02-29 passes and
    // 2023-02-29 fails. Four digits cap the year at 9999.
    return parts[0] >= 2000 && ymd.ok();
}

}  // namespace discfire
