/*
 * Accepts TCP connections, deals each to the next io_context in turn, and runs one coroutine per
 * connection that reads requests in a loop under header, body and write deadlines. Accept admits a
 * socket only if connections_ has room for its address, and Serve gives that slot back when it
 * ends. Targets under /api go to api_, keyed by ClientKey. Other GET and HEAD requests go to
 * ServeFile, and any other method gets 405. Oversized or malformed requests are answered through
 * refuse, which ends the connection after draining what the client still sends.
 */
#include "server.h"

#include <sys/stat.h>

#include <chrono>
#include <ctime>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "log.h"

namespace discfire {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// A request's line and headers: a browser's take a kilobyte or two.
constexpr uint32_t kHeaderLimit = 8 * 1024;
// Checked after the headers are parsed, since the parser itself limits only their total size.
constexpr size_t kMaxFields = 100;
// The largest request the API takes (a long game's record), with room.
constexpr uint64_t kBodyLimit = 256 * 1024;
// Room for a request's headers and what a client pipelines behind them.
constexpr size_t kBufferLimit = 64 * 1024;
// From the end of one answer (or the connection) to the end of the next request's headers,
// then to the end of its body; then to write an answer, plus time for a file's size at a
// slow phone's pace.
constexpr auto kHeaderTimeout = 10s;
constexpr auto kBodyTimeout = 30s;
constexpr auto kWriteTimeout = 30s;
// A file's write deadline grows by one second per 16 KiB sent, so a 1 MiB file gets 30 + 64 = 94
// seconds.
constexpr uint64_t kSlowBytesPerSecond = 16 * 1024;
// After refusing a request, what the client still sends is read and dropped for a while, so
// that it reads the refusal rather than a reset connection.
constexpr auto kLingerTimeout = 5s;

// Formats the current time in UTC for the Date header, using gmtime_r so threads do not share a
// static tm. The result is 29 characters, so 40 bytes are enough.
std::string HttpNow()
{
    const time_t now = time(nullptr);
    tm utc{};
    gmtime_r(&now, &utc);
    char text[40];
    strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return text;
}

// Every response goes through this just before it is sent. With api set, answers are no-store.
// Without it they are no-cache: a browser may keep them but must revalidate, which the ETag makes
// cheap.
template <typename Response>
void Finish(Response& res, bool api)
{
    AddSecurityHeaders(res);
    res.set(http::field::cache_control, api ? "no-store" : "no-cache");
    res.set(http::field::date, HttpNow());
}

// The client's address for the limits: the peer's, or where the peer is a trusted proxy,
// the address it appended last to X-Forwarded-For.
std::string ClientKey(const Request& req, const asio::ip::address& peer, bool trusted)
{
    if (trusted) {
        std::string_view forwarded;
        const auto [first, last] = req.equal_range("X-Forwarded-For");
        for (auto it = first; it != last; ++it)
            forwarded = Sv(it->value());
        const size_t comma = forwarded.rfind(',');
        std::string_view client = comma == std::string_view::npos ? forwarded : forwarded.substr(comma + 1);
        while (!client.empty() && (client.front() == ' ' || client.front() == '\t'))
            client.remove_prefix(1);
        while (!client.empty() && (client.back() == ' ' || client.back() == '\t'))
            client.remove_suffix(1);
        boost::system::error_code ec;
        const auto address = asio::ip::make_address(std::string(client), ec);
        if (!ec)
            return AddressKey(address);
    }
    return AddressKey(peer);
}

// One deadline covers the whole response. Any error, the timeout included, comes back as false,
// which Serve takes as the end of the connection.
template <typename Response>
asio::awaitable<bool> Send(beast::tcp_stream& stream, Response& res, std::chrono::seconds timeout)
{
    boost::system::error_code ec;
    stream.expires_after(timeout);
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
}

}  // namespace

