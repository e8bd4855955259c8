#!/usr/bin/env python3
"""Writes a zip whose bytes depend on its members' contents alone.

  mkzip.py OUT.zip FOLDER NAME=FILE...

The members lie in FOLDER/ in the order given, dated SOURCE_DATE_EPOCH (UTC, else
1980-01-01), mode 0644 (0755 for .exe). Text members (.txt) get Windows line ends and a
UTF-8 byte order mark: every Notepad then reads them as UTF-8, the older ones included.
"""

import os
import sys
import time
import zipfile


def main():
    if len(sys.argv) < 4 or any("=" not in a for a in sys.argv[3:]):
        sys.exit("usage: mkzip.py OUT.zip FOLDER NAME=FILE...")
    out, folder = sys.argv[1], sys.argv[2]
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "315532800"))
    # A zip's dates begin in 1980 and count two-second steps.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(out + ".part", "w") as z:
        for arg in sys.argv[3:]:
            name, path = arg.split("=", 1)
            try:
                with open(path, "rb") as f:
                    data = f.read()
            except OSError as e:
                sys.exit(f"mkzip.py: {path}: {e.strerror}")
            if name.endswith(".txt"):
                try:
                    text = data.decode("utf-8").removeprefix("\ufeff").replace("\r\n", "\n")
                except UnicodeDecodeError:
                    sys.exit(f"mkzip.py: {path}: not UTF-8 text")
                data = ("\ufeff" + text.replace("\n", "\r\n")).encode("utf-8")
            info = zipfile.ZipInfo(f"{folder}/{name}", date_time=stamp)
            info.create_system = 3  # Unix, so that the modes below count
            info.external_attr = (0o100755 if name.endswith(".exe") else 0o100644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data, compresslevel=9)
    os.replace(out + ".part", out)


if __name__ == "__main__":
    main()
