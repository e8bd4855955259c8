/*
 * Turns raw request bodies, ids, headers and query strings into checked values, and refuses
 * anything malformed by throwing ApiError with the status and message the client gets. Every body
 * parser first goes through ParseJsonObject, which caps nesting while parsing and demands an
 * object. The parsers then read members through Member, which treats an absent member and a JSON
 * null alike. Ids and tokens are checked by UrlSafe against a length range and an alphabet of
 * letters, digits, '-' and '_'. Nicknames from a game upload and from a nickname change both pass
 * through CheckedNickname, so both map verdicts to statuses the same way.
 */
#include "requests.h"

#include <limits>

#include "nickname.h"
#include "replay/verify.h"

namespace discfire {

namespace {

using nlohmann::json;

// A record is flat; requests nest it one level down.
constexpr int kMaxDepth = 8;

// Length is checked first, so an empty text passes only when min is 0. Every character must then
// be an ASCII letter, digit, '-' or '_', so no slash, '%', space or non-ASCII byte gets through.
bool UrlSafe(std::string_view text, size_t min, size_t max)
{
    if (text.size() < min || text.size() > max)
        return false;
    for (const char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_'))
            return false;
    return true;
}

// Returns a pointer into object, valid while object lives, or nullptr when the member is absent or
// null. Callers cannot tell those two cases apart, which is why ParseNicknameChange checks
// contains() on its own.
const json* Member(const json& object, const char* name)
{
    const auto it = object.find(name);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// A nickname as the client sent it, checked and normalised.
std::string CheckedNickname(const json& nickname, const Blocklist& blocklist)
{
    // A blocked name is answered 422, every other failing verdict 400. On success the caller gets
    // check.nickname, not the text it sent, so only the checked form is kept.
    if (!nickname.is_string())
        throw ApiError(400, "nickname: must be a string");
    const NicknameCheck check = CheckNickname(nickname.get_ref<const std::string&>(), blocklist);
    if (check.verdict != NicknameCheck::kOk)
        throw ApiError(check.verdict == NicknameCheck::kBlocked ? 422 : 400, check.problem);
    return check.nickname;
}

}  // namespace

json ParseJsonObject(std::string_view body)
{
    json value;
    // ApiError thrown by the depth callback is not a json::exception, so it escapes the catch
    // below with its own message intact.
    try {
        // The callback runs for each parse event with the current depth, and throwing from it
        // stops the parse before anything deeper than kMaxDepth is built.
        value = json::parse(body, [](int depth, json::parse_event_t, json&) {
            if (depth > kMaxDepth)
                throw ApiError(400, "the JSON is nested too deeply");
            return true;
        });
    } catch (const json::exception& e) {
        // nlohmann's messages name the byte and what it expected; not the body itself.
        throw ApiError(400, std::string("the body is not valid JSON: ") + e.what());
    }
    // A valid scalar or array such as 42 or [] is refused here, so every caller can look up
    // members without checking the type first.
    if (!value.is_object())
        throw ApiError(400, "the body must be a JSON object");
    return value;
}

SessionRequest ParseSessionRequest(std::string_view body)
{
    const json request = ParseJsonObject(body);
    // A missing, null or non-string mode gets the "required" message, and any other string gets
    // the "must be" one. Only the choice of daily is kept, as a bool.
    const json* mode = Member(request, "mode");
    if (!mode || !mode->is_string())
        throw ApiError(400, "mode: \"free\" or \"daily\" is required");
    const auto& name = mode->get_ref<const std::string&>();
    if (name != "free" && name != "daily")
        throw ApiError(400, "mode: must be \"free\" or \"daily\"");
    return SessionRequest{name == "daily"};
}

GameRequest ParseGameRequest(std::string_view body, const Blocklist& blocklist)
{
    const json request = ParseJsonObject(body);
    GameRequest game;

    const json* session = Member(request, "session");
    if (!session || !session->is_string())
        throw ApiError(400, "session: a session id (a string) is required");
    // The id is checked through the borrowed reference, so it is copied into game.session only
    // once it is known to be valid.
    if (!IsSessionId(session->get_ref<const std::string&>()))
        throw ApiError(400, "session: not a session id");
    game.session = session->get<std::string>();

    const json* record = Member(request, "record");
    if (!record || !record->is_object())
        throw ApiError(400, "record: the game's record (a JSON object) is required");
    const json* version = Member(*record, "v");
    if (!version || !version->is_number_integer())
        throw ApiError(400, "record: v, the record's version, is required");
    // is_number_unsigned holds only for integers the parser read as non-negative, so -1 and 1.5
    // fail here. The upper bound keeps get<uint32_t> from wrapping: 4294967296 is refused rather
    // than read as 0.
    const json* tick = Member(*record, "startTick");
    if (!tick || !tick->is_number_unsigned() ||
        tick->get<uint64_t>() > std::numeric_limits<uint32_t>::max())
        throw ApiError(400, "record: startTick must be a whole number from 0 to 4294967295");
    game.recordStartTick = tick->get<uint32_t>();
    const json* events = Member(*record, "events");
    if (!events || !events->is_string())
        throw ApiError(400, "record: events, the game's events (a string), is required");
    game.recordEvents = events->get<std::string>();
    // The stored record is the re-serialised object, not the client's bytes: it keeps every member
    // sent, in the key order nlohmann::json keeps, with no whitespace. The 413 limit applies to
    // this dump.
    game.record = record->dump();
    if (game.record.size() > kRecordMaxBytes)
        throw ApiError(413, "record: larger than a game can make");

    // A null nickname counts as absent, so game.nickname stays empty.
    if (const json* nickname = Member(request, "nickname"))
        game.nickname = CheckedNickname(*nickname, blocklist);

    // player is optional, but when present it must be a string of 1 to 64 URL-safe characters.
    if (const json* player = Member(request, "player")) {
        if (!player->is_string() || !IsPlayerId(player->get_ref<const std::string&>()))
            throw ApiError(400, "player: 1 to 64 letters, digits, '-' or '_'");
        game.player = player->get<std::string>();
    }
    return game;
}

NicknameChange ParseNicknameChange(std::string_view body, const Blocklist& blocklist)
{
    const json request = ParseJsonObject(body);
    NicknameChange change;
    // The token is checked before the nickname, so a request that gets both wrong is answered
    // about the token. Only the token's form is checked here, not whether it belongs to any game.
    const json* token = Member(request, "token");
    if (!token || !token->is_string())
        throw ApiError(400, "token: the game's delete token (a string) is required");
    // As DELETE answers a token of the wrong form: it is not this game's.
    if (!IsDeleteTokenForm(token->get_ref<const std::string&>()))
        throw ApiError(403, "that is not this game's delete token");
    change.token = token->get<std::string>();
    // Named outright, null included, so that a request missing it clears nothing.
    if (!request.contains("nickname"))
        throw ApiError(400, "nickname: a name (a string), or null for none, is required");
    // When nickname is present as null, Member gives nullptr and change.nickname stays empty,
    // which asks for the name to be cleared.
    if (const json* nickname = Member(request, "nickname"))
        change.nickname = CheckedNickname(*nickname, blocklist);
    return change;
}

// Session ids take 16 to 64 URL-safe characters, player ids 1 to 64, and delete tokens 1 to 128.
bool IsSessionId(std::string_view id) { return UrlSafe(id, 16, 64); }

bool IsPlayerId(std::string_view id) { return UrlSafe(id, 1, 64); }

bool IsDeleteTokenForm(std::string_view token) { return UrlSafe(token, 1, 128); }

// At most 18 digits keeps the value below 10^18, under the int64_t maximum of about 9.2e18, so the
// loop cannot overflow. A leading '0' rules out both "0" and "007", so every id returned is
// positive. For example, "205" builds 2, then 20, then 205, while "-5" and "1e3" give nullopt.
std::optional<int64_t> ParseGameId(std::string_view text)
{
    if (text.empty() || text.size() > 18 || text[0] == '0')
        return std::nullopt;
    int64_t id = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        id = id * 10 + (c - '0');
    }
    return id;
}

// OR-ing a byte with 0x20 lowers ASCII capitals, so "Bearer ", "BEARER " and "bearer " all match,
// and the size check needs at least one byte after the scheme. Spaces around the token are trimmed
// before the form check: "Bearer  abc " yields "abc", while "Bearer a.b" yields nullopt.
std::optional<std::string> BearerToken(std::string_view authorization)
{
    constexpr std::string_view kScheme = "bearer ";
    if (authorization.size() <= kScheme.size())
        return std::nullopt;
    for (size_t i = 0; i < kScheme.size(); ++i)
        if ((authorization[i] | 0x20) != kScheme[i])
            return std::nullopt;
    std::string_view token = authorization.substr(kScheme.size());
    while (!token.empty() && token.front() == ' ')
        token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ')
        token.remove_suffix(1);
    if (!IsDeleteTokenForm(token))
        return std::nullopt;
    return std::string(token);
}

// Walks the '&'-separated pairs left to right and returns the first whose name matches exactly,
// without decoding. A pair with no '=' gives an empty value: in "day=3&x&day=4", day is "3" and x
// is empty. The result views the caller's query text, so it lives only as long as that text.
std::optional<std::string_view> QueryParameter(std::string_view query, std::string_view name)
{
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const size_t eq = pair.find('=');
        if (pair.substr(0, eq) == name)
            return eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    }
    return std::nullopt;
}

}  // namespace discfire
