/*
 * Serves the ranking API. Handle turns any exception a route throws into an error response. Route
 * checks the path, the method and the client's rate limit before dispatching. Each handler parses
 * its request, runs store calls on the store thread pool through OffThread and answers in JSON. A
 * submitted game passes cheap checks on its session and record before the costly replay by the
 * verifier. Ranking bodies are cached per day for about a second, and storing, deleting or naming
 * a game clears that cache.
 */
#include "api.h"

#include <cmath>
#include <mutex>

#include <boost/beast/core/string.hpp>

#include "clock.h"
#include "crypto.h"
#include "log.h"
#include "nickname.h"
#include "replay/verify.h"
#include "requests.h"
#include "store.h"
#include "user/journal.h"
#include "verifier.h"

namespace discfire {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

constexpr int kTopSize = 100;
constexpr int64_t kRankingCacheMs = 1000;
// The days kept at most: a client may ask for any date.
constexpr size_t kRankingCacheDays = 64;
// Between issuing a session and reading its game, the client's clock and the network may
// add to the game; never a second's worth of play.
constexpr int64_t kGameSlackMs = 2000;

// The same problem from the store, at most once in ten seconds: while a database is down
// every request finds out.
void LogStoreProblem(const std::string& what)
{
    // These statics are shared by all request threads, hence the mutex. A different message is
    // logged at once and becomes the one that repeats are compared against.
    static std::mutex mutex;
    static std::string last;
    static int64_t lastAt = 0;
    const int64_t now = NowMs();
    std::lock_guard lock(mutex);
    if (what == last && now - lastAt < 10000)
        return;
    last = what;
    lastAt = now;
    Log(what);
}

// With lower 3 and count 7, floor(1000 * 3 / 7) / 10 gives 42.8. The rank is one more than the
// number of games rated higher, and a count of 0 gives a percentile of 0.
json StandingJson(const Standing& s)
{
    // "Better than P% of N games": the share of games rated strictly lower, rounded down.
    const double percentile = s.count ? std::floor(1000.0 * static_cast<double>(s.lower) /
                                                   static_cast<double>(s.count)) / 10.0
                                      : 0.0;
    return json{{"percentile", percentile}, {"rank", s.higher + 1}, {"of", s.count}};
}

bool IsJson(const Request& req)
{
    std::string_view type = Sv(req[http::field::content_type]);
    // Parameters after ';' and trailing spaces are cut, so "application/json; charset=utf-8"
    // passes, and the comparison below ignores case.
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ')
        type.remove_suffix(1);
    return boost::beast::iequals(boost::beast::string_view(type.data(), type.size()), "application/json");
}

void RequireJson(const Request& req)
{
    if (!IsJson(req))
        throw ApiError(415, "the body must be JSON, sent as Content-Type: application/json");
}

StringResponse MethodNotAllowed(const char* allow)
{
    auto res = ErrorResponse(http::status::method_not_allowed,
                             std::string("method not allowed here; use ") + allow);
    res.set(http::field::allow, allow);
    return res;
}

}  // namespace

Api::Api(Store& store, asio::thread_pool& storeThreads, Verifier& verifier, const Blocklist& blocklist,
         const ApiSettings& settings)
    : store_(store), storeThreads_(storeThreads), verifier_(verifier), blocklist_(blocklist), settings_(settings)
{
    // Reads are allowed ten times the write rate. A rate of 0 leaves both limiters null, which
    // Limited treats as unlimited.
    if (settings.writesPerMinute > 0) {
        writes_ = std::make_unique<RateLimiter>(settings.writesPerMinute);
        reads_ = std::make_unique<RateLimiter>(settings.writesPerMinute * 10);
    }
}

int Api::Limited(RateLimiter* limiter, const std::string& client)
{
    int retryAfter = 0;
    // The floor of 1 keeps a refusal nonzero, since 0 means go ahead.
    if (limiter && !limiter->Allow(client, retryAfter))
        return std::max(retryAfter, 1);
    return 0;
}

asio::awaitable<StringResponse> Api::Handle(const Request& req, const std::string& client)
{
    // An ApiError carries its own status, and a store outage becomes a 503 with throttled logging.
    // Anything else is logged and answered with a bare 500, its detail kept out of the response.
    try {
        co_return co_await Route(req, client);
    } catch (const ApiError& e) {
        co_return ErrorResponse(static_cast<http::status>(e.status), e.what());
    } catch (const StoreUnavailable& e) {
        LogStoreProblem(e.what());
        co_return ErrorResponse(http::status::service_unavailable,
                                "the ranking is unavailable for a moment; try again shortly");
    } catch (const std::exception& e) {
        Log(std::string("internal error: ") + e.what());
        co_return ErrorResponse(http::status::internal_server_error, "internal error");
    }
}

