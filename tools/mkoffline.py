#!/usr/bin/env python3
"""Writes the site's service worker with the list of the site's files and the build's name:
a hash of their paths and contents, so that any changed file makes a new worker, which the
browser takes as an update, and a cache of its own.

Usage: mkoffline.py TEMPLATE SITE_DIR
writes SITE_DIR/sw.js from TEMPLATE, whose '@BUILD@' and /* @FILES@ */ [] it fills in, and
the build's name into SITE_DIR/index.html's <meta name="discfire-build">, which the page
reads to tell whether the service worker it finds is of its own build.
"""

import hashlib
import json
import os
import re
import sys

STAMP = re.compile(r'(<meta name="discfire-build" content=")[^"]*(">)')


def site_files(site):
    files = []
    for folder, dirs, names in os.walk(site):
        dirs.sort()
        for name in names:
            path = os.path.relpath(os.path.join(folder, name), site).replace(os.sep, "/")
            if path != "sw.js":
                files.append(path)
    return sorted(files)


def stamped(page, name):
    return STAMP.sub(lambda m: m.group(1) + name + m.group(2), page)


def build_name(site, files):
    """The page is hashed without its stamp, which the name goes into."""
    digest = hashlib.sha256()
    for path in files:
        with open(os.path.join(site, path), "rb") as f:
            data = f.read()
        if path == "index.html":
            data = stamped(data.decode("utf-8"), "").encode("utf-8")
        digest.update(path.encode() + b"\0" + hashlib.sha256(data).digest())
    return digest.hexdigest()[:16]


def write_if_changed(path, text):
    old = None
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            old = f.read()
    if old != text:
        with open(path, "w", encoding="utf-8", newline="\n") as f:
            f.write(text)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    template, site = argv[1:]
    try:
        with open(template, encoding="utf-8") as f:
            text = f.read()
        files = site_files(site)
        name = build_name(site, files)
        text = text.replace("'@BUILD@'", json.dumps(name))
        text = text.replace("/* @FILES@ */ []", json.dumps(files, ensure_ascii=False))
        write_if_changed(os.path.join(site, "sw.js"), text)
        page = os.path.join(site, "index.html")
        with open(page, encoding="utf-8") as f:
            write_if_changed(page, stamped(f.read(), name))
    except (OSError, UnicodeDecodeError) as e:
        sys.stderr.write(f"mkoffline: {e}\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
