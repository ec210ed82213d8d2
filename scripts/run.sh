#!/usr/bin/env bash
# Starts devservice on localhost with a demo account, then the program
# pointed at it; stops devservice when the program ends.
set -euo pipefail
cd "$(dirname "$0")/.."
port=$1
binary=$2
mkdir -p .devservice-data
node devservice/src/main.ts --port "$port" --data .devservice-data &
service=$!
trap 'kill $service 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  curl -fsS "http://localhost:$port/api/health" >/dev/null 2>&1 && break
  sleep 0.1
done
bash desktop/packaging/install-desktop-entry.sh "$binary"
"$binary"
