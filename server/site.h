// The web build's files, served as tools/serve_web.py serves them: the same headers, the
// same types, index.html for a folder, and ETags so that the service worker's checks for a
// new build cost a 304. Nothing outside the site's folder is reachable, by '..', an
// encoded slash or a symbolic link; folders are never listed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace discfire {

// The same in site/sw.js and, less frame-ancestors, in the <meta> of site/index.html.
extern const char kContentPolicy[];

struct SiteFile {
    enum Kind { kFile, kRedirect, kNotFound, kBadPath };
    Kind kind = kNotFound;
    std::string path;      // kFile: the file, resolved; kRedirect: where to
    std::string type;      // Content-Type
    std::string etag;
    std::string lastModified;  // an HTTP date
    uint64_t size = 0;
};

class Site {
public:
    // Throws std::runtime_error when the folder does not exist.
    explicit Site(const std::string& root);
    const std::string& root() const { return root_; }

    // target: the request's target, query included, as it came.
    SiteFile Find(std::string_view target) const;

private:
    std::string root_;  // resolved, no trailing slash
};

std::string ContentType(std::string_view path);
// Whether an If-None-Match header names this ETag (weakly, as for GET).
bool EtagMatches(std::string_view ifNoneMatch, std::string_view etag);
// Percent-decoding; nullopt for a malformed escape or a NUL.
bool PercentDecode(std::string_view in, std::string& out);

}  // namespace discfire
