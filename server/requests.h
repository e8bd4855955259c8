// What the API takes from a client, checked before any of it reaches the store or a replay.
// Every problem is an ApiError carrying the status and message the client gets.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace discfire {

class Blocklist;

class ApiError : public std::runtime_error {
public:
    ApiError(int code, const std::string& message) : std::runtime_error(message), status(code) {}
    int status;
};

// A request body as a JSON object; nesting deeper than a record needs is refused before it
// can cost stack anywhere.
nlohmann::json ParseJsonObject(std::string_view body);

struct SessionRequest {
    bool daily = false;
};
SessionRequest ParseSessionRequest(std::string_view body);

struct GameRequest {
    std::string session;
    std::string record;  // the record object, as the replay reads it
    uint32_t recordStartTick = 0;
    std::string recordEvents;
    std::optional<std::string> nickname;  // NFKC
    std::optional<std::string> player;
};
GameRequest ParseGameRequest(std::string_view body, const Blocklist& blocklist);

// A stored game's nickname set or taken off, authorised by its delete token.
struct NicknameChange {
    std::string token;
    std::optional<std::string> nickname;  // NFKC; none: the game goes nameless
};
NicknameChange ParseNicknameChange(std::string_view body, const Blocklist& blocklist);

bool IsSessionId(std::string_view id);
bool IsPlayerId(std::string_view id);
// What the server hands out as a delete token, and anything else of the same form.
bool IsDeleteTokenForm(std::string_view token);
// A game's id in a path: decimal, positive, no sign or leading zeros.
std::optional<int64_t> ParseGameId(std::string_view text);
// The token of "Authorization: Bearer T".
std::optional<std::string> BearerToken(std::string_view authorization);
// The value of one parameter of a query string ("day=2024-05-01&x=1"), undecoded.
std::optional<std::string_view> QueryParameter(std::string_view query, std::string_view name);

}  // namespace discfire
