#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need.
# Does nothing (and needs no network) when all of them are present.
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac  # --help: the comment above
set -euo pipefail
PKGS=(
  build-essential cmake ninja-build ccache pkg-config binutils lld
  qt6-base-dev qt6-image-formats-plugins libqt6svg6
  libboost-dev zlib1g-dev libminizip-dev libgif-dev libtiff-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool x11-utils fonts-dejavu-core fonts-liberation2 fontconfig
  python3-numpy sox unzip zip clang libclang-rt-14-dev
)
# Packages that parts of the project add, one per line, in tools/deps/*.txt.
here=$(cd "$(dirname "$0")" && pwd)
for f in "$here"/deps/*.txt; do
  [ -f "$f" ] || continue
  while read -r p _; do
    case "$p" in ""|\#*) ;; *) PKGS+=("$p") ;; esac
  done < "$f"
done
# One query for all of them (one per package takes half a minute): the installed ones,
# by name and by name with architecture.
declare -A installed=()
while IFS=$'\t' read -r name arch_name status; do
  if [ "$status" = "install ok installed" ]; then
    installed["$name"]=1
    installed["$arch_name"]=1
  fi
done < <(dpkg-query -W -f='${Package}\t${binary:Package}\t${Status}\n' "${PKGS[@]}" 2>/dev/null || true)
missing=()
for p in "${PKGS[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "install-deps: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
