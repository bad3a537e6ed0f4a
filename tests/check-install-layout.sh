#!/usr/bin/env bash
# usage: check-install-layout.sh CMAKE BUILD_DIR APP_ID PROGRAM…
#
# Installs the build into a staging prefix and checks what a desktop needs of it: each PROGRAM
# (relative to the prefix; a module *.so among them) is there and loads, the installer stand-in runs, the desktop entry and the AppStream metainfo
# validate, and the desktop-file id, the icon name and the metainfo id are APP_ID.
set -uo pipefail
cmake=$1 build=$2 id=$3
shift 3
# Staged under DESTDIR: what goes to a fixed system folder (the polkit action) lands in the
# staging folder too, never in the machine's own.
destdir=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-install.XXXXXX")
trap 'rm -rf "$destdir"' EXIT
prefix=/opt/orvanta-setup-staged
stage="$destdir$prefix"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

DESTDIR="$destdir" "$cmake" --install "$build" --prefix "$prefix" >"$destdir.log" 2>&1 || { cat "$destdir.log"; rm -f "$destdir.log"; exit 1; }
rm -f "$destdir.log"

# The administrator helper's polkit action, where polkit reads it, naming the installed helper.
policy="$destdir/usr/share/polkit-1/actions/${ORVANTA_POLKIT_ACTION:-com.talvecor.orvanta.setup.install}.policy"
if [ -f "$policy" ]; then
  grep -q ">$prefix/libexec/orvanta-setup/install-helper<" "$policy" || fail "the polkit action does not name $prefix/libexec/orvanta-setup/install-helper"
  [ -x "$stage/libexec/orvanta-setup/install-helper" ] || fail "the administrator helper is not installed"
else
  fail "no polkit action in /usr/share/polkit-1/actions"
fi

for program in "$@"; do
  # A module (*.so) is loaded, not run: it is installed readable, not executable.
  if ! { [ -x "$stage/$program" ] || { [[ $program == *.so ]] && [ -f "$stage/$program" ]; }; }; then
    fail "$program is not installed"
    continue
  fi
  # The installed copy must load without the build tree (no build-tree run path needed).
  missing=$(ldd "$stage/$program" 2>&1 | grep 'not found')
  [ -z "$missing" ] || fail "$program does not load from the installed location: $missing"
done
# The installer stand-in runs from there: without arguments it refuses with its usage.
for program in "$@"; do
  [[ $program == */orvanta-setup/installer ]] && [ -x "$stage/$program" ] || continue
  installer="$stage/$program"
  output=$(timeout 10 "$installer" 2>&1 </dev/null)
  status=$?
  { [ "$status" -ge 1 ] && [ "$status" -lt 124 ] && [[ $output == *installer* ]]; } ||
    fail "the installed installer stand-in does not run (status $status): ${output:0:300}"
done

desktop="$stage/share/applications/$id.desktop"
if [ -f "$desktop" ]; then
  desktop-file-validate "$desktop" | grep -v ': hint: ' && fail "desktop-file-validate reports problems"
  desktop-file-validate "$desktop" >/dev/null || fail "desktop-file-validate rejects $id.desktop"
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  [ "$icon" = "$id" ] || fail "the desktop entry names the icon '$icon', not '$id'"
  exec_line=$(sed -n 's/^Exec=//p' "$desktop")
  if [ -d "$stage/bin" ] && ! [ -x "$stage/bin/${exec_line%% *}" ]; then
    fail "Exec=$exec_line names no program installed in bin/"
  fi
else
  fail "no desktop entry share/applications/$id.desktop"
fi

metainfo="$stage/share/metainfo/$id.metainfo.xml"
if [ -f "$metainfo" ]; then
  appstreamcli validate --no-net "$metainfo" >"$stage/appstream" 2>&1 || { cat "$stage/appstream"; fail "appstreamcli rejects the metainfo"; }
  grep -q "<id>$id</id>" "$metainfo" || fail "the metainfo's id is not $id"
  grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "the metainfo launches no $id.desktop"
else
  fail "no metainfo share/metainfo/$id.metainfo.xml"
fi

hicolor="$stage/share/icons/hicolor"
svg="$hicolor/scalable/apps/$id.svg"
if [ -f "$svg" ]; then
  grep -q '<svg' "$svg" || fail "$svg is no SVG picture"
else
  fail "no scalable icon share/icons/hicolor/scalable/apps/$id.svg"
fi
pngs=0
for folder in "$hicolor"/*x*; do
  [ -d "$folder" ] || continue
  size=${folder##*/}
  png="$folder/apps/$id.png"
  [ -f "$png" ] || { fail "no icon $size/apps/$id.png"; continue; }
  pngs=$((pngs + 1))
  # The PNG header's width and height (big-endian words at bytes 16 and 20) match the folder.
  read -r w1 w2 w3 w4 h1 h2 h3 h4 < <(od -An -tu1 -j16 -N8 "$png")
  actual="$(( (w1 << 24) | (w2 << 16) | (w3 << 8) | w4 ))x$(( (h1 << 24) | (h2 << 16) | (h3 << 8) | h4 ))"
  [ "$actual" = "$size" ] || fail "icon $size/apps/$id.png is $actual"
done
[ "$pngs" -ge 4 ] || fail "only $pngs PNG sizes in the hicolor theme"

stray=$(find "$stage" -type f \( -name 'tst_*' -o -name '*.a' -o -name 'orvanta-download-helper' -o -name 'orvanta-test-server' \))
[ -z "$stray" ] && [ -z "$(find "$stage" -name '*.h')" ] || fail "test or development files installed: $stray"

[ "$failures" -eq 0 ] || { echo "$failures problem(s); installed files:"; (cd "$stage" && find . -type f | sort); exit 1; }
echo "installed layout, desktop entry, metainfo and icons are sound"