asio::awaitable<StringResponse> Api::Route(const Request& req, const std::string& client)
{
    const std::string_view target = Sv(req.target());
    const size_t q = target.find('?');
    const std::string_view path = target.substr(0, q);
    const std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
    const auto method = req.method();
    const bool read = method == http::verb::get || method == http::verb::head;

    constexpr std::string_view kGames = "/api/v1/games/";
    const char* allow = nullptr;
    bool allowed = false;
    if (path == "/api/v1/health" || path == "/api/v1/ranking") {
        allow = "GET, HEAD";
        allowed = read;
    } else if (path == "/api/v1/sessions" || path == "/api/v1/games") {
        allow = "POST";
        allowed = method == http::verb::post;
    } else if (path.size() > kGames.size() && path.substr(0, kGames.size()) == kGames) {
        allow = "DELETE, PATCH";
        allowed = method == http::verb::delete_ || method == http::verb::patch;
    } else {
        co_return ErrorResponse(http::status::not_found, "no such API; see /api/v1/ranking");
    }
    // Unknown paths and wrong methods return before the rate limit is consulted, so they spend no
    // token.
    if (!allowed)
        co_return MethodNotAllowed(allow);

    // GET and HEAD draw on the read limiter, and every other method on the write one.
    if (const int wait = Limited(read ? reads_.get() : writes_.get(), client)) {
        auto res = ErrorResponse(http::status::too_many_requests,
                                 "too many requests from your address; try again in a little while");
        res.set(http::field::retry_after, std::to_string(wait));
        co_return res;
    }

    if (path == "/api/v1/health")
        co_return co_await Health();
    if (path == "/api/v1/ranking")
        co_return co_await GetRanking(query);
    if (path == "/api/v1/sessions")
        co_return co_await CreateSession(req);
    if (path == "/api/v1/games")
        co_return co_await SubmitGame(req);
    // Only PATCH and DELETE on /api/v1/games/ID reach here, and the text after the prefix is
    // passed on as the ID.
    if (method == http::verb::patch)
        co_return co_await NameGame(req, path.substr(kGames.size()));
    co_return co_await DeleteGame(req, path.substr(kGames.size()));
}

asio::awaitable<StringResponse> Api::Health()
{
    try {
        // Only StoreUnavailable becomes the unhealthy answer here; any other failure of Ping
        // reaches Handle as a 500.
        co_await OffThread(storeThreads_, [this] {
            store_.Ping();
            return true;
        });
    } catch (const StoreUnavailable& e) {
        LogStoreProblem(e.what());
        co_return JsonResponse(http::status::service_unavailable,
                               json{{"ok", false}, {"error", "the ranking store is unreachable"}});
    }
    co_return JsonResponse(http::status::ok, json{{"ok", true}});
}

asio::awaitable<StringResponse> Api::CreateSession(const Request& req)
{
    RequireJson(req);
    const SessionRequest request = ParseSessionRequest(req.body());
    const int64_t ttl = settings_.sessionTtlMs;
    // request is captured by reference, which holds because it lives in this coroutine's frame
    // until OffThread resumes it.
    const Session s = co_await OffThread(storeThreads_, [this, &request, ttl] {
        return store_.IssueSession(request.daily, NowMs(), ttl);
    });
    co_return JsonResponse(http::status::created,
                           json{{"session", s.id},
                                {"startTick", s.startTick},
                                {"mode", s.daily ? "daily" : "free"},
                                {"day", s.day ? json(*s.day) : json(nullptr)},
                                {"issuedAt", Rfc3339(s.issuedAtMs)},
                                {"expiresAt", Rfc3339(s.expiresAtMs)}});
}

