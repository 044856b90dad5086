#!/usr/bin/env bash
# Install, update, purge: builds the two packages from the build tree, installs them into this
# machine with dpkg, and as a user with a fresh home updates a virtual register with the installed
# programs only (package made by tessaro-pack, served by tessaro-testserver on loopback, flashed
# by dfu-sim). Then: nothing was written below /usr, the backup is in the user's data folder, and
# after a purge nothing of either package is left.
#   install_test.sh BUILD_DIR
# It changes the machine, so it runs only as root and only when asked (TESSARO_INSTALL_TEST=1,
# which scripts/test sets); otherwise it says why and exits 77, which ctest counts as skipped.
set -euo pipefail

build=$(cd "${1:?usage: install_test.sh BUILD_DIR}" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "install test skipped: it installs packages with dpkg, which needs root"
  exit 77
fi
if [ "${TESSARO_INSTALL_TEST:-}" != 1 ]; then
  echo "install test skipped: it installs packages into this machine; scripts/test runs it as root (or set TESSARO_INSTALL_TEST=1)"
  exit 77
fi

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

packages=(tessaro tessaro-testbench)
installed() { [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true)" = installed ]; }
for p in "${packages[@]}"; do
  state=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ -z "$state" ] || [ "$state" = not-installed ] \
    || fail "$p is already on this machine ($state); the test would replace and then purge it"
done

work=$(mktemp -d /tmp/tessaro-install-test.XXXXXX)
server_pid=""
passed=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  # A failed run must not leave the packages behind.
  for p in "${packages[@]}"; do
    installed "$p" && dpkg --purge "$p" >/dev/null 2>&1 || true
  done
  if [ -n "$passed" ]; then rm -rf "$work"; else echo "install test files: $work"; fi
}
trap cleanup EXIT

echo "== packages"
"$source_dir/scripts/package" "$build" >"$work/package.log" 2>&1 || {
  cat "$work/package.log"
  fail "scripts/package failed"
}
deb=$(ls "$build"/packages/tessaro_*_amd64.deb)
bench_deb=$(ls "$build"/packages/tessaro-testbench_*_amd64.deb)
version=$(dpkg-deb -f "$deb" Version)
# tessaro-pack fetches catalogues with libcurl; dpkg-shlibdeps must have seen it.
dpkg-deb -f "$bench_deb" Depends | grep -qw libcurl4 || fail "tessaro-testbench does not depend on libcurl4"

# Every path the packages bring, and whether it was there before (shared folders such as /usr/bin).
for d in "$deb" "$bench_deb"; do dpkg-deb --fsys-tarfile "$d" | tar -t; done | sed -e 's|^\./|/|' -e 's|/$||' \
  | grep -v '^/\?$' | sort -u >"$work/paths"
while read -r path; do
  if [ ! -e "$path" ] && [ ! -L "$path" ]; then echo "$path"; fi
done <"$work/paths" >"$work/new-paths"
grep -qx /usr/bin/tessaro-cli "$work/new-paths" || fail "the packages do not bring a new /usr/bin/tessaro-cli"

echo "== dpkg -i"
dpkg -i "$deb" "$bench_deb" >"$work/dpkg-install.log" 2>&1 || {
  cat "$work/dpkg-install.log"
  fail "dpkg -i failed"
}
dpkg -L "${packages[@]}" >"$work/dpkg-L"
while read -r path; do
  grep -qxF "$path" "$work/dpkg-L" || fail "dpkg does not list $path as installed"
done <"$work/new-paths"

# Everything from here on runs as the user would run it: installed programs from PATH, a new home
# with the default XDG folders below it.
marker="$work/marker"
touch "$marker"
home="$work/home"
mkdir -p "$home/.config/Veltrona" "$work/tmp" "$work/www/firmware" "$work/pkg" "$work/logger"
mkdir -m 700 "$work/runtime"
user_env=(env -i PATH=/usr/bin:/bin HOME="$home" TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/runtime"
  TESSARO_LOCK_DIR="$work/locks" LANG=C.UTF-8)
as_user() {
  "${user_env[@]}" "$@"
}

for program in tessaro tessaro-cli; do
  [ "$(as_user sh -c "command -v $program")" = "/usr/bin/$program" ] || fail "$program is not the installed one"
  printed=$(as_user "$program" --version) || fail "$program --version exited with $?"
  [ "$printed" = "$program $version" ] || fail "$program --version printed \"$printed\", the package is $version"
done

