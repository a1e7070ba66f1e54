#!/usr/bin/env bash
# Builds the Debian package from the build tree into a scratch folder and inspects it: its name,
# its computed dependencies, its files, and lintian's verdict when lintian is installed.
# Exits 77 (skipped) with the reason when the packaging tools are missing.
#   deb_test.sh BUILD_DIR VERSION
set -uo pipefail
build=$(cd "$1" && pwd)
version=$2
here=$(cd "$(dirname "$0")" && pwd)
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed, so the Debian package cannot be built here"
    exit 77
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! (cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1); then
  cat "$work/cpack.log"
  echo "FAIL: cpack"
  exit 1
fi
deb="$work/moonwake_${version}_$(dpkg --print-architecture).deb"
[[ -f "$deb" ]] || { ls "$work"; echo "FAIL: no $(basename "$deb")"; exit 1; }

field() { dpkg-deb -f "$deb" "$1"; }
[[ "$(field Package)" == moonwake && "$(field Version)" == "$version" ]] || fail "control: $(field Package) $(field Version)"
# Computed from the programs' libraries, not written by hand.
depends=$(field Depends)
for lib in libwebkit2gtk-4.1-0 libgtk-3-0 libsqlite3-0 libargon2-1 libssl3 libbrotli1 libnotify4 libc6; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done

dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort >"$work/files.txt"
diff -u <(sort "$here/installed_files.txt") "$work/files.txt" || fail "packaged files differ (- expected, + packaged)"
dpkg-deb -c "$deb" | awk '$6 ~ /usr\/bin\/./ && $1 != "-rwxr-xr-x" {print}' | grep . && fail "a program is not 0755"

if command -v lintian >/dev/null; then
  # Errors fail; warnings are shown for the reader.
  lintian --no-cfg --fail-on error "$deb" >"$work/lintian.log" 2>&1 || fail "lintian: $(cat "$work/lintian.log")"
  cat "$work/lintian.log"
else
  echo "lintian is not installed: its check is skipped"
fi

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package: $(basename "$deb"), $(wc -l <"$work/files.txt") files"
