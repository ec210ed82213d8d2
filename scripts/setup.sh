#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, only what is missing:
# the Debian packages, then the npm packages of the workspace (which bring
# Node 22 for the client build, the tests and the agent scripts).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libsodium-dev nlohmann-json3-dev
  googletest libgtest-dev
  webkit2gtk-driver xvfb xauth dbus x11-utils xdotool fonts-dejavu-core curl ca-certificates
  # gdbus: the end-to-end tests answer the window's own questions over the session bus
  libglib2.0-bin
  # registering the qv: scheme with the desktop
  xdg-utils desktop-file-utils
)
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm ci only when the lock file changed since the last install.
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  echo "setup: npm ci"
  npm ci --no-audit --no-fund --loglevel=error
fi
