#!/usr/bin/env bash
# Starts tools/catalogue_server.py on a free loopback port and fetches sample pages through it,
# as a proxy and as an ordinary server, comparing the bytes with the files.
#   catalogue_server_smoke.sh PYTHON CURL SOURCE_DIR
set -euo pipefail
python=$1 curl=$2 source=$3
site="$source/sample/site"
scratch=$(mktemp -d)
server_pid=
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

"$python" "$source/tools/catalogue_server.py" --root "$site" --port 0 --lifetime 60 \
  >"$scratch/out" 2>"$scratch/err" &
server_pid=$!
for _ in $(seq 100); do
  [[ -s "$scratch/out" ]] && break
  sleep 0.1
done
read -r word port <"$scratch/out" || true
[[ "$word" == port && "$port" =~ ^[0-9]+$ ]] || { echo "no port line"; cat "$scratch/err"; exit 1; }

# fetch OUTPUT ARGS...: prints the status code. Proxy settings of the environment are ignored:
# a request goes through the server as a proxy only when it is given with --proxy.
fetch() {
  local out=$1; shift
  env -u http_proxy -u HTTP_PROXY -u all_proxy -u ALL_PROXY \
    "$curl" --silent --show-error --max-time 20 -o "$out" -w '%{http_code}' "$@"
}
fail() { echo "FAIL: $*"; exit 1; }

# Through the server as a proxy, the way the harvester asks for pages.
status=$(fetch "$scratch/a" --proxy "http://127.0.0.1:$port" 'http://www.zevaro.com/tools.html?page_=1')
[[ "$status" == 200 ]] || fail "proxy request gave $status"
cmp "$scratch/a" "$site/tools.html?page_=1" || fail "proxy request: bytes differ"

# Two pictures on one kept-alive connection, asked for as ordinary paths.
status=$(fetch "$scratch/b" "http://127.0.0.1:$port/jpg/1001.jpg" -o "$scratch/c" \
  "http://127.0.0.1:$port/jpg_zoom/1002.jpg")
[[ "$status" == 200200 ]] || fail "picture requests gave $status"
cmp "$scratch/b" "$site/jpg/1001.jpg" || fail "jpg/1001.jpg: bytes differ"
cmp "$scratch/c" "$site/jpg_zoom/1002.jpg" || fail "jpg_zoom/1002.jpg: bytes differ"

# Unknown addresses, and other hosts, get 404 with a small HTML page.
status=$(fetch "$scratch/d" --proxy "http://127.0.0.1:$port" 'http://www.zevaro.com/descr/9999.html')
[[ "$status" == 404 ]] || fail "unknown page gave $status"
grep -q '<HTML>' "$scratch/d" || fail "404 without an HTML body"
status=$(fetch "$scratch/e" --proxy "http://127.0.0.1:$port" 'http://example.org/tools.html')
[[ "$status" == 404 ]] || fail "another host gave $status"
status=$(fetch "$scratch/f" "http://127.0.0.1:$port/../../etc/passwd" --path-as-is)
[[ "$status" == 404 ]] || fail "a path out of the root gave $status"

echo "catalogue server on port $port: ok"
