#!/usr/bin/env bash
# The ground floors stand alone: nothing in Sources/Core or Sources/Platform includes a header of
# the floors built on them (Sources/UI, Sources/Audio, Sources/Other). Prints each offending line
# and fails when there is one.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
if grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](\.\./)*(UI|Audio|Other)/' Sources/Core Sources/Platform; then
  echo "check-floors: Sources/Core and Sources/Platform must not include the floors above them" >&2
  exit 1
fi
echo "check-floors: the ground floors include nothing above them"
