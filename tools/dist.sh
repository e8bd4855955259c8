#!/usr/bin/env bash
# The release, in OUT_DIR (dist/): the Windows zip, the Debian packages of the game and of
# the ranking server, the site and the sources of HEAD, with SHA256SUMS over them. All of it
# is built in build-dist/ from the sources' tarball alone, so it is HEAD's whatever else lies
# in the working tree, and every time stamp in it is the commit's (SOURCE_DATE_EPOCH).
#   tools/dist.sh [OUT_DIR]
set -euo pipefail
fail() { echo "dist: $*" >&2; exit 1; }
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
out=$(realpath -m "${1:-dist}")
work=$top/build-dist

git rev-parse --verify -q HEAD >/dev/null 2>&1 ||
    fail "not a git checkout: the release is made from a commit"
version=$(git show HEAD:CMakeLists.txt | sed -n 's/^project(discfire VERSION \([^ ]*\) .*/\1/p')
[ -n "$version" ] || fail "no version in CMakeLists.txt's project()"
logged=$(git show HEAD:res/package/changelog | sed -n '1s/^discfire (\([^)]*\)).*/\1/p')
[ "$logged" = "$version" ] ||
    fail "res/package/changelog's latest entry is for '$logged', not for $version"
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
    echo "dist: uncommitted changes are left out: the release is HEAD's" >&2
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct HEAD)
export SOURCE_DATE_EPOCH

name=discfire-$version
rm -rf "$work"
mkdir -p "$work"
git archive --format=tar --prefix="$name/" HEAD | gzip -9n >"$work/$name.tar.gz"
tar -xzf "$work/$name.tar.gz" -C "$work"
src=$work/$name
# What the release needs, and no tests or benchmarks.
make -C "$src" windows package web package-server TESTS=OFF \
    CMAKE_OPTIONS=-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON

stage=$work/stage
mkdir -p "$stage/$name-web"
sed "s/@VERSION@/$version/g" "$src/res/release/README.txt" >"$stage/README.txt"
python3 "$src/tools/mkzip.py" "$stage/$name-windows-x86.zip" "$name-windows-x86" \
    discfire.exe="$src/build-win/discfire.exe" DISCFIRE.MID="$src/build-win/DISCFIRE.MID" \
    README.txt="$stage/README.txt" LICENSE.txt="$src/LICENSE"

# The whole site, whatever files it holds, beside what its host must know.
cp -R "$src/build-web/site" "$stage/$name-web/site"
sed "s/@VERSION@/$version/g" "$src/res/release/HEADERS.txt" >"$stage/$name-web/HEADERS.txt"
# Nothing in it is a program to run (emcc marks its .wasm executable).
find "$stage/$name-web" -type d -exec chmod 0755 {} + -o -type f -exec chmod 0644 {} +
tar --sort=name --format=gnu --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 \
    --numeric-owner -C "$stage" -cf - "$name-web" |
    gzip -9n >"$stage/$name-web.tar.gz"

debs=("$src"/build/discfire_"$version"_*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "no single package in $src/build/"
server_debs=("$src"/build/discfire-server_"$version"_*.deb)
[ ${#server_debs[@]} = 1 ] && [ -f "${server_debs[0]}" ] ||
    fail "no single server package in $src/build/"

mkdir -p "$out"
rm -f "$out"/discfire[-_]"$version"[-_.]* "$out"/discfire-server_"$version"_* "$out/SHA256SUMS"
cp "$stage/$name-windows-x86.zip" "${debs[0]}" "${server_debs[0]}" "$stage/$name-web.tar.gz" \
    "$work/$name.tar.gz" "$out/"
(cd "$out" && sha256sum "$name-windows-x86.zip" "$(basename "${debs[0]}")" \
    "$(basename "${server_debs[0]}")" "$name-web.tar.gz" "$name.tar.gz" >SHA256SUMS)
echo "dist: $out"
cat "$out/SHA256SUMS"
