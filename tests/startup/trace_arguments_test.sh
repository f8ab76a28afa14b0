#!/usr/bin/env bash
# trace_arguments_test.sh SCRIPT BUILD-DIR
# The main job's argument handling: every usage error and bad OUTPUT is refused with exit 2 and one line
# of its own (no error of a command it runs, no shell error), before anything runs; both forms trace with
# an existing build given as "--build-dir DIR" or "--build-dir=DIR", and the "read it" hint pastes into a
# shell as it is printed.
set -uo pipefail

script=$1
build=$2
tmp=$(mktemp -d)
trap 'chmod -R u+w "$tmp" 2>/dev/null; rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

mkdir "$tmp/folder" "$tmp/log-is-a-folder.pb.log" "$tmp/read-only"
touch "$tmp/a-file" "$tmp/read-only-trace.pb"
chmod a-w "$tmp/read-only" "$tmp/read-only-trace.pb"

# name | what stderr's one line holds | arguments after --build-dir (one per line)
refusals=(
  "OUTPUT is a folder|OUTPUT '$tmp/folder' is a folder|3
$tmp/folder"
  "OUTPUT ends in a slash|names a folder|--output
$tmp/new/"
  "OUTPUT's folder is a file|OUTPUT cannot go in '$tmp/a-file': it is a file|--output
$tmp/a-file/trace.pb"
  "OUTPUT's folder cannot be made|cannot create the folder '/proc/lumagrid-none'|--output=/proc/lumagrid-none/trace.pb"
  "OUTPUT's folder is not writable|cannot write '/sys/trace.pb': its folder '/sys' is not writable|--output
/sys/trace.pb"
  "OUTPUT's log is a folder|'$tmp/log-is-a-folder.pb.log' is a folder|--output
$tmp/log-is-a-folder.pb"
  "OUTPUT without a value|--output needs a value|--output"
  "OUTPUT empty|--output needs a value|--output="
  "OUTPUT twice|OUTPUT given twice|--output
$tmp/a.pb
3
$tmp/b.pb"
  "FRAMES not a number|FRAMES must be a number from 1 to 1000000, not 'vkcube' (to trace a program|vkcube"
  "FRAMES zero|not '0'|--frames=0"
  "FRAMES too large to count|not '99999999999999999999'|99999999999999999999"
  "three positional arguments|usage: scripts/trace|3
$tmp/a.pb
extra"
  "--frames with a COMMAND|--frames is the sample's frame count|--frames
3
--
vkcube"
  "FRAMES with a COMMAND|FRAMES and OUTPUT belong to the sample|3
--
vkcube"
  "-- without a COMMAND|-- must be followed by the COMMAND|--"
  "COMMAND not found|COMMAND 'lumagrid-no-such-program' is not found|--
lumagrid-no-such-program"
  "unknown option|unknown option --fast|--fast"
)
# As root every folder is writable; elsewhere a folder without write permission is refused too.
if [ "$(id -u)" -ne 0 ]; then
  refusals+=("OUTPUT in a read-only folder|its folder '$tmp/read-only' is not writable|--output
$tmp/read-only/trace.pb"
             "OUTPUT a read-only file|cannot write '$tmp/read-only-trace.pb': the file is not writable|--output
$tmp/read-only-trace.pb")
fi

check_refusal() {
  local name=$1 expected=$2
  shift 2
  local status=0
  "$script" "$@" >"$tmp/out" 2>"$tmp/err" || status=$?
  local lines
  lines=$(wc -l <"$tmp/err")
  [ $status -eq 2 ] || fail "$name: exit $status, not 2"
  [ "$lines" -eq 1 ] || fail "$name: $lines lines on stderr, not one: $(cat "$tmp/err")"
  grep -qF -- "$expected" "$tmp/err" || fail "$name: stderr lacks \"$expected\": $(cat "$tmp/err")"
  grep -q '^scripts/trace: ' "$tmp/err" || fail "$name: the line is not the script's own: $(cat "$tmp/err")"
  [ ! -s "$tmp/out" ] || fail "$name: printed on stdout: $(cat "$tmp/out")"
}

for entry in "${refusals[@]}"; do
  IFS='|' read -r name expected _ <<<"$entry"
  rest=${entry#*|*|}
  mapfile -t args <<<"$rest"
  check_refusal "$name" "$expected" --build-dir "$build" "${args[@]}"
done
check_refusal "--build-dir without a value" "--build-dir needs a value" --build-dir
check_refusal "--build-dir not a folder" "--build-dir '$tmp/none' is not a folder" --build-dir="$tmp/none" 3
ls "$tmp/new" "$tmp/a.pb" "$tmp/b.pb" >/dev/null 2>&1 && fail "a refused run left files behind"

# Runs a trace that must succeed; checks the summary holds `expected` and that the hint decodes the trace.
check_trace() {
  local name=$1 expected=$2
  shift 2
  local status=0
  "$@" >"$tmp/out" 2>"$tmp/err" || status=$?
  if [ $status -ne 0 ]; then
    fail "$name: exit $status: $(cat "$tmp/out" "$tmp/err")"
    return
  fi
  grep -qE -- "$expected" "$tmp/out" || fail "$name: the summary lacks /$expected/: $(cat "$tmp/out")"
  local hint
  hint=$(sed -n 's/^ *read it: //p' "$tmp/out")
  [ -n "$hint" ] || { fail "$name: no \"read it\" hint"; return; }
  bash -c "$hint" >"$tmp/decoded" 2>&1 || fail "$name: the hint does not run as printed: $hint: $(cat "$tmp/decoded")"
  grep -q "trusted_packet_sequence_id" "$tmp/decoded" || fail "$name: the hint decodes no packet: $hint"
}

check_trace "the sample, --build-dir DIR, an OUTPUT to quote" "^render-stage events: +[1-9]" \
  "$script" --build-dir "$build" 3 "$tmp/with space/it's.pb"
# vkcube submits once to set up and once per frame.
check_trace "vkcube, --build-dir=DIR" "^queue-submit events: +11$" \
  xvfb-run -a "$script" --build-dir="$build" --output "$tmp/vk cube/trace.pb" -- vkcube --c 10

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all cases passed"
