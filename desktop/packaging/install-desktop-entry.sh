#!/usr/bin/env bash
# Registers a built program as the current user's handler of qv: links, so
# links opened on the desktop reach it (used by `make run`).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "$1")
case "$binary" in
  *[\"\`\$\\%]*) echo "install-desktop-entry: unusual characters in $binary; not registering" >&2; exit 0 ;;
esac
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$apps"
while IFS= read -r line; do
  if [[ $line == Exec=* ]]; then printf 'Exec="%s" %%u\n' "$binary"; else printf '%s\n' "$line"; fi
done <"$here/quorvane.desktop" >"$apps/quorvane.desktop"
if command -v update-desktop-database >/dev/null; then update-desktop-database "$apps" || true; fi
if command -v xdg-mime >/dev/null; then xdg-mime default quorvane.desktop x-scheme-handler/qv || true; fi
