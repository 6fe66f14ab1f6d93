#!/usr/bin/env bash
# Builds the program and opens its window. It points at a local download server
# (nginx on localhost, with a certificate authority made for it) that serves a
# sample manifest and sample plugin packages, so the whole flow can be tried here.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps-linux.sh
exec bash scripts/demo-server.sh
