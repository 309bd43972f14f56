#!/usr/bin/env bash
# Installs the peers the benches measure themselves against (Pd for Graph256, scsynth and Pd
# for the voice). Only the benches need them: ./run.sh and ./test.sh never call this.
set -euo pipefail
PKGS=(puredata-core supercollider-server)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "setup_peers: installing ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then SUDO=; else SUDO=sudo; fi
$SUDO flock /tmp/qv-apt.lock apt-get install -y --no-install-recommends "${missing[@]}"
