#!/usr/bin/env bash
# Installs what building, running and testing Sorvanti needs on Debian 12.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
  build-essential cmake ninja-build pkg-config git ca-certificates \
  juce-modules-source libasound2-dev libfreetype-dev libfontconfig1-dev \
  libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxss-dev \
  libgl-dev libcurl4-gnutls-dev libgtk-3-dev libwebkit2gtk-4.0-dev \
  libgtest-dev libbenchmark-dev clang libclang-rt-14-dev ccache \
  xvfb xdotool x11-utils imagemagick alsa-utils
