#!/bin/sh
# check_exports.sh LIBRARY ALLOW-LIST: fails when the library exports a symbol the list does not name.
set -u
library=$1
allow=$2
names=$(mktemp)
trap 'rm -f "$names"' EXIT
grep -v -e '^#' -e '^$' "$allow" >"$names"
exported=$(nm -D --defined-only "$library" | awk '{print $3}' | sort -u) || exit 1
[ -n "$exported" ] || { echo "check_exports.sh: $library exports nothing" >&2; exit 1; }
unexpected=$(printf '%s\n' "$exported" | grep -vxF -f "$names")
if [ -n "$unexpected" ]; then
  echo "check_exports.sh: $library exports symbols that $allow does not list:" >&2
  printf '  %s\n' $unexpected >&2
  exit 1
fi
echo "check_exports.sh: $(printf '%s\n' "$exported" | wc -l) exported symbols, all listed"
