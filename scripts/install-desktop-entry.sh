#!/usr/bin/env bash
# Registers the desktop program for the current user: installs orvallo.desktop (pointing at
# the given program) into ~/.local/share/applications and its icon into ~/.local/share/icons,
# refreshes the desktop database and makes it the handler of orvallo:// and parlanto:// links.
#   scripts/install-desktop-entry.sh [path/to/orvallo-desktop]   (default: build/orvallo-desktop)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$here/build/orvallo-desktop}
program=$(realpath -m -- "$program")
if [ ! -x "$program" ]; then
  echo "install-desktop-entry: $program is not an executable program; build it first" >&2
  exit 1
fi

data_home=${XDG_DATA_HOME:-$HOME/.local/share}
config_home=${XDG_CONFIG_HOME:-$HOME/.config}
applications="$data_home/applications"
mkdir -p "$applications"

# Exec needs quoting when the path holds anything beyond plain characters; inside the quotes
# the desktop entry format escapes ", `, $ and \ with a backslash (and the file format then
# doubles the backslash).
exec_path=$program
if [[ ! $program =~ ^[A-Za-z0-9/._+-]+$ ]]; then
  escaped=$(printf '%s' "$program" | sed -e 's/[\\"`$]/\\\\&/g')
  exec_path="\"$escaped\""
fi
# The path goes into a sed replacement: protect \, & and the delimiter there.
replacement=$(printf '%s' "$exec_path" | sed -e 's/[\\&|]/\\&/g')
sed -e "s|^Exec=.*|Exec=$replacement %u|" "$here/packaging/orvallo.desktop" \
  >"$applications/orvallo.desktop.tmp"
mv "$applications/orvallo.desktop.tmp" "$applications/orvallo.desktop"

# The icon the entry names, in the user's own icon theme folder.
icons="$data_home/icons/hicolor/scalable/apps"
mkdir -p "$icons"
cp "$here/packaging/icons/orvallo.svg" "$icons/orvallo.svg"

if command -v update-desktop-database >/dev/null; then
  update-desktop-database "$applications"
fi

set_default() {
  local type=$1
  if command -v xdg-mime >/dev/null; then
    xdg-mime default orvallo.desktop "$type"
    return
  fi
  # Without xdg-utils: the same entry in the user's mimeapps.list.
  local list="$config_home/mimeapps.list"
  mkdir -p "$config_home"
  touch "$list"
  python3 - "$list" "$type" <<'PY'
import sys
path, mime = sys.argv[1], sys.argv[2]
lines = open(path, encoding="utf-8").read().splitlines()
out, section, done = [], None, False
for line in lines:
    stripped = line.strip()
    if stripped.startswith("[") and stripped.endswith("]"):
        if section == "[Default Applications]" and not done:
            out.append(f"{mime}=orvallo.desktop")
            done = True
        section = stripped
    elif section == "[Default Applications]" and stripped.split("=", 1)[0] == mime:
        if not done:
            out.append(f"{mime}=orvallo.desktop")
            done = True
        continue
    out.append(line)
if not done:
    if section != "[Default Applications]":
        if out and out[-1].strip():
            out.append("")
        out.append("[Default Applications]")
    out.append(f"{mime}=orvallo.desktop")
open(path, "w", encoding="utf-8").write("\n".join(out) + "\n")
PY
}
set_default x-scheme-handler/orvallo
set_default x-scheme-handler/parlanto
echo "Installed $applications/orvallo.desktop for $program"
