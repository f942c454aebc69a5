#!/usr/bin/env bash
# Sets up the machine, builds the library and runs the example model through it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash .ci/install-deps
cmake --preset host
cmake --build --preset host --target zvela_run zvela_example_model
./build/host/zvela_run --model build/host/example.zvm --runs 20 "$@"
