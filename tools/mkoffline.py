#!/usr/bin/env python3
"""Writes the site's service worker with the list of the site's files and the build's name:
a hash of their paths and contents, so that any changed file makes a new worker, which the
browser takes as an update, and a cache of its own.

Usage: mkoffline.py TEMPLATE SITE_DIR
writes SITE_DIR/sw.js from TEMPLATE, whose '@BUILD@' and /* @FILES@ */ [] it fills in.
"""

import hashlib
import json
import os
import sys


def site_files(site):
    files = []
    for folder, dirs, names in os.walk(site):
        dirs.sort()
        for name in names:
            path = os.path.relpath(os.path.join(folder, name), site).replace(os.sep, "/")
            if path != "sw.js":
                files.append(path)
    return sorted(files)


def build_name(site, files):
    digest = hashlib.sha256()
    for path in files:
        with open(os.path.join(site, path), "rb") as f:
            digest.update(path.encode() + b"\0" + hashlib.sha256(f.read()).digest())
    return digest.hexdigest()[:16]


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    template, site = argv[1:]
    try:
        with open(template, encoding="utf-8") as f:
            text = f.read()
        files = site_files(site)
        text = text.replace("'@BUILD@'", json.dumps(build_name(site, files)))
        text = text.replace("/* @FILES@ */ []", json.dumps(files, ensure_ascii=False))
        out = os.path.join(site, "sw.js")
        old = None
        if os.path.exists(out):
            with open(out, encoding="utf-8") as f:
                old = f.read()
        if old != text:
            with open(out, "w", encoding="utf-8", newline="\n") as f:
                f.write(text)
    except OSError as e:
        sys.stderr.write(f"mkoffline: {e}\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
