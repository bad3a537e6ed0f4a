#!/usr/bin/env bash
# Builds Orvanta Setup as the production program (Release, no tests, Debian's hardening flags),
# makes its Debian package with CPack, checks what the package holds and runs lintian on it.
# The package's path is the last line printed.
#
#   tools/package.sh [BUILD_DIR [cmake options…]]     BUILD_DIR defaults to build-package
#
# cmake options change what is built, e.g. -DORVANTA_RELEASE_SITE=http://127.0.0.1:47080
# -DORVANTA_STORAGE_SITE=http://127.0.0.1:47080 for the demo site. Install the package with
# `sudo apt install ./orvanta-setup_*.deb`, remove it with `sudo apt remove orvanta-setup`.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-package}
[ $# -gt 0 ] && shift
tools/deps.sh
for tool in cpack dpkg-deb dpkg-shlibdeps dpkg-buildflags lintian; do
  command -v "$tool" >/dev/null || { echo "package.sh: $tool is missing (tools/deps.sh installs it)" >&2; exit 1; }
done

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
mkdir -p "$dir"
if ! cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANTA_BUILD_TESTS=OFF "${launcher[@]}" \
       "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
       "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)" \
       "-DCMAKE_SHARED_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)" \
       "-DCMAKE_MODULE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)" "$@" >"$dir/configure.log" 2>&1; then
  cat "$dir/configure.log" >&2
  exit 1
fi
tools/build-with-progress.sh "$dir" "$dir/build.log"
rm -rf "$dir/package"
if ! (cd "$dir" && cpack -G DEB) >"$dir/cpack.log" 2>&1; then
  cat "$dir/cpack.log" >&2
  exit 1
fi
debs=("$dir"/package/orvanta-setup_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { cat "$dir/cpack.log" >&2; echo "package.sh: no single package in $dir/package" >&2; exit 1; }
deb=${debs[0]}

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
field() { dpkg-deb -f "$deb" "$1"; }
version=$(field Version) arch=$(field Architecture)
[ "${deb##*/}" = "orvanta-setup_${version}_${arch}.deb" ] || fail "the file is named ${deb##*/}, not orvanta-setup_${version}_${arch}.deb"
[ "$arch" = "$(dpkg --print-architecture)" ] || fail "the package is for $arch"

# Every entry root's; the helpers where the program looks for them, executable, and no other user
# can change them.
listing=$(dpkg-deb -c "$deb")
not_roots=$(awk '$2 != "root/root"' <<<"$listing")
[ -z "$not_roots" ] || fail "entries not owned by root: $not_roots"
mode_of() { awk -v path="./$1" '$6 == path { print $1 }' <<<"$listing"; }
for program in usr/bin/orvanta-setup usr/libexec/orvanta-setup/install-helper usr/libexec/orvanta-setup/installer; do
  [ "$(mode_of "$program")" = -rwxr-xr-x ] || fail "$program is not in the package as -rwxr-xr-x (${listing:+$(mode_of "$program")})"
done
[ "$(mode_of usr/libexec/orvanta-setup/orvanta-keyring.so)" = -rw-r--r-- ] || fail "the keyring module is not in the package as -rw-r--r--"
policy=usr/share/polkit-1/actions/com.talvecor.orvanta.setup.install.policy
for file in "$policy" usr/share/applications/com.talvecor.OrvantaSetup.desktop \
            usr/share/metainfo/com.talvecor.OrvantaSetup.metainfo.xml \
            usr/share/icons/hicolor/scalable/apps/com.talvecor.OrvantaSetup.svg \
            usr/share/icons/hicolor/48x48/apps/com.talvecor.OrvantaSetup.png \
            usr/share/man/man1/orvanta-setup.1.gz \
            usr/share/doc/orvanta-setup/copyright usr/share/doc/orvanta-setup/changelog.Debian.gz; do
  [ -n "$(mode_of "$file")" ] || fail "$file is not in the package"
done
stray=$(awk '{ print $6 }' <<<"$listing" | grep -vE '^\./(usr/(bin|libexec/orvanta-setup|share/(applications|metainfo|icons|man|doc|polkit-1|lintian))(/|$)|usr/$|usr/share/$|usr/libexec/$|$)' || true)
[ -z "$stray" ] || fail "unexpected entries: $stray"

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
grep -qF '>/usr/libexec/orvanta-setup/install-helper<' "$unpacked/$policy" || fail "the polkit action does not name /usr/libexec/orvanta-setup/install-helper"
[ "$(sed -n 's/^Exec=//p' "$unpacked/usr/share/applications/com.talvecor.OrvantaSetup.desktop")" = orvanta-setup ] ||
  fail "the desktop entry does not start orvanta-setup"
for program in usr/bin/orvanta-setup usr/libexec/orvanta-setup/install-helper usr/libexec/orvanta-setup/installer usr/libexec/orvanta-setup/orvanta-keyring.so; do
  file -b "$unpacked/$program" | grep -q ', stripped' || fail "$program is not stripped"
done
# Linked libraries come from dpkg-shlibdeps, besides what is loaded by name and listed by hand.
depends=$(field Depends)
for derived in libc6 libstdc++6 libqt6core6 libqt6quick6 libsecret-1-0; do
  [[ $depends == *"$derived "* || $depends == *"$derived,"* || $depends == *"$derived" ]] || fail "Depends names no $derived: $depends"
done

lintian_log="$dir/lintian.log"
lintian --info --display-info --fail-on error,warning "$deb" >"$lintian_log" 2>&1 || fail "lintian: $(cat "$lintian_log")"
[ "$failures" -eq 0 ] || exit 1
echo "== lintian: no error or warning; $(grep -cE '^[IPX]: ' "$lintian_log") other remark(s) in $lintian_log"
echo "$deb"
