#!/usr/bin/env bash
# Registers a built program as the current user's handler of qv: links and
# installs its icon into the user's hicolor theme (used by `make run`).
# Usage: install-desktop-entry.sh BINARY
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "$1")
data="${XDG_DATA_HOME:-$HOME/.local/share}"
apps="$data/applications"

# xdg-open without a desktop environment takes the first word of Exec as the
# command and understands no quoting, so Exec names a link whose path needs
# none; the binary itself may then live anywhere, "My Projects" included.
launcher="$data/quorvane/quorvane"
mkdir -p "$(dirname "$launcher")" "$apps"
ln -sfn "$binary" "$launcher"
case "$launcher" in
  *[\"\`\$\\%]*)
    echo "install-desktop-entry: unusual characters in $launcher; not registering" >&2
    exit 0
    ;;
  *[!A-Za-z0-9/._+-]*)
    echo "install-desktop-entry: $launcher needs quoting, which xdg-open without a desktop environment cannot read" >&2
    exec_line="Exec=\"$launcher\" %u"
    ;;
  *) exec_line="Exec=$launcher %u" ;;
esac
while IFS= read -r line; do
  if [[ $line == Exec=* ]]; then printf '%s\n' "$exec_line"; else printf '%s\n' "$line"; fi
done <"$here/quorvane.desktop" >"$apps/quorvane.desktop"

# The sizes launchers, menus and docks ask for; the file name gives the size.
icons="$data/icons/hicolor"
for png in "$here"/icons/*x*.png; do
  name=$(basename "$png" .png)
  case "$name" in
    *@2x) edge=${name%%x*}; size="$((edge * 2))x$((edge * 2))" ;;
    *) size=$name ;;
  esac
  install -D -m 644 "$png" "$icons/$size/apps/quorvane.png"
done
# A theme cache older than the folder is ignored; refresh it when there is one.
if [ -f "$icons/icon-theme.cache" ] && command -v gtk-update-icon-cache >/dev/null; then
  gtk-update-icon-cache -f -t -q "$icons" || true
fi

if command -v update-desktop-database >/dev/null; then update-desktop-database "$apps" || true; fi
if command -v xdg-mime >/dev/null; then xdg-mime default quorvane.desktop x-scheme-handler/qv || true; fi