StringResponse JsonResponse(http::status status, const nlohmann::json& body)
{
    // error_handler_t::replace turns invalid UTF-8 in any string into U+FFFD instead of throwing,
    // so a message that quotes client text cannot make the dump fail.
    return JsonTextResponse(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

StringResponse JsonTextResponse(http::status status, std::string body)
{
    // 11 means HTTP/1.1. Callers answering a request set its version afterwards.
    StringResponse res{status, 11};
    res.set(http::field::content_type, "application/json");
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
}

StringResponse ErrorResponse(http::status status, std::string_view message)
{
    return JsonResponse(status, nlohmann::json{{"error", message}});
}

Server::Server(std::vector<asio::io_context*> contexts, tcp::acceptor& acceptor, const Site& site, Api& api,
               const ServerSettings& settings)
    : contexts_(std::move(contexts)), acceptor_(acceptor), site_(site), api_(api), settings_(settings),
      connections_(settings.maxConnections, settings.maxConnectionsPerAddress)
{
}

// Accept runs detached on the acceptor's executor. It ends only when the acceptor is closed or an
// accept is cancelled.
void Server::Start() { asio::co_spawn(acceptor_.get_executor(), Accept(), asio::detached); }

asio::awaitable<void> Server::Accept()
{
    asio::steady_timer pause(acceptor_.get_executor());
    for (;;) {
        boost::system::error_code ec;
        // Round robin: each accepted socket is bound to the next context, so with three contexts
        // connections go to 0, 1, 2, 0 and so on. Only Accept touches next_.
        asio::io_context& context = *contexts_[next_++ % contexts_.size()];
        tcp::socket socket = co_await acceptor_.async_accept(context, asio::redirect_error(asio::use_awaitable, ec));
        // Cancellation or a closed acceptor means shutdown, so the loop returns instead of
        // retrying.
        if (ec == asio::error::operation_aborted || !acceptor_.is_open())
            co_return;
        if (ec) {
            // Out of descriptors, most likely: let connections close before trying again.
            static int64_t lastLog = 0;
            const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::steady_clock::now().time_since_epoch()).count();
            if (now - lastLog >= 10) {
                lastLog = now;
                Log("cannot accept a connection: " + ec.message());
            }
            pause.expires_after(100ms);
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        // A peer that has already gone cannot be keyed, so the socket is dropped before it is
        // counted.
        const auto peer = socket.remote_endpoint(ec);
        if (ec)
            continue;
        const asio::ip::address address = peer.address();
        // A peer is trusted when it equals any configured proxy address.
        bool trusted = false;
        for (const auto& proxy : settings_.trustedProxies)
            trusted = trusted || proxy == address;
        std::string key = AddressKey(address);
        // A refused socket is closed before any byte is read. No Serve runs for it, so no Close
        // does either. Open here and Close in Serve's Held get the same key and trusted flag.
        if (!connections_.Open(key, trusted)) {
            socket.close(ec);
            continue;
        }
        socket.set_option(tcp::no_delay(true), ec);
        auto ex = socket.get_executor();
        // Serve runs on the socket's own executor, the context chosen above. The completion
        // handler only logs an exception, since Held releases the slot either way.
        asio::co_spawn(ex, Serve(std::move(socket), std::move(key), trusted), [](std::exception_ptr e) {
            // A connection's failure ends that connection, never the server.
            if (e) {
                try {
                    std::rethrow_exception(e);
                } catch (const std::exception& what) {
                    Log(std::string("a connection failed: ") + what.what());
                }
            }
        });
    }
}

asio::awaitable<void> Server::Serve(tcp::socket socket, std::string key, bool trusted)
{
    // Its destructor gives the slot back on every way out of Serve, exceptions included. key
    // refers to Serve's parameter, which outlives this local.
    struct Held {
        ConnectionLimits& limits;
        const std::string& key;
        bool trusted;
        ~Held() { limits.Close(key, trusted); }
    } held{connections_, key, trusted};

    boost::system::error_code ec;
    // The peer is read before the socket moves into the stream. Its error is ignored, because the
    // address matters only to ClientKey.
    const auto peer = socket.remote_endpoint(ec).address();
    beast::tcp_stream stream(std::move(socket));
    // The limit caps what the buffer may hold, headers plus any pipelined bytes. Going past it
    // shows up as buffer_overflow, which is refused together with header_limit below.
    beast::flat_buffer buffer(kBufferLimit);

    // A refusal the client can read, then the connection closed.
    auto refuse = [&](http::status status, std::string_view message) -> asio::awaitable<void> {
        // The response is built as an API answer and marked to close, so the client knows no
        // further request will be read.
        auto res = ErrorResponse(status, message);
        res.keep_alive(false);
        Finish(res, true);
        boost::system::error_code wec;
        stream.expires_after(kWriteTimeout);
        co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, wec));
        if (wec)
            co_return;
        // Only the send side is shut, so the client sees the answer end while its remaining bytes
        // are still read. The drain loop stops on any error, the linger deadline included.
        stream.socket().shutdown(tcp::socket::shutdown_send, wec);
        stream.expires_after(kLingerTimeout);
        char sink[16384];
        for (;;) {
            co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, wec));
            if (wec)
                break;
        }
    };

    for (;;) {
        // A new parser is made for each request, since a Beast parser handles one message, while
        // buffer carries pipelined bytes from one request to the next.
        http::request_parser<http::string_body> parser;
        parser.header_limit(kHeaderLimit);
        parser.body_limit(kBodyLimit);

        // The header deadline starts after the previous answer (or at connect), so an idle
        // keep-alive connection also ends after 10 seconds.
        stream.expires_after(kHeaderTimeout);
        co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
            co_await refuse(http::status::request_header_fields_too_large, "the request's headers are too large");
            co_return;
        }
        // body_limit can already come up while reading headers, when the declared Content-Length
        // is above kBodyLimit.
        if (ec == http::error::body_limit) {
            co_await refuse(http::status::payload_too_large, "the request's body is too large");
            co_return;
        }
        // A client that went quiet or away, or an error before any byte of a new request arrived,
        // ends the connection silently, because there is no request to answer.
        if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::eof ||
            ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
            (ec && buffer.size() == 0 && !parser.got_some()))
            co_return;
        if (ec) {
            co_await refuse(http::status::bad_request, "malformed HTTP request");
            co_return;
        }
        const auto& header = parser.get();
        // std::distance counts every field, duplicates included, so 101 repeated Cookie lines are
        // refused just as 101 distinct headers are.
        if (static_cast<size_t>(std::distance(header.begin(), header.end())) > kMaxFields) {
            co_await refuse(http::status::request_header_fields_too_large, "the request has too many headers");
            co_return;
        }
        // A body is still due. A client that sent Expect: 100-continue waits for the interim
        // answer before sending it.
        if (!parser.is_done()) {
            if (beast::iequals(header[http::field::expect], "100-continue")) {
                http::response<http::empty_body> go{http::status::continue_, 11};
                stream.expires_after(kWriteTimeout);
                co_await http::async_write(stream, go, asio::redirect_error(asio::use_awaitable, ec));
                if (ec)
                    co_return;
            }
            stream.expires_after(kBodyTimeout);
            // partial_message means the client closed mid-body. That case, like a timeout, ends
            // the connection silently.
            co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
            if (ec == http::error::body_limit) {
                co_await refuse(http::status::payload_too_large, "the request's body is too large");
                co_return;
            }
            if (ec == beast::error::timeout || ec == http::error::partial_message || ec == asio::error::eof ||
                ec == asio::error::connection_reset)
                co_return;
            if (ec) {
                co_await refuse(http::status::bad_request, "malformed HTTP request");
                co_return;
            }
        }
        Request req = parser.release();
        const bool keepAlive = req.keep_alive();
        const bool head = req.method() == http::verb::head;
        const std::string_view target = Sv(req.target());
        // No deadline applies while the API or file work runs. Send sets one again for the answer.
        stream.expires_never();

        bool ok = false;
        // Exactly "/api" or anything starting with "/api/" goes to the API, so "/apiary" is a site
        // path.
        if (target.substr(0, 5) == "/api/" || target == "/api") {
            StringResponse res = co_await api_.Handle(req, ClientKey(req, peer, trusted));
            Finish(res, true);
            res.version(req.version());
            res.keep_alive(keepAlive);
            // For HEAD the body is dropped, but Content-Length still gives the size a GET would
            // have received.
            if (head) {
                const auto size = res.body().size();
                res.body().clear();
                res.content_length(size);
            }
            ok = co_await Send(stream, res, kWriteTimeout);
        } else if (req.method() != http::verb::get && !head) {
            auto res = ErrorResponse(http::status::method_not_allowed, "the site takes GET and HEAD only");
            res.set(http::field::allow, "GET, HEAD");
            Finish(res, true);
            res.version(req.version());
            res.keep_alive(keepAlive);
            ok = co_await Send(stream, res, kWriteTimeout);
        } else {
            ok = co_await ServeFile(stream, req);
        }
        // A failed write, or a client asking to close, ends the loop with a send-side shutdown
        // instead of an abrupt close.
        if (!ok || !keepAlive) {
            stream.socket().shutdown(tcp::socket::shutdown_send, ec);
            co_return;
        }
    }
}

