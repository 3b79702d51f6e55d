#!/bin/bash
# Draws a page that sta-dump --html wrote, as a 1280 px wide browser shows
# its top, into a PNG (docs/sta_dump_page.png is made this way):
#
#   scripts/page_screenshot.sh PAGE OUT.png [HEIGHT]
#
# Debian's chromium, headless; as root without its sandbox (which needs an
# unprivileged user) and in a network namespace of its own, so that the
# page can reach nothing (it asks for nothing: its policy forbids it).
set -eu
if [ $# -lt 2 ]; then
    echo "usage: $0 PAGE OUT.png [HEIGHT]" >&2
    exit 2
fi
page=$(realpath "$1")
out=$(realpath -m "$2")
height=${3:-2000}
profile=$(mktemp -d "${TMPDIR:-/tmp}/sta-shot.XXXXXX")
trap 'rm -rf "$profile"' EXIT
run=()
flags=(--headless --disable-gpu --hide-scrollbars --user-data-dir="$profile" --window-size=1280,"$height"
       --screenshot="$out")
if [ "$(id -u)" = 0 ]; then
    run=(unshare --net --)
    flags+=(--no-sandbox)
fi
"${run[@]}" chromium "${flags[@]}" "file://$page" >/dev/null 2>&1
[ -s "$out" ] && echo "$out"