asio::awaitable<StringResponse> Api::SubmitGame(const Request& req)
{
    RequireJson(req);
    const GameRequest game = ParseGameRequest(req.body(), blocklist_);

    // What costs nothing comes before the replay.
    const SessionLookup found = co_await OffThread(storeThreads_, [this, &game] {
        return store_.LookUpSession(game.session, NowMs());
    });
    // Each lookup state has its own answer: used gives 409, expired gives 404, and any other state
    // that is not open gives a plain 404.
    if (found.state == SessionState::kUsed)
        throw ApiError(409, "this session's game was submitted already; start a new session");
    if (found.state == SessionState::kExpired)
        throw ApiError(404, "this session has expired; start a new session");
    if (found.state != SessionState::kOpen)
        throw ApiError(404, "no such session; start a new session");
    const Session& session = found.session;
    // A record made for another session's start tick is refused before anything is counted.
    if (game.recordStartTick != session.startTick)
        throw ApiError(422, "the record's start tick is not its session's");
    // Ticks come a millisecond apart at the least: a record that holds more of them than
    // milliseconds have passed since its session is refused unplayed, and no replay plays
    // further than that; a replay's cost is bounded by its session's age.
    uint64_t ticks = 0;
    std::string why;
    // This only counts the record's ticks, with kRecordMaxTicks as the limit, and any reason for
    // failure is passed on in a 400.
    if (!JournalCountTicks(game.recordEvents, kRecordMaxTicks, &ticks, &why))
        throw ApiError(400, "the record is malformed: " + why);
    // A session issued 60000 ms ago allows 62000 ticks, so a record with 62001 is refused here
    // without being played.
    const int64_t allowed = NowMs() - session.issuedAtMs + kGameSlackMs;
    if (static_cast<int64_t>(ticks) > allowed)
        throw ApiError(422, "the game lasts longer than the time since its session was issued");

    // allowed is clamped at 0 before it becomes the replay's unsigned budget, so a negative value
    // cannot wrap into a huge one.
    const Verdict verdict = co_await verifier_.Verify(game.record, static_cast<uint64_t>(std::max<int64_t>(allowed, 0)));
    if (verdict.kind == Verdict::kBusy)
        throw ApiError(503, "the server is replaying many games at the moment; try again shortly");
    if (verdict.kind == Verdict::kFailed) {
        LogStoreProblem("a record's replay failed: " + verdict.problem);
        throw ApiError(422, "the record could not be replayed: " + verdict.problem);
    }
    if (verdict.status == "malformed")
        throw ApiError(400, "the record is malformed: " + verdict.problem);
    // A replay stopped where the session's age ran out says so first.
    const int64_t age = NowMs() - session.issuedAtMs;
    // age is measured again after the replay's wait. gameMs is capped at INT64_MAX / 2 before the
    // signed cast, so a huge unsigned value cannot turn negative and slip under the bound.
    if (static_cast<int64_t>(std::min<uint64_t>(verdict.gameMs, INT64_MAX / 2)) > age + kGameSlackMs)
        throw ApiError(422, "the game lasts longer than the time since its session was issued");
    if (verdict.status != "finished")
        throw ApiError(422, "the record does not replay to a finished game: " + verdict.status +
                                (verdict.problem.empty() ? "" : ": " + verdict.problem));
    // This is checked again on the replayed game, because the earlier check compared only the tick
    // the request declared.
    if (verdict.startTick != session.startTick)
        throw ApiError(422, "the record's start tick is not its session's");
    if (verdict.rating < 0 || verdict.rating > kMaxRating)
        throw ApiError(422, "the record replays to a rating out of range");
    // The token itself goes only to the client. The store keeps its SHA-256, which DeleteGame and
    // NameGame compare against.
    const std::string token = RandomToken(32);
    NewGame g;
    g.session = game.session;
    g.rating = static_cast<int>(verdict.rating);
    g.startTick = verdict.startTick;
    g.gameMs = verdict.gameMs;
    g.nickname = game.nickname;
    g.player = game.player;
    g.record = game.record;
    g.tokenHash = Sha256(token);
    const StoredGame stored = co_await OffThread(storeThreads_, [this, &g] { return store_.StoreGame(g, NowMs()); });
    // The cache is cleared before the state is checked, so a refused store also drops the cached
    // boards.
    ForgetRankings();
    // The state checked here is the one the store reports from storing, which can differ from the
    // lookup made before the replay.
    if (stored.state == SessionState::kUsed)
        throw ApiError(409, "this session's game was submitted already; start a new session");
    if (stored.state != SessionState::kOpen)
        throw ApiError(404, "this session has expired; start a new session");

    json body = StandingJson(stored.all);
    body["game"] = stored.id;
    body["rating"] = g.rating;
    body["deleteToken"] = token;
    body["nickname"] = g.nickname ? json(*g.nickname) : json(nullptr);
    // A day standing is sent only when the store returned both the date and the standing on it.
    if (stored.day && stored.onDay) {
        json day = StandingJson(*stored.onDay);
        day["date"] = *stored.day;
        body["day"] = day;
    } else {
        body["day"] = nullptr;
    }
    co_return JsonResponse(http::status::created, body);
}

void Api::ForgetRankings()
{
    std::lock_guard lock(rankingMutex_);
    rankings_.clear();
}

