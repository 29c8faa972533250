#!/usr/bin/env bash
# Installs what is missing, builds Sorvanti in Release and starts the application.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target Sorvanti_Standalone
exec ./build/Sorvanti_artefacts/Release/Standalone/Sorvanti
