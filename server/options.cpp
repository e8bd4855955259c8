/*
 * Holds the usage text and turns the command line into Options, starting from the defaults in
 * Options. Every option except --help and --version takes the next argument as its value. A
 * repeated option overwrites the earlier value, except --trusted-proxy, whose values accumulate.
 * Any problem throws std::invalid_argument naming the option, and main turns that into exit code
 * 2.
 */
#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace discfire {

const char kUsage[] =
    "usage: discfire-server [options]\n"
    "  --listen ADDR:PORT         where to listen (default 127.0.0.1:8000; [::1]:8000 for IPv6;\n"
    "                             port 0: any free port, printed at start)\n"
    "  --db ADDRESS               sqlite:FILE (default sqlite:ranking.db) or postgresql://...\n"
    "  --site DIR                 the web build's site folder (default: the installed one, or\n"
    "                             build-web/site beside the build folder)\n"
    "  --blocklist FILE           words a nickname may not contain, one a line (default: the\n"
    "                             list the server carries)\n"
    "  --trusted-proxy ADDR       a reverse proxy whose X-Forwarded-For names the client, for\n"
    "                             the limits per address (repeatable)\n"
    "  --rate-limit N|off         requests that write (sessions, games, deletions) per minute\n"
    "                             and address, in bursts of as many (default 60); reads may make\n"
    "                             ten times as many; off for benchmarks\n"
    "  --threads N                network and database threads (default: one per core)\n"
    "  --max-connections N        open connections at most (default 10000)\n"
    "  --max-connections-per-address N  (default 64)\n"
    "  --session-ttl SECONDS      how long a session may wait for its game (default 10800)\n"
    "  --replay-seconds N         processor time a record's replay may take (default 20)\n"
    "  --help, --version\n";

namespace {

// strtoull alone would accept a leading sign, wrapping "-1" to the largest value, and would skip
// leading spaces, so those first characters are rejected here. Empty text, trailing characters
// such as "8000x", and overflow (errno set) are rejected too. The bounds are inclusive: "0" passes
// for --listen's 0 to 65535.
uint64_t Number(const std::string& option, const char* text, uint64_t min, uint64_t max)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = strtoull(text, &end, 10);
    if (!*text || *end || errno || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        throw std::invalid_argument(option + ": not a number: " + text);
    if (v < min || v > max)
        throw std::invalid_argument(option + ": must be from " + std::to_string(min) + " to " +
                                    std::to_string(max));
    return v;
}

// Accepts IPv4 or IPv6 text without brackets; --listen strips its brackets before calling this.
boost::asio::ip::address Address(const std::string& option, const std::string& text)
{
    boost::system::error_code ec;
    const auto a = boost::asio::ip::make_address(text, ec);
    if (ec)
        throw std::invalid_argument(option + ": not an IP address: " + text);
    return a;
}

}  // namespace

Options ParseOptions(int argc, char** argv)
{
    Options o;
    // --help and --version do not stop the loop, so an unknown option after them still throws.
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            o.help = true;
            continue;
        }
        if (option == "--version") {
            o.version = true;
            continue;
        }
        // An option must appear in this list to be given a value, and the last else below handles
        // whichever listed option has no branch of its own, which today is only --replay-seconds.
        static const char* const kValued[] = {
            "--listen", "--db", "--site", "--blocklist", "--trusted-proxy", "--rate-limit", "--threads",
            "--max-connections", "--max-connections-per-address", "--session-ttl", "--replay-seconds"};
        bool known = false;
        for (const char* k : kValued)
            known = known || option == k;
        if (!known)
            throw std::invalid_argument("unknown option: " + option);
        if (i + 1 >= argc)
            throw std::invalid_argument(option + ": needs a value");
        const char* value = argv[++i];
        if (option == "--listen") {
            const std::string v = value;
            // rfind takes the last colon, so "[::1]:8000" splits into "[::1]" and "8000". A colon
            // in first place, as in ":8000", is rejected.
            const size_t colon = v.rfind(':');
            if (colon == std::string::npos || colon == 0)
                throw std::invalid_argument("--listen: ADDR:PORT, as in 127.0.0.1:8000");
            std::string host = v.substr(0, colon);
            if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
                host = host.substr(1, host.size() - 2);
            o.listenAddress = Address("--listen", host);
            // Port 0 is allowed; main prints the port actually bound.
            o.listenPort = static_cast<uint16_t>(Number("--listen", v.c_str() + colon + 1, 0, 65535));
        } else if (option == "--db") {
            o.db = value;
        } else if (option == "--site") {
            o.site = value;
        } else if (option == "--blocklist") {
            o.blocklist = value;
        } else if (option == "--trusted-proxy") {
            o.trustedProxies.push_back(Address(option, value));
        } else if (option == "--rate-limit") {
            // "off" gives 0, which Options documents as no limit; any number must be from 1 to
            // 1000000.
            o.rateLimit = std::string(value) == "off" ? 0 : static_cast<double>(Number(option, value, 1, 1000000));
        } else if (option == "--threads") {
            o.threads = static_cast<unsigned>(Number(option, value, 1, 1024));
        } else if (option == "--max-connections") {
            o.maxConnections = Number(option, value, 1, 1000000);
        } else if (option == "--max-connections-per-address") {
            o.maxConnectionsPerAddress = Number(option, value, 1, 1000000);
        } else if (option == "--session-ttl") {
            // The upper bound is 366 days in seconds, 31622400.
            o.sessionTtlSeconds = static_cast<int64_t>(Number(option, value, 1, 366 * 86400));
        } else {
            o.replaySeconds = static_cast<unsigned>(Number(option, value, 1, 3600));
        }
    }
    return o;
}

}  // namespace discfire
