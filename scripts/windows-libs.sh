#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SQLite, libmicrohttpd and zlib for the Windows builds, cross-built with MinGW-w64
# from Debian's source packages of the same versions as the machine's own
# libraries (the archive has no Windows builds of them). Fetched through apt
# from the archive the machine's packages come from, verified as apt and
# dpkg-source verify (the signed release file, then the hashes of the
# source index and of the .dsc), built once per architecture into a cache
# and reused from there: a second call costs nothing.
#
#   bash scripts/windows-libs.sh i686|x86_64
#
# Prints the folder that holds include/ and lib/ (static libraries).
# KORVANE_WINDOWS_LIBS sets the cache (default /var/cache/korvane-windows-libs);
# its folders are named after the versions, so a newer package builds anew.
set -euo pipefail
arch=${1:?usage: windows-libs.sh i686|x86_64}
case "$arch" in
  i686|x86_64) triple=$arch-w64-mingw32 ;;
  *) echo "windows-libs: unknown architecture $arch" >&2; exit 2 ;;
esac
cache=${KORVANE_WINDOWS_LIBS:-/var/cache/korvane-windows-libs}
jobs=${KORVANE_WINDOWS_LIBS_JOBS:-2}

# The versions the native build links: the Windows program then carries the
# same SQLite and the same HTTP server. Without them installed, the archive's.
installed() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || true; }
sqlite_version=$(installed libsqlite3-dev)
mhd_version=$(installed libmicrohttpd-dev)
zlib_version=$(installed zlib1g-dev)
# The folder's name without the epoch, as the source files are named.
prefix=$cache/$arch/sqlite3-${sqlite_version:-archive}+libmicrohttpd-${mhd_version:-archive}+zlib-${zlib_version#*:}
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache"
# The two architectures may be prepared at once; the sources are shared.
exec 9>"$cache/.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
log=$cache/$arch/build.log
mkdir -p "$cache/$arch"
: >"$log"
echo "windows-libs: building SQLite, libmicrohttpd and zlib for $arch once into $prefix (log: $log)" >&2
exec 3>&1 1>>"$log" 2>&1

# A private apt state: the source index of the archive the machine's
# binary packages come from, with the same keyring, and nothing of the
# machine's own apt lists touched.
apt=$cache/apt
mkdir -p "$apt/lists/partial" "$apt/archives/partial"
sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && sources+=("$f")
done
python3 - "${sources[@]}" >"$apt/sources.list" <<'EOF'
# Debian's own suites among the machine's binary sources, as deb-src lines.
import re, sys
seen = []
def add(uri, suite, components, signed):
    if "debian" not in uri or "debian.org" not in uri:
        return
    opts = f" [signed-by={signed}]" if signed else ""
    line = f"deb-src{opts} {uri} {suite} {' '.join(components)}"
    if line not in seen:
        seen.append(line)
for path in sys.argv[1:]:
    text = open(path, encoding="utf-8").read()
    if path.endswith(".sources"):
        for stanza in re.split(r"\n\s*\n", text):
            fields = {}
            for raw in stanza.splitlines():
                if raw.startswith("#") or ":" not in raw:
                    continue
                key, _, value = raw.partition(":")
                fields[key.strip().lower()] = value.strip()
            if "deb" not in fields.get("types", "").split():
                continue
            for uri in fields.get("uris", "").split():
                for suite in fields.get("suites", "").split():
                    add(uri, suite, fields.get("components", "main").split(), fields.get("signed-by", ""))
    else:
        for raw in text.splitlines():
            parts = raw.split("#")[0].split()
            if not parts or parts[0] != "deb":
                continue
            parts = parts[1:]
            signed = ""
            if parts[0].startswith("["):
                options = []
                while parts:
                    options.append(parts.pop(0))
                    if options[-1].endswith("]"):
                        break
                for o in " ".join(options).strip("[]").split():
                    if o.startswith("signed-by="):
                        signed = o.split("=", 1)[1]
            if len(parts) >= 2:
                add(parts[0], parts[1], parts[2:] or ["main"], signed)
print("\n".join(seen))
EOF
[ -s "$apt/sources.list" ] || { echo "windows-libs: no Debian archive among the machine's apt sources" >&2; exit 1; }
aptopts=(-o "Dir::Etc::SourceList=$apt/sources.list" -o Dir::Etc::SourceParts=/nonexistent
         -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache::Archives=$apt/archives"
         -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= -o APT::Sandbox::User=root
         -o Acquire::AllowInsecureRepositories=false)
src=$cache/src
mkdir -p "$src"
fetch() {
  local package=$1 version=$2
  local dsc
  # Source files are named without the version's epoch.
  local named=${version#*:}
  dsc=$(ls "$src"/"${package}"_"${named:-*}".dsc 2>/dev/null | head -n1 || true)
  if [ -z "$dsc" ]; then
    apt-get "${aptopts[@]}" update -qq
    if ! (cd "$src" && apt-get "${aptopts[@]}" source --download-only -qq "$package${version:+=$version}"); then
      [ -n "$version" ] || exit 1
      # A mirror that lacks the security suite's pool: the newest source of
      # the same upstream release the archive serves (a security revision
      # then differs only in Debian's patches).
      local upstream=${named%-*} other
      other=$(apt-cache "${aptopts[@]}" showsrc "$package" | sed -n 's/^Version: //p' \
        | awk -v up="$upstream" -v own="$named" '{ v = $0; sub(/^[0-9]+:/, "", v); u = v; sub(/-[^-]*$/, "", u)
                                                 if (u == up && v != own) print }' | sort -V | tail -n1)
      [ -n "$other" ] || exit 1
      echo "windows-libs: $package $version cannot be fetched here; building $other instead" >&2
      (cd "$src" && apt-get "${aptopts[@]}" source --download-only -qq "$package=$other")
      named=${other#*:}
    fi
    dsc=$(ls "$src"/"${package}"_"${named:-*}".dsc | head -n1)
  fi
  echo "$dsc"
}
unpack() {
  local dsc=$1 into=$2
  rm -rf "$into"
  # Checks the .dsc's hashes of every tarball, then applies Debian's patches.
  dpkg-source --require-strong-checksums --no-copy -x "$dsc" "$into"
}

work=$(mktemp -d "$cache/$arch/work.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage=$work/prefix
mkdir -p "$stage/include" "$stage/lib"

# A cache made before zlib was added holds the same SQLite and
# libmicrohttpd: taken from there instead of being built again.
earlier=$cache/$arch/sqlite3-${sqlite_version:-archive}+libmicrohttpd-${mhd_version:-archive}
if [ -f "$earlier/.complete" ]; then
  cp -a "$earlier/include/." "$stage/include/"
  cp -a "$earlier/lib/." "$stage/lib/"
else

# SQLite: the amalgamation is made from the source tree once, natively
# (it is the same C file for every target), then compiled for the target
# with the flags Debian compiles its own library with.
dsc=$(fetch sqlite3 "$sqlite_version")
unpack "$dsc" "$work/sqlite3"
(cd "$work/sqlite3" && ./configure --disable-tcl >/dev/null && make -j"$jobs" sqlite3.c sqlite3.h >/dev/null)
sqlite_flags=(-O2 -fno-strict-aliasing -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA
  -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS -DSQLITE_ENABLE_RTREE=1 -DSQLITE_SOUNDEX=1
  -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_OMIT_LOOKASIDE=1 -DSQLITE_ENABLE_DBSTAT_VTAB
  -DSQLITE_ALLOW_ROWID_IN_VIEW -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1 -DSQLITE_ENABLE_JSON1
  -DSQLITE_LIKE_DOESNT_MATCH_BLOBS -DSQLITE_THREADSAFE=1 -DSQLITE_USE_URI=1
  -DSQLITE_MAX_SCHEMA_RETRY=25 -DSQLITE_ENABLE_STMTVTAB -DSQLITE_MAX_VARIABLE_NUMBER=250000
  -DSQLITE_OMIT_LOAD_EXTENSION)
"$triple-gcc-posix" "${sqlite_flags[@]}" -c "$work/sqlite3/sqlite3.c" -o "$work/sqlite3.o"
"$triple-ar" rcs "$stage/lib/libsqlite3.a" "$work/sqlite3.o"
cp "$work/sqlite3/sqlite3.h" "$work/sqlite3/sqlite3ext.h" "$stage/include/" 2>/dev/null \
  || cp "$work/sqlite3/sqlite3.h" "$stage/include/"

# libmicrohttpd: its own build system knows Windows sockets and threads.
# Plain HTTP only (no GnuTLS), no documentation, examples or test clients.
dsc=$(fetch libmicrohttpd "$mhd_version")
unpack "$dsc" "$work/libmicrohttpd"
(cd "$work/libmicrohttpd" \
  && ./configure --host="$triple" --prefix="$stage" CC="$triple-gcc-posix" \
       --enable-static --disable-shared --with-threads=auto --disable-https --without-gnutls \
       --disable-doc --disable-examples --disable-curl --disable-nls --disable-dauth \
       --disable-postprocessor >/dev/null \
  && make -j"$jobs" -C src/microhttpd >/dev/null \
  && make -C src/microhttpd install >/dev/null \
  && make -C src/include install >/dev/null)
fi

# zlib (the pages' gzip): Debian's source has no win32/ makefiles, so its
# configure with the target's compiler, for the static library alone.
dsc=$(fetch zlib "$zlib_version")
echo "zlib from $(basename "$dsc")" >"$stage/zlib-source"
unpack "$dsc" "$work/zlib"
(cd "$work/zlib" \
  && CHOST="$triple" CC="$triple-gcc-posix" CFLAGS="-O2" ./configure --static --prefix="$stage" >/dev/null \
  && make -j"$jobs" libz.a >/dev/null \
  && cp libz.a "$stage/lib/" && cp zlib.h zconf.h "$stage/include/")

rm -rf "$prefix"
mv "$stage" "$prefix"
touch "$prefix/.complete"
exec 1>&3
echo "$prefix"
