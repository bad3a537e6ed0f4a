#!/usr/bin/env bash
# The demo: installs what is needed, builds Orvanta Setup against a demo release served from this
# machine, builds that release, serves it on 127.0.0.1 and opens the setup window. The server
# stops when the window closes.
#
# Settings (environment): ORVANTA_DEMO_PORT (default 47080), ORVANTA_DEMO_FULL_MB and
# ORVANTA_DEMO_LIGHT_MB (package sizes, default 400 and 150), ORVANTA_DEMO_RATE (transfer speed
# per connection in nginx's limit_rate form, default 12m; 0 = unlimited).
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build="$source_dir/build-demo"
port=${ORVANTA_DEMO_PORT:-47080}
site="http://127.0.0.1:$port"
[[ $port =~ ^[1-9][0-9]*$ ]] && [ "$port" -le 65535 ] || { echo "run.sh: ORVANTA_DEMO_PORT must be a port number, not '$port'" >&2; exit 2; }

step() { printf '\n== %s\n' "$*"; }

step "Installing the packages the build needs (sudo may ask for your password)"
"$source_dir/tools/deps.sh"

step "Building the demo release"
# The demo's signing key stays in the build folder, outside the served release.
key="$build/demo-release-key.pem"
"$source_dir/tools/demo/build-release.sh" "$build/demo-release" "$site" "$key"
public_key=$("$source_dir/tools/demo/release-key.sh" "$key")

step "Starting the demo server"
trap '"$source_dir/tools/demo/serve.sh" stop "$build/demo-server"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
ORVANTA_DEMO_OWNER_PID=$$ "$source_dir/tools/demo/serve.sh" start "$build/demo-release" "$port" "$build/demo-server"

prefix=/opt/orvanta-setup-demo
# The demo build's own polkit action: installing or removing it never changes the prompt of the
# program installed from its package.
policy=/usr/share/polkit-1/actions/com.talvecor.orvanta.setup.demo.install.policy
sudo_note=
[ "$(id -u)" -eq 0 ] || sudo_note=" When it is built, sudo asks for your password once, to install it in
   $prefix: its administrator helper runs as root, so it must be root's, out of your reach."
step "Building Orvanta Setup for the demo release (the first build takes several minutes).$sudo_note"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
log="$build/build.log"
mkdir -p "$build"
if ! cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANTA_BUILD_TESTS=OFF \
       "-DCMAKE_INSTALL_PREFIX=$prefix" -DORVANTA_POLKIT_ACTION=com.talvecor.orvanta.setup.demo.install \
       "-DORVANTA_MANIFEST_PUBLIC_KEY=$public_key" \
       "${launcher[@]}" "-DORVANTA_RELEASE_SITE=$site" "-DORVANTA_STORAGE_SITE=$site" >"$build/configure.log" 2>&1; then
  cat "$build/configure.log" >&2
  exit 1
fi
"$source_dir/tools/build-with-progress.sh" "$build" "$log" || exit 1

[ -x "$build/bin/orvanta-setup" ] || { echo "run.sh: $build/bin/orvanta-setup was not built" >&2; exit 1; }

# The administrator helper runs as root, so it and everything above it must be root's alone: the
# demo build is installed, with the helper's polkit action, under a root-owned prefix and run
# from there. Skipped when that copy is already the one just built.
installed_copy_is_current() {
  local file
  for file in bin/orvanta-setup libexec/orvanta-setup/install-helper libexec/orvanta-setup/installer libexec/orvanta-setup/orvanta-keyring.so; do
    cmp -s "$build/$file" "$prefix/$file" || return 1
  done
  grep -qF ">$prefix/libexec/orvanta-setup/install-helper<" "$policy" 2>/dev/null
}
if ! installed_copy_is_current; then
  step "Installing the demo build in $prefix (sudo may ask for your password)"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  if ! "${sudo_cmd[@]}" cmake --install "$build" >"$build/install.log" 2>&1; then
    cat "$build/install.log" >&2
    exit 1
  fi
  # Earlier demo builds took the production action's file; it is the package's again.
  shared=/usr/share/polkit-1/actions/com.talvecor.orvanta.setup.install.policy
  if grep -qF ">$prefix/libexec/orvanta-setup/install-helper<" "$shared" 2>/dev/null; then
    "${sudo_cmd[@]}" rm -f "$shared"
  fi
fi

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display to open the window on; on a machine without a desktop: xvfb-run -a $0" >&2
  exit 1
fi
step "Opening Orvanta Setup (the demo server stops when its window closes)"
status=0
"$prefix/bin/orvanta-setup" || status=$?
exit "$status"