asio::awaitable<StringResponse> Api::GetRanking(std::string_view query)
{
    std::optional<std::string> day;
    // With no day given, the all-time board is used, cached under the empty key.
    if (const auto value = QueryParameter(query, "day")) {
        if (!IsValidDay(*value))
            throw ApiError(400, "day: a date as YYYY-MM-DD");
        day = std::string(*value);
    }
    const std::string key = day.value_or("");
    {
        std::lock_guard lock(rankingMutex_);
        const auto it = rankings_.find(key);
        // An entry with an empty body is never served.
        if (it != rankings_.end() && !it->second.body.empty()) {
            // While one request reads the board afresh, the others are answered at once
            // with the copy of a second ago, rather than all waiting for the store.
            if (NowMs() - it->second.atMs < kRankingCacheMs || it->second.refreshing)
                co_return JsonTextResponse(http::status::ok, it->second.body);
            // This request takes on the refresh, and until it finishes other requests keep getting
            // the stale copy. With no entry at all, concurrent requests each read the store.
            it->second.refreshing = true;
        }
    }
    struct Refresh {
        Api* api;
        const std::string& key;
        bool done = false;
        // If the store read throws, done stays false and the flag is cleared, so a later request
        // can refresh again instead of the stale copy being served for good.
        ~Refresh()
        {
            if (done)
                return;
            std::lock_guard lock(api->rankingMutex_);
            // The entry may be gone, because ForgetRankings can clear the map in the meantime.
            if (const auto it = api->rankings_.find(key); it != api->rankings_.end())
                it->second.refreshing = false;
        }
    } refresh{this, key};
    const int64_t asked = NowMs();
    const Ranking r = co_await OffThread(storeThreads_, [this, &day] { return store_.GetRanking(day, kTopSize); });
    json histogram = json::array();
    for (const auto& [rating, n] : r.histogram)
        histogram.push_back({{"rating", rating}, {"count", n}});
    json top = json::array();
    for (const auto& e : r.top)
        top.push_back({{"game", e.game},
                       {"rating", e.rating},
                       {"nickname", e.nickname ? json(*e.nickname) : json(nullptr)},
                       {"at", Rfc3339(e.atMs)}});
    // Invalid UTF-8, as in a stored nickname, is replaced instead of making dump throw.
    std::string body = json{{"day", day ? json(*day) : json(nullptr)},
                            {"count", r.count},
                            {"histogram", histogram},
                            {"top", top}}
                           .dump(-1, ' ', false, json::error_handler_t::replace);
    {
        std::lock_guard lock(rankingMutex_);
        // Once 64 days are cached, the whole map is emptied before the new entry goes in.
        if (rankings_.size() >= kRankingCacheDays)
            rankings_.clear();
        // Timed from the question: a game stored while the store answered is not hidden long.
        rankings_[key] = CachedRanking{body, asked, false};
        refresh.done = true;
    }
    co_return JsonTextResponse(http::status::ok, std::move(body));
}

asio::awaitable<StringResponse> Api::DeleteGame(const Request& req, std::string_view idText)
{
    const auto id = ParseGameId(idText);
    if (!id)
        throw ApiError(404, "no such game");
    const std::string_view authorization = Sv(req[http::field::authorization]);
    // A missing header gets a 401 with a Bearer challenge. A header that holds no bearer token
    // gets the same 403 as a wrong token.
    if (authorization.empty()) {
        auto res = ErrorResponse(http::status::unauthorized, "send the game's delete token as Authorization: Bearer TOKEN");
        res.set(http::field::www_authenticate, "Bearer");
        co_return res;
    }
    const auto token = BearerToken(authorization);
    if (!token)
        throw ApiError(403, "that is not this game's delete token");
    const Digest hash = Sha256(*token);
    const TokenResult result = co_await OffThread(storeThreads_, [this, &id, &hash] {
        return store_.DeleteGame(*id, hash);
    });
    if (result == TokenResult::kNotFound)
        throw ApiError(404, "no such game");
    // This also runs for a forbidden token; only an unknown game leaves the cache alone.
    ForgetRankings();
    if (result == TokenResult::kForbidden)
        throw ApiError(403, "that is not this game's delete token");
    // 11 is HTTP/1.1 in Beast's version numbering, and a 204 carries no body.
    StringResponse res{http::status::no_content, 11};
    co_return res;
}

asio::awaitable<StringResponse> Api::NameGame(const Request& req, std::string_view idText)
{
    // The ID is parsed before the content type is checked, so an unknown ID gets a 404 whatever
    // the body.
    const auto id = ParseGameId(idText);
    if (!id)
        throw ApiError(404, "no such game");
    RequireJson(req);
    const NicknameChange change = ParseNicknameChange(req.body(), blocklist_);
    // Here the token travels in the JSON body, not in an Authorization header.
    const Digest hash = Sha256(change.token);
    const TokenResult result = co_await OffThread(storeThreads_, [this, &id, &hash, &change] {
        return store_.NameGame(*id, hash, change.nickname);
    });
    if (result == TokenResult::kNotFound)
        throw ApiError(404, "no such game");
    if (result == TokenResult::kForbidden)
        throw ApiError(403, "that is not this game's delete token");
    // Unlike in DeleteGame, the cache is cleared only after a successful rename.
    ForgetRankings();
    co_return JsonResponse(http::status::ok, json{{"game", *id},
                                                  {"nickname", change.nickname ? json(*change.nickname) : json(nullptr)}});
}

}  // namespace discfire
