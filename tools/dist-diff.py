#!/usr/bin/env python3
"""Says how two release folders differ: which files, and in an archive which members.

  dist-diff.py DIR_A DIR_B

A member differs in its bytes or in what its archive records of it (time, mode, owner).
The Debian package is opened down to the members of its control and data tarballs.
"""

import hashlib
import io
import sys
import tarfile
import zipfile
from pathlib import Path


def digest(data):
    return hashlib.sha256(data).hexdigest()[:16]


def ar_members(data):
    if not data.startswith(b"!<arch>\n"):
        raise ValueError("not an ar archive")
    at, members = 8, {}
    while at + 60 <= len(data):
        header = data[at:at + 60]
        name = header[:16].decode().strip().rstrip("/")
        size = int(header[48:58])
        body = data[at + 60:at + 60 + size]
        members[name] = (header[16:48].decode().split(), body)
        at += 60 + size + size % 2
    return members


def members(name, data):
    """{member: description} of an archive, or None for a file that is not one."""
    if name.endswith(".zip"):
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            return {i.filename: (i.date_time, oct(i.external_attr >> 16), i.create_system,
                                 i.compress_type, digest(z.read(i)))
                    for i in z.infolist()}
    if ".tar" in name:
        with tarfile.open(fileobj=io.BytesIO(data)) as t:
            return {m.name: (m.type, oct(m.mode), m.uid, m.gid, m.uname, m.gname, m.mtime,
                             m.linkname,
                             digest(t.extractfile(m).read()) if m.isfile() else "")
                    for m in t.getmembers()}
    if name.endswith(".deb"):
        found = {}
        for member, (fields, body) in ar_members(data).items():
            found[member] = (fields, digest(body))
            for inner, description in (members(member, body) or {}).items():
                found[f"{member}:{inner}"] = description
        return found
    return None


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: dist-diff.py DIR_A DIR_B")
    a, b = Path(sys.argv[1]), Path(sys.argv[2])
    names = sorted({p.name for p in a.iterdir()} | {p.name for p in b.iterdir()})
    differ = 0
    for name in names:
        if not (a / name).is_file() or not (b / name).is_file():
            print(f"{name}: only in {a if (a / name).is_file() else b}")
            differ += 1
            continue
        data_a, data_b = (a / name).read_bytes(), (b / name).read_bytes()
        if data_a == data_b:
            continue
        differ += 1
        print(f"{name}: differs")
        try:
            inner_a, inner_b = members(name, data_a), members(name, data_b)
        except (ValueError, OSError, tarfile.TarError, zipfile.BadZipFile) as e:
            print(f"  (not read as an archive: {e})")
            continue
        if inner_a is None:
            continue
        changed = [m for m in sorted(set(inner_a) | set(inner_b))
                   if inner_a.get(m) != inner_b.get(m)]
        for m in changed:
            print(f"  {m}\n    {inner_a.get(m)}\n    {inner_b.get(m)}")
        if not changed:
            print("  every member the same: the archive's own bytes differ")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
