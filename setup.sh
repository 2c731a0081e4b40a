#!/usr/bin/env bash
# Installs the Debian packages Clipwright needs (only when one is missing) and builds it into build/.
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake g++ make pkg-config qtbase5-dev qtbase5-dev-tools
          mkvtoolnix mediainfo x264 ffmpeg
          libffms2-dev libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
          xvfb xauth strace)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
if (( ${#missing[@]} )); then
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
