#!/usr/bin/env bash
# Runs one fuzz target for tools/fuzz.sh, after checking that the code under test is
# instrumented, not merely linked with the sanitizer runtimes (which define their report
# functions whether or not anything calls them):
#   tools/fuzz_one.sh BUILD_DIR TARGET SECONDS WORK SOURCE_DIR
#   tools/fuzz_one.sh --check BUILD_DIR TARGET
# TARGET as ninja names it (e.g. fuzz/midi/fuzz_midi); SOURCE_DIR holds its seeds (corpus/,
# crashes/ where inputs that once failed are kept, a .dict file); new inputs and any finding
# go to WORK, never into the source tree.
# Every object the build links into the target (its own and those of the project's static
# libraries, assembly sources aside) that holds code must call into AddressSanitizer (its
# module constructor calls __asan_init), and each library must call into
# UndefinedBehaviorSanitizer somewhere. Exit 0 when so; 2 with the objects that are
# not, on stderr. --help (or -h) prints this.
set -euo pipefail
usage() { sed -n '2,/^# not, on stderr/s/^# \{0,1\}//p' "$0"; }
case "${1:-}" in
  --help | -h) usage; exit 0 ;;
esac
CHECK_ONLY=""
if [ "${1:-}" = --check ]; then
  CHECK_ONLY=1
  shift
fi
if { [ -n "$CHECK_ONLY" ] && [ $# -ne 2 ]; } || { [ -z "$CHECK_ONLY" ] && [ $# -ne 5 ]; }; then
  echo "fuzz_one.sh: wrong number of arguments" >&2
  usage >&2
  exit 2
fi
BUILD_DIR=$1
TARGET=$2
# The link step's inputs: object files and static libraries of this build.
mapfile -t inputs < <(ninja -C "$BUILD_DIR" -t query "$TARGET" |
  awk '/^  input:/ {on=1; next} /^  outputs:/ {on=0} on && NF {print $NF}' | sort -u | grep -E '\.(o|a)$' || true)
[ ${#inputs[@]} -gt 0 ] || { echo "fuzz.sh: $TARGET: no objects found in $BUILD_DIR" >&2; exit 2; }
files=()
for f in "${inputs[@]}"; do
  case "$f" in /*) ;; *) f=$BUILD_DIR/$f ;; esac
  [ -f "$f" ] || { echo "fuzz.sh: $TARGET: $f is missing" >&2; exit 2; }
  files+=("$f")
done
# nm -A prints "file:symbol line" (archives "lib.a:member.o:..."); one awk pass groups by object.
report=$(nm -A "${files[@]}" 2>/dev/null | awk '
  {
    line = $0
    n = split(line, part, ":")
    if (n >= 3 && part[1] ~ /\.a$/) { lib = part[1]; obj = part[1] ":" part[2] } else { lib = "the target'"'"'s own objects"; obj = part[1] }
    rest = substr(line, length(obj) + 2)
    m = split(rest, f, " ")
    type = (m >= 3) ? f[2] : f[1]; name = f[m]
    if (obj ~ /\.S\.o$/ || obj ~ /\.s\.o$/) next
    objs[obj] = lib
    if (type ~ /^[TtW]$/ && name !~ /^(asan|ubsan|sancov)\./) code[obj] = 1
    if (type == "U" && name == "__asan_init") asan[obj] = 1
    if (type == "U" && name ~ /^__ubsan_handle/) ubsan[lib] = 1
    if (type ~ /^[TtW]$/) libcode[lib] = 1
  }
  END {
    for (o in objs) if (code[o] && !asan[o]) print "not built with AddressSanitizer: " o
    for (o in objs) { l = objs[o]; if (l ~ /\.a$/ && libcode[l] && !ubsan[l] && !said[l]++) print "no UndefinedBehaviorSanitizer check in: " l }
  }' | sort)
if [ -n "$report" ]; then
  echo "fuzz.sh: $TARGET is not instrumented (a fault in it would go unseen):" >&2
  echo "$report" | head -20 | sed 's/^/  /' >&2
  exit 2
fi
[ -n "$CHECK_ONLY" ] && exit 0
SECONDS_EACH=$3
WORK=$4
SRC=$5
mkdir -p "$WORK/corpus"
seeds=()
for d in corpus crashes; do [ -d "$SRC/$d" ] && seeds+=("$SRC/$d"); done
dict=()
for d in "$SRC"/*.dict; do [ -f "$d" ] && dict=("-dict=$d"); done
echo "== $(basename "$TARGET"): ${SECONDS_EACH} s from ${seeds[*]:-no seeds}"
log=$WORK/log.txt
if "$BUILD_DIR/$TARGET" -max_total_time="$SECONDS_EACH" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
    "${dict[@]}" -artifact_prefix="$WORK/" "$WORK/corpus" "${seeds[@]}" >"$log" 2>&1; then
  echo "   ok: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?') runs"
else
  echo "   FAILED (log $log):"
  grep -E "ERROR|SUMMARY|runtime error|Test unit written|deadly signal" "$log" | head -8 | sed 's/^/   /'
  exit 1
fi
