// The HTTP types the server answers with, and what every answer carries.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <nlohmann/json.hpp>

namespace discfire {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using StringResponse = http::response<http::string_body>;

extern const char kContentPolicy[];

// The site's isolation and content policy, on every answer, files and API alike.
template <typename Response>
void AddSecurityHeaders(Response& res)
{
    res.set("Cross-Origin-Opener-Policy", "same-origin");
    res.set("Cross-Origin-Embedder-Policy", "require-corp");
    res.set("Cross-Origin-Resource-Policy", "same-origin");
    res.set("Content-Security-Policy", kContentPolicy);
    res.set("X-Content-Type-Options", "nosniff");
}

// Beast's views are Boost's.
inline std::string_view Sv(boost::beast::string_view s) { return {s.data(), s.size()}; }

StringResponse JsonResponse(http::status status, const nlohmann::json& body);
// The same for a body already written as JSON.
StringResponse JsonTextResponse(http::status status, std::string body);
StringResponse ErrorResponse(http::status status, std::string_view message);

// Runs blocking work (the store) on the pool and resumes the coroutine on its own
// executor with the result, or the exception the work threw.
template <typename F>
auto OffThread(boost::asio::thread_pool& pool, F work) -> boost::asio::awaitable<decltype(work())>
{
    namespace asio = boost::asio;
    using R = decltype(work());
    auto ex = co_await asio::this_coro::executor;
    std::optional<R> result = co_await asio::async_initiate<decltype(asio::use_awaitable),
                                                            void(std::exception_ptr, std::optional<R>)>(
        [&pool, ex, work = std::move(work)](auto handler) mutable {
            asio::post(pool, [ex, work = std::move(work), handler = std::move(handler)]() mutable {
                std::exception_ptr error;
                std::optional<R> value;
                try {
                    value.emplace(work());
                } catch (...) {
                    error = std::current_exception();
                }
                asio::post(ex, [handler = std::move(handler), error, value = std::move(value)]() mutable {
                    std::move(handler)(error, std::move(value));
                });
            });
        },
        asio::use_awaitable);
    co_return std::move(*result);
}

}  // namespace discfire
