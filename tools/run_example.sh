#!/usr/bin/env bash
# Sets up the machine, builds the library and runs the streaming example model through it in
# chunks of 16 feature frames, the layer states carried from chunk to chunk.
set -euo pipefail
cd "$(dirname "$0")/.."
bash .ci/install-deps
cmake --preset host
cmake --build --preset host --target zvela_run zvela_example_model
./build/host/zvela_run --model build/host/example.zvm --stream 50 "$@"
