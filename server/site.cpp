/*
 * Maps request targets onto files under a resolved site root and describes what to send: the kind
 * of answer, the real path, size, content type, ETag and Last-Modified. Find percent-decodes the
 * path and refuses dot segments and backslashes. It then resolves links with realpath and keeps
 * only results inside the root, so a link leading out of the folder counts as not found. A folder
 * asked for without its trailing slash becomes a redirect; with the slash, its index.html is
 * served. EtagMatches serves the server's conditional requests.
 */
#include "site.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <vector>

namespace discfire {

const char kContentPolicy[] =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self'; "
    "object-src 'none'; base-uri 'none'; frame-ancestors 'none'";

namespace {

std::string Resolve(const std::string& path)
{
    // realpath follows every link and removes '.', '..' and repeated slashes. Its malloc'd result
    // is freed here. A path that does not exist gives an empty string, which callers treat as not
    // found.
    std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), &free);
    return real ? std::string(real.get()) : std::string();
}

std::string HttpDate(time_t t)
{
    tm utc{};
    gmtime_r(&t, &utc);
    char text[40];
    strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return text;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// The root is resolved once, so Find compares real paths with real paths. A root of "/" is stored
// empty so that root_ + "/" in Find is "/" rather than "//".
Site::Site(const std::string& root) : root_(Resolve(root))
{
    struct stat st {};
    if (root_.empty() || stat(root_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw std::runtime_error("the site folder " + root + " does not exist");
    if (root_ == "/")
        root_.clear();
}

// Each %XY becomes one byte, with the hex read case-insensitively. A '%' without two following
// characters, a bad hex digit, or any NUL, decoded or literal, fails the whole path. The -1000
// keeps v negative whatever the other digit is: "%2F" gives '/', while "%G1" and "%1G" both fail.
bool PercentDecode(std::string_view in, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '%') {
            if (i + 2 >= in.size())
                return false;
            int v = 0;
            for (int k = 1; k <= 2; ++k) {
                const char h = Lower(in[i + static_cast<size_t>(k)]);
                v = v * 16 + (h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1000);
            }
            if (v < 0)
                return false;
            c = static_cast<char>(v);
            i += 2;
        }
        if (c == '\0')
            return false;
        out += c;
    }
    return true;
}

std::string ContentType(std::string_view path)
{
    // A dot before the last slash belongs to a folder name, so "/a.b/file" has no extension. The
    // extension is lowered, so "LOGO.PNG" gets image/png, and anything unlisted gets
    // application/octet-stream.
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    std::string ext;
    for (const char c : path.substr(dot))
        ext += Lower(c);
    static const std::pair<const char*, const char*> kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css; charset=utf-8"},
        {".txt", "text/plain; charset=utf-8"},
        {".md", "text/markdown; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".wasm", "application/wasm"},
        {".webmanifest", "application/manifest+json"},
        {".png", "image/png"},
        {".ico", "image/vnd.microsoft.icon"},
        {".svg", "image/svg+xml"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".mid", "audio/midi"},
        {".midi", "audio/midi"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".xml", "application/xml"},
        {".gz", "application/gzip"},
    };
    for (const auto& [e, type] : kTypes)
        if (ext == e)
            return type;
    return "application/octet-stream";
}

// Splits If-None-Match at commas and compares each trimmed tag with the file's own, ignoring a W/
// prefix on either side. "*" matches any file, and an empty header matches nothing.
bool EtagMatches(std::string_view header, std::string_view etag)
{
    auto strip = [](std::string_view tag) {
        while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t'))
            tag.remove_prefix(1);
        while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t'))
            tag.remove_suffix(1);
        if (tag.substr(0, 2) == "W/")
            tag.remove_prefix(2);
        return tag;
    };
    const std::string_view mine = strip(etag);
    while (!header.empty()) {
        const size_t comma = header.find(',');
        const std::string_view tag = strip(header.substr(0, comma));
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        if (tag == "*" || tag == mine)
            return true;
    }
    return false;
}

SiteFile Site::Find(std::string_view target) const
{
    SiteFile f;
    // The query and fragment are cut off before decoding, so an encoded "%3F" stays part of the
    // path.
    const size_t q = target.find_first_of("?#");
    const std::string_view rawPath = target.substr(0, q);
    std::string path;
    if (rawPath.empty() || rawPath.front() != '/' || !PercentDecode(rawPath, path)) {
        f.kind = SiteFile::kBadPath;
        return f;
    }
    // Any '..' or '.' segment is refused outright, as is a backslash: none is in a link the
    // site makes.
    std::vector<std::string_view> segments;
    // Segments are checked after decoding, so "%2e%2e" is refused just as ".." is. Empty segments
    // from "//" pass and are left to realpath.
    std::string_view rest(path);
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string_view seg = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (seg == ".." || seg == "." || seg.find('\\') != std::string_view::npos) {
            f.kind = SiteFile::kBadPath;
            return f;
        }
    }
    std::string candidate = root_ + path;
    // path is never empty here, because rawPath starts with '/' and decoding keeps that first
    // byte.
    const bool folder = path.back() == '/';
    if (folder)
        candidate += "index.html";
    const std::string real = Resolve(candidate);
    // Comparing with root_ + "/" rather than root_ keeps a sibling such as /srv/site2 from passing
    // for /srv/site, and it also turns away the root itself.
    if (real.empty() || real.compare(0, root_.size() + 1, root_ + "/") != 0)
        return f;
    struct stat st {};
    if (stat(real.c_str(), &st) != 0)
        return f;
    // With a trailing slash, an index.html that is itself a folder is not found. Without the
    // slash, the redirect keeps the undecoded path, query and fragment: "/docs?x=1" goes to
    // "/docs/?x=1".
    if (S_ISDIR(st.st_mode)) {
        if (folder)
            return f;
        // As a browser resolves the page's relative links against a folder's address.
        f.kind = SiteFile::kRedirect;
        f.path = std::string(rawPath) + "/" + std::string(target.substr(rawPath.size()));
        return f;
    }
    if (!S_ISREG(st.st_mode))
        return f;
    f.kind = SiteFile::kFile;
    f.path = real;
    f.size = static_cast<uint64_t>(st.st_size);
    // The type comes from the requested name, not the resolved one, so a link keeps the type of
    // its own extension.
    f.type = ContentType(candidate);
    // The ETag is the size and the modification time in nanoseconds, both in hex and quoted, so
    // rewriting a file at the same size still changes it. Two 16-digit numbers with a dash and
    // quotes fit in 64 bytes.
    char etag[64];
    snprintf(etag, sizeof etag, "\"%llx-%llx\"", static_cast<unsigned long long>(st.st_size),
             static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ull +
                 static_cast<unsigned long long>(st.st_mtim.tv_nsec));
    f.etag = etag;
    // Last-Modified keeps whole seconds only, while the ETag tells apart changes within the same
    // second.
    f.lastModified = HttpDate(st.st_mtim.tv_sec);
    return f;
}

}  // namespace discfire
