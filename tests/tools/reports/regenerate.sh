#!/usr/bin/env bash
# Writes the expected reports of this folder with the built x9x8check (build/tools/x9x8check):
# run it after a deliberate change of a report format, and read the diff before committing it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$here/../../.."
bin="$root/build/tools/x9x8check"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
model="$work/MODEL.json"
run() {  # run NAME MODEL-SOURCE ARGS...
  local name=$1 source=$2
  shift 2
  cp "$source" "$model"
  local rc=0
  (cd "$root" && "$bin" "$@" "$model" >"$work/out") || rc=$?
  if ((rc != 1)); then echo "$name: exit code $rc" >&2; exit 1; fi
  sed "s#$model#@MODEL@#g" "$work/out" >"$here/$name"
}
"$bin" generate --elements 400 --depth 5 --visible-share 0.3 --links 1 --seed 7 -o "$work/gen.json"
for format in text json jsonl sarif; do
  ext=$format
  [[ $format == text ]] && ext=txt
  run "part.$ext" "$root/examples/models/part.json" --format "$format"
  run "part-dry-run.$ext" "$root/examples/models/part.json" --format "$format" --dry-run
  run "part-delete.$ext" "$root/examples/models/part.json" --format "$format" --delete
  run "generated.$ext" "$work/gen.json" --format "$format"
done