echo "== a package, the test server and a virtual register"
as_user mirvalt-emu image "$work/pkg/boot.bin" --bootloader 106 >/dev/null
as_user mirvalt-emu image "$work/pkg/fw.bin" --firmware C.2 --build 22500 --date 2026-10-01 >/dev/null
cp /usr/bin/dfu-sim "$work/pkg/dfu-util-static.exe"
cat >"$work/pkg/rules.json" <<'JSON'
{"RULES":[
 {"level":1,"bootloader":105,"file":"boot.bin","blver":106,"savesetting":true,"info":"Bootloader 106"},
 {"level":2,"bootloader":106,"file":"fw.bin","firmware":"C.1","fwver":"C.2","fwbuild":22500,
  "fwdate":"2026-10-01","savesetting":true,"info":"Firmware C.2"}
]}
JSON
as_user tessaro-pack build "$work/pkg" "$work/www/firmware/update.zip" >/dev/null
# The installed tool's single-file commands give the file back.
as_user tessaro-pack encrypt "$work/pkg/fw.bin" "$work/fw.enc" --password install-test >/dev/null
as_user tessaro-pack decrypt "$work/fw.enc" "$work/fw.back" --password install-test >/dev/null
cmp -s "$work/pkg/fw.bin" "$work/fw.back" || fail "tessaro-pack decrypt did not give the file back"

cat >"$work/registry-info.json" <<'JSON'
{"Types":{"SupportLogger":{"Versions":{"V1":[{"Url":"{logger}/"}]}}}}
JSON
# Started without the function: a function run in the background is a subshell of its own, and
# $! would name that subshell while the server, its child, outlived every kill. env execs the
# server, so $! is the server itself.
"${user_env[@]}" tessaro-testserver --root "$work/www" --registry-info "$work/registry-info.json" --logger \
  --logger-record "$work/logger" --ca-out "$work/ca.pem" >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 1 100); do
  grep -q '^http: ' "$work/server.out" && grep -q '^registry: ' "$work/server.out" && break
  sleep 0.1
done
http=$(sed -n 's/^http: //p' "$work/server.out")
registry=$(sed -n 's/^registry: //p' "$work/server.out")
[ -n "$http" ] && [ -n "$registry" ] || fail "the test server did not start: $(cat "$work/server.err")"
printf 'ver2\r\nTessaro install test\r\n//\r\nUpdate\r\n%s/firmware/update.zip\r\nBootloader 106, firmware C.2\r\n#\r\n' \
  "$http" >"$work/www/firmware/firmwareinfo.txt"

cat >"$home/.config/Veltrona/Tessaro.conf" <<CONF
[General]
CatalogueURL=$http/firmware/firmwareinfo.txt
DfuTool=/usr/bin/dfu-sim

[Telemetry]
RegistryURL=$registry/
CAFile=$work/ca.pem
CONF

as_user mirvalt-emu create reg --firmware C.1 --build 22414 --bootloader 105 >/dev/null
serial=$(as_user mirvalt-emu show reg | grep -o '"serial":"[^"]*"' | head -n 1 | cut -d'"' -f4)
[ -n "$serial" ] || fail "mirvalt-emu show printed no serial"
as_user mirvalt-emu set reg profile.resetOnFlash=true profile.notInitialisedCode=120 cell.1.1.3=1 >/dev/null

echo "== tessaro-cli updates the register, writing nothing below /usr"
status=0
as_user tessaro-cli --package 1 --yes </dev/null >"$work/cli.out" 2>&1 || status=$?
[ "$status" -eq 0 ] || {
  cat "$work/cli.out"
  fail "tessaro-cli exited with $status"
}
identity=$(as_user mirvalt-emu show reg)
for expected in '"firmware":"C.2"' '"build":22500' '"bootloader":106'; do
  grep -qF "$expected" <<<"$identity" || fail "the register does not show $expected after the update: $identity"
done

written=$(find /usr -newer "$marker" -print 2>/dev/null | head -n 20)
[ -z "$written" ] || fail "written below /usr during the run:"$'\n'"$written"

backup="$home/.local/share/Veltrona/Tessaro/ecrdata/$serial/tables.json"
[ -s "$backup" ] || fail "no backup at $backup; the data folder holds: $(find "$home/.local/share" -type f)"
ls "$work/logger"/*.body >/dev/null 2>&1 || fail "the support logger received no report"

kill "$server_pid"
wait "$server_pid" 2>/dev/null || true
# The server is gone, not only the process the kill was sent to.
! kill -0 "$server_pid" 2>/dev/null || fail "the test server (pid $server_pid) is still running after its kill"
servers_left=$(pgrep -f -- "--root $work/www" || true)
[ -z "$servers_left" ] || fail "a test server of this test is still running: $servers_left"
server_pid=""

echo "== dpkg --purge"
dpkg --purge "${packages[@]}" >"$work/dpkg-purge.log" 2>&1 || {
  cat "$work/dpkg-purge.log"
  fail "dpkg --purge failed"
}
for p in "${packages[@]}"; do
  ! installed "$p" || fail "$p is still installed after the purge"
done
left=$(while read -r path; do if [ -e "$path" ] || [ -L "$path" ]; then echo "$path"; fi; done <"$work/new-paths")
[ -z "$left" ] || fail "left after the purge:"$'\n'"$left"

passed=1
echo "install test passed"
