#!/usr/bin/env bash
# Installs the build into a scratch DESTDIR and checks what a desktop user gets: every file, the
# desktop entry and metadata as the validators read them, the manual pages against the programs,
# and the installed engine's first start in an empty home.
#   install_test.sh BUILD_DIR VERSION
set -uo pipefail
build=$(cd "$1" && pwd)
expected_version=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
engine_pid=""
cleanup() {
  [[ -n "$engine_pid" ]] && kill "$engine_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for tool in desktop-file-validate appstreamcli curl; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/install-deps installs it)"; exit 1; }
done

root="$work/root"
if ! DESTDIR="$root" cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "FAIL: cmake --install"
  exit 1
fi

# Exactly the expected files: a missing one breaks the menu entry, an extra one (a test program)
# should not ship.
(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$work/files.txt"
if ! diff -u <(sort "$here/installed_files.txt") "$work/files.txt"; then
  fail "installed files differ from installed_files.txt (- expected, + installed)"
fi

for bin in moonwake moonwake-engine; do
  [[ -x "$root/usr/bin/$bin" ]] || fail "usr/bin/$bin is not executable"
done

# The PNG's own width and height must match the folder it is installed in.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}'; }
for size in 32 128 256; do
  icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/com.moonwake.desktop.png"
  [[ -f "$icon" ]] && [[ "$(png_size "$icon")" == "${size}x${size}" ]] ||
    fail "$icon is not a ${size}x${size} PNG ($(png_size "$icon" 2>/dev/null))"
done

desktop="$root/usr/share/applications/com.moonwake.desktop.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/com.moonwake.desktop.metainfo.xml" ||
  fail "appstreamcli validate --no-net"
entry() { sed -n "s/^$1=//p" "$desktop"; }
[[ "$(entry Name)" == "Moonwake" ]] || fail "desktop Name is '$(entry Name)'"
[[ "$(entry Comment)" == "Your edge, enchanted" ]] || fail "desktop Comment is '$(entry Comment)'"
[[ "$(entry Categories)" == "Office;Finance;" ]] || fail "desktop Categories is '$(entry Categories)'"
# The window's WM_CLASS instance and Wayland app id are the program name it sets: the id.
[[ "$(entry StartupWMClass)" == "com.moonwake.desktop" ]] || fail "StartupWMClass is '$(entry StartupWMClass)'"
[[ -x "$root/usr/bin/$(entry Exec)" ]] || fail "Exec '$(entry Exec)' is not an installed program"
grep -q "<launchable type=\"desktop-id\">com.moonwake.desktop.desktop</launchable>" \
  "$root/usr/share/metainfo/com.moonwake.desktop.metainfo.xml" || fail "metainfo does not launch the desktop entry"

# The manual pages: formatted without warnings, the version the engine prints, every option it lists.
engine="$root/usr/bin/moonwake-engine"
version=$("$engine" --version) || fail "moonwake-engine --version exits non-zero"
[[ "$version" == "moonwake-engine $expected_version" ]] || fail "moonwake-engine --version prints '$version'"
help=$("$engine" --help) || fail "moonwake-engine --help exits non-zero"
[[ "$help" == usage:* ]] || fail "moonwake-engine --help prints no usage"
for page in moonwake moonwake-engine; do
  file="$root/usr/share/man/man1/$page.1.gz"
  text=$(zcat "$file" | groff -man -Tutf8 -ww -z 2>&1) || fail "$page.1 does not format"
  [[ -z "$text" ]] || fail "$page.1 formats with warnings: $text"
  zcat "$file" | head -1 | grep -q "\"$page $expected_version\"" || fail "$page.1 does not name version $expected_version"
done
man_text=$(zcat "$root/usr/share/man/man1/moonwake-engine.1.gz" | sed 's/\\-/-/g')
for option in $(grep -o -- '--[a-z-]*' <<<"$help" | sort -u); do
  grep -q -- "$option" <<<"$man_text" || fail "moonwake-engine.1 does not document $option"
done

# Which file the installed engine reads: a given path or ./config.toml first, and the user's file
# is then neither read nor created.
home="$work/home"
mkdir -p "$home" "$work/cwd" "$work/empty"
run_engine() { (cd "$1" && shift && exec env -i HOME="$home" PATH=/usr/bin:/bin "$engine" "$@"); }
user_config="$home/.config/moonwake/config.toml"
echo 'port = 3847' >"$work/cwd/config.toml"
out=$(run_engine "$work/cwd" 2>&1); status=$?
[[ $status -eq 2 && "$out" == *config.toml*jwt_secret* ]] || fail "./config.toml not used first (status $status: $out)"
out=$(run_engine "$work/empty" --config "$work/absent.toml" 2>&1); status=$?
[[ $status -eq 2 && "$out" == *absent.toml* ]] || fail "--config not used first (status $status: $out)"
[[ ! -e "$user_config" ]] || fail "the user's configuration was created although another file was chosen"

# Starts the installed engine in an empty folder and home, waits for /health, stops it.
serve_once() {
  (cd "$work/empty" && exec env -i HOME="$home" PATH=/usr/bin:/bin "$engine") 2>"$work/engine.log" &
  engine_pid=$!
  for _ in $(seq 100); do
    curl -fs http://127.0.0.1:3847/health >/dev/null 2>&1 && break
    sleep 0.1
  done
  curl -fs http://127.0.0.1:3847/health >/dev/null || fail "$1 does not answer /health: $(cat "$work/engine.log")"
  kill -TERM "$engine_pid"
  wait "$engine_pid"
  local status=$?
  engine_pid=""
  [[ $status -eq 0 ]] || fail "$1: the engine stopped with status $status"
}

# First start with nothing: the user's configuration is created, private, and serves on 3847.
if curl -fs http://127.0.0.1:3847/health >/dev/null 2>&1; then
  fail "port 3847 is taken: stop the running engine"
else
  serve_once "first start"
  [[ "$(stat -c %a "$user_config" 2>/dev/null)" == 600 ]] || fail "$user_config is not mode 0600"
  [[ "$(stat -c %a "$(dirname "$user_config")" 2>/dev/null)" == 700 ]] || fail "the configuration folder is not 0700"
  grep -Eq '^jwt_secret = "[0-9a-f]{64}"$' "$user_config" || fail "no fresh 64-hex jwt_secret in $user_config"
  [[ -s "$home/.local/share/moonwake/moonwake.db" ]] || fail "no store in the user's data folder"
  [[ ! -e "$work/empty/moonwake.db" ]] || fail "a store was left in the working directory"
  grep -q "$(sed -n 's/^jwt_secret = "\(.*\)"$/\1/p' "$user_config")" "$work/engine.log" &&
    fail "the secret reached the log"
  # A second start keeps the file and its secret.
  before=$(sha256sum <"$user_config")
  serve_once "second start"
  [[ "$(sha256sum <"$user_config")" == "$before" ]] || fail "the configuration changed on a later start"
fi

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "install: $(wc -l <"$work/files.txt") files checked"
