#!/bin/sh
# Runs a Vulkan program through the real loader with lavapipe and our layer, and checks its output.
#
#   run_under_layer.sh --icd MANIFEST --layer-dir DIR --layers A[:B...] [--preload LIB]... [--no-leak-check]
#                      [--expect PATTERN]... [--forbid PATTERN]... -- PROGRAM [ARGS...]
#
# Fails when the program fails, when the loader did not put "VkRenderStagesProducer" into both the
# instance and the device chain, when no output line matches an --expect pattern or a line matches a
# --forbid pattern (extended regular expressions). --preload adds libraries to LD_PRELOAD in order
# (the AddressSanitizer runtime, for programs that load an instrumented layer without being built
# with it); --no-leak-check turns LeakSanitizer off (for programs whose leaks are not ours).
set -u

icd=""
layer_dir=""
layers=""
preload=""
leak_check=1
expects_file=$(mktemp)
forbids_file=$(mktemp)
output=$(mktemp)
trap 'rm -f "$expects_file" "$forbids_file" "$output"' EXIT

while [ $# -gt 0 ]; do
  case "$1" in
    --icd) icd=$2; shift 2 ;;
    --layer-dir) layer_dir=$2; shift 2 ;;
    --layers) layers=$2; shift 2 ;;
    --preload) preload="${preload:+$preload:}$2"; shift 2 ;;
    --no-leak-check) leak_check=0; shift ;;
    --expect) printf '%s\n' "$2" >>"$expects_file"; shift 2 ;;
    --forbid) printf '%s\n' "$2" >>"$forbids_file"; shift 2 ;;
    --) shift; break ;;
    *) echo "run_under_layer.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ -n "$icd" ] && [ -n "$layer_dir" ] && [ -n "$layers" ] && [ $# -gt 0 ] || { echo "run_under_layer.sh: missing arguments" >&2; exit 2; }

# Our manifest first, then the system's explicit layers (the validation layer lives there).
export VK_LAYER_PATH="$layer_dir:/usr/share/vulkan/explicit_layer.d"
export VK_INSTANCE_LAYERS="$layers"
export VK_ICD_FILENAMES="$icd"
export NODEVICE_SELECT=1
export VK_LOADER_DEBUG=layer
[ -n "$preload" ] && export LD_PRELOAD="$preload${LD_PRELOAD:+:$LD_PRELOAD}"
[ $leak_check -eq 0 ] && export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

"$@" >"$output" 2>&1
status=$?
grep -v -e '^DEBUG | LAYER:' -e 'Searching for' -e '^LAYER: ' "$output"
if [ $status -ne 0 ]; then
  echo "run_under_layer.sh: $1 exited with $status" >&2
  exit 1
fi

failed=0
for chain in 'Insert instance layer "VkRenderStagesProducer"' 'Inserted device layer "VkRenderStagesProducer"'; do
  if ! grep -qF "$chain" "$output"; then
    echo "run_under_layer.sh: the loader did not report: $chain" >&2
    failed=1
  fi
done
while IFS= read -r text; do
  if ! grep -qE -- "$text" "$output"; then
    echo "run_under_layer.sh: missing from the output: $text" >&2
    failed=1
  fi
done <"$expects_file"
while IFS= read -r text; do
  if grep -qE -- "$text" "$output"; then
    echo "run_under_layer.sh: in the output, and must not be: $text" >&2
    failed=1
  fi
done <"$forbids_file"
exit $failed
