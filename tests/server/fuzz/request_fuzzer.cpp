// libFuzzer over what a client sends the server before anything reaches the store or a
// replay: the HTTP parser with the server's limits, the API's bodies, paths and headers,
// and the site's paths. The first byte chooses where the rest goes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "clock.h"
#include "nickname.h"
#include "replay/verify.h"
#include "requests.h"
#include "site.h"

namespace http = boost::beast::http;
using namespace discfire;

namespace {

// Built once and shared by every run, so the blocklist's construction cost is paid only on the
// first input.
const Blocklist& Words()
{
    static const Blocklist words = Blocklist::Default();
    return words;
}

// A site with a file, a folder and a link out of it.
const Site& TheSite()
{
    // The site is made once per process and never freed; it holds an index.html, an empty folder
    // and a link named "out" pointing at /etc, so a lookup could follow a link out of the root.
    static const Site* site = [] {
        char folder[] = "/tmp/request-fuzzer-site-XXXXXX";
        if (!mkdtemp(folder))
            abort();
        const std::string root = folder;
        FILE* f = fopen((root + "/index.html").c_str(), "w");
        fputs("<p>", f);
        fclose(f);
        if (mkdir((root + "/sub").c_str(), 0755) != 0 || symlink("/etc", (root + "/out").c_str()) != 0)
            abort();
        return new Site(root);
    }();
    return *site;
}

void CheckGame(std::string_view body)
{
    try {
        const GameRequest g = ParseGameRequest(body, Words());
        // Whatever the parser accepts must still meet the API's rules: a session id, a record
        // within the byte limit that starts as an object, and a nickname and player id that pass
        // their own checks.
        if (!IsSessionId(g.session) || g.record.size() > kRecordMaxBytes || g.record.front() != '{')
            abort();
        if (g.nickname && CheckNickname(*g.nickname, Words()).verdict != NicknameCheck::kOk)
            abort();  // what was kept must pass again as it is
        if (g.player && !IsPlayerId(*g.player))
            abort();
    } catch (const ApiError& e) {
        // A refusal must be the client's fault; any status outside 400 to 499 aborts so the fuzzer
        // reports it.
        if (e.status < 400 || e.status > 499)
            abort();
    }
}

void CheckNicknameChange(std::string_view body)
{
    try {
        const NicknameChange c = ParseNicknameChange(body, Words());
        if (!IsDeleteTokenForm(c.token))
            abort();
        if (c.nickname && CheckNickname(*c.nickname, Words()).verdict != NicknameCheck::kOk)
            abort();
    } catch (const ApiError& e) {
        if (e.status < 400 || e.status > 499)
            abort();
    }
}

void CheckSession(std::string_view body)
{
    try {
        ParseSessionRequest(body);
    } catch (const ApiError& e) {
        // Session bodies may only be refused with exactly 400.
        if (e.status != 400)
            abort();
    }
}

void CheckPath(std::string_view target)
{
    const SiteFile f = TheSite().Find(target);
    const std::string& root = TheSite().root();
    // Comparing against root plus "/" keeps a sibling from matching: with root "/tmp/x", the path
    // "/tmp/xy/a" fails.
    if (f.kind == SiteFile::kFile && f.path.compare(0, root.size() + 1, root + "/") != 0)
        abort();
    std::string decoded;
    // A target that decodes to text holding a NUL byte must not decode successfully.
    if (PercentDecode(target, decoded) && decoded.find('\0') != std::string::npos)
        abort();
    // These two calls are made only to run them on hostile input; their results are not checked.
    ContentType(target);
    EtagMatches(target, "\"1-2\"");
}

void CheckFields(std::string_view text)
{
    if (const auto day = QueryParameter(text, "day"))
        IsValidDay(*day);
    if (const auto id = ParseGameId(text); id && *id <= 0)
        abort();
    if (const auto token = BearerToken(text); token && token->empty())
        abort();
}

void CheckRequest(std::string_view bytes)
{
    http::request_parser<http::string_body> parser;
    // The parser gets an 8 KiB header limit and a 256 KiB body limit; eager parsing reads the body
    // in the same put as the header.
    parser.header_limit(8 * 1024);
    parser.body_limit(256 * 1024);
    parser.eager(true);
    boost::beast::error_code ec;
    // Feeding stops on an error, when nothing was consumed, or once the message is complete.
    while (!bytes.empty() && !parser.is_done()) {
        const size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
        if (ec || used == 0)
            break;
        bytes.remove_prefix(used);
    }
    if (ec == http::error::need_more)
        parser.put_eof(ec);
    if (!parser.is_header_done())
        return;
    const auto& req = parser.get();
    const auto target = req.target();
    CheckPath(std::string_view(target.data(), target.size()));
    const auto auth = req[http::field::authorization];
    CheckFields(std::string_view(auth.data(), auth.size()));
    if (parser.is_done()) {
        const std::string& body = req.body();
        if (body.size() > 256 * 1024)
            abort();
        // Nothing says which endpoint the body was meant for, so it is tried with each parser in
        // turn.
        CheckGame(body);
        CheckNicknameChange(body);
        CheckSession(body);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The first byte picks the target: a first byte of 7 gives 1, which sends the rest to the game
    // and nickname-change parsers.
    switch (data[0] % 6) {
    case 0: CheckRequest(rest); break;
    case 1:
        CheckGame(rest);
        CheckNicknameChange(rest);
        break;
    case 2: CheckSession(rest); break;
    case 3: CheckNickname(rest, Words()); break;
    case 4: CheckPath(rest); break;
    case 5: CheckFields(rest); break;
    }
    return 0;
}