// A matching If-None-Match gives 304 and HEAD gives the headers alone, and neither opens the file.
// Both move the file response's headers into an empty-body response. A file that fails to open
// falls through to the 404 below.
asio::awaitable<bool> Server::ServeFile(beast::tcp_stream& stream, const Request& req)
{
    const bool head = req.method() == http::verb::head;
    const SiteFile f = site_.Find(Sv(req.target()));
    if (f.kind == SiteFile::kFile) {
        const bool fresh = EtagMatches(Sv(req[http::field::if_none_match]), f.etag);
        http::response<http::file_body> res{http::status::ok, req.version()};
        boost::system::error_code ec;
        if (!fresh && !head)
            res.body().open(f.path.c_str(), beast::file_mode::scan, ec);
        if (!ec) {
            res.set(http::field::etag, f.etag);
            res.set(http::field::last_modified, f.lastModified);
            Finish(res, false);
            res.keep_alive(req.keep_alive());
            // When a HEAD request is also fresh it gets 304, like a GET would.
            if (fresh || head) {
                if (fresh) {
                    res.result(http::status::not_modified);
                } else {
                    res.set(http::field::content_type, f.type);
                    res.content_length(f.size);
                }
                http::response<http::empty_body> bare{std::move(res.base())};
                co_return co_await Send(stream, bare, kWriteTimeout);
            }
            res.set(http::field::content_type, f.type);
            res.prepare_payload();
            // The deadline grows with size: a 160 KiB file gets 30 + 10 seconds.
            co_return co_await Send(stream, res, kWriteTimeout + std::chrono::seconds(f.size / kSlowBytesPerSecond));
        }
    }
    // 301 to the folder's address with the slash added, and an empty body.
    if (f.kind == SiteFile::kRedirect) {
        StringResponse res{http::status::moved_permanently, req.version()};
        res.set(http::field::location, f.path);
        Finish(res, false);
        res.keep_alive(req.keep_alive());
        res.content_length(0);
        co_return co_await Send(stream, res, kWriteTimeout);
    }
    // kBadPath gives 400. Every other case not served above, including a failed open, gives 404.
    auto res = f.kind == SiteFile::kBadPath ? ErrorResponse(http::status::bad_request, "not a path of this site")
                                            : ErrorResponse(http::status::not_found, "not found");
    Finish(res, false);
    res.version(req.version());
    res.keep_alive(req.keep_alive());
    if (head) {
        const auto size = res.body().size();
        res.body().clear();
        res.content_length(size);
    }
    co_return co_await Send(stream, res, kWriteTimeout);
}

}  // namespace discfire
