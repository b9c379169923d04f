#!/usr/bin/env bash
# Builds Zolva with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan)
# and runs every test, then with ThreadSanitizer (build-tsan) and runs the
# server tests. Not part of CI.
#   bash scripts/sanitize.sh         # both
#   bash scripts/sanitize.sh asan    # only the first
#   bash scripts/sanitize.sh tsan    # only the second
# ZOLVA_SANITIZE_JOBS (default: every core) bounds both the compilers and the
# tests run at once: an instrumented compile takes several times the memory of
# a normal one, and the machine is shared.
# Every process of a run (test programs, the servers and tools they start)
# writes its AddressSanitizer, LeakSanitizer and ThreadSanitizer reports to
# files below <build>/sanitizer-logs, so a report from a server child fails the
# run even when the test itself passed. UndefinedBehaviorSanitizer beside
# AddressSanitizer writes only to standard error: it stops the process
# (halt_on_error), which fails a test program or a tool run at once, and the
# test harness fails a test whose server log holds a report. A run is clean
# when every test passes and no report file was written.
# Suppressions (outside libraries only, each with its reason) are in
# scripts/sanitize/.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
which="${1:-all}"
jobs="${ZOLVA_SANITIZE_JOBS:-$(nproc)}"

# The sanitizers' instrumentation makes g++ 12 warn of maybe-uninitialised
# members deep inside the standard library's regex and function templates.
configure_and_build() {  # dir, flags
  local dir=$1 flags="$2 -Wno-maybe-uninitialized"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize -DZOLVA_TEST_TIMEOUT=1800 \
    -DCMAKE_C_FLAGS_SANITIZE="$flags" -DCMAKE_CXX_FLAGS_SANITIZE="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS_SANITIZE="$flags" -DCMAKE_SHARED_LINKER_FLAGS_SANITIZE="$flags" \
    >/dev/null || return 1
  cmake --build "$dir" --parallel "$jobs" || return 1
  # The sanitizer runtimes replace the allocator and the threading calls of a
  # shared libstdc++; a copy linked into the server would bypass them.
  if ! readelf -d "$dir/zolva-server" | grep -q 'NEEDED.*libstdc++'; then
    echo "== $dir/zolva-server links libstdc++ statically; sanitizer builds need the shared one"
    return 1
  fi
}

# Runs ctest in dir with the given extra arguments; prints the reports and
# fails when a test failed or any process wrote a report.
run_tests() {  # dir, ctest arguments...
  local dir=$1
  shift
  local logs="$root/$dir/sanitizer-logs"
  rm -rf "$logs"
  mkdir -p "$logs"
  local rc=0
  local started=$SECONDS
  (cd "$dir" && "${wrap[@]}" ctest --output-on-failure --parallel "$jobs" "$@") || rc=1
  echo "== $dir: tests took $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s"
  local reports
  reports=$(find "$logs" -type f -size +0 | sort)
  if [ -n "$reports" ]; then
    echo "== sanitizer reports:"
    for f in $reports; do
      echo "---- $f"
      head -c 20000 "$f"
    done
    rc=1
  fi
  return $rc
}

status=0
wrap=(env)

if [ "$which" = all ] || [ "$which" = asan ]; then
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer (build-asan)"
  configure_and_build build-asan \
    "-O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined" || exit 1
  logs="$root/build-asan/sanitizer-logs"
  export ASAN_OPTIONS="log_path=$logs/asan:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:abort_on_error=0"
  export LSAN_OPTIONS="suppressions=$root/scripts/sanitize/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  run_tests build-asan || status=1
  unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS
fi

if [ "$which" = all ] || [ "$which" = tsan ]; then
  echo "== ThreadSanitizer (build-tsan), server tests"
  configure_and_build build-tsan "-O1 -g -fno-omit-frame-pointer -fsanitize=thread" || exit 1
  logs="$root/build-tsan/sanitizer-logs"
  export TSAN_OPTIONS="log_path=$logs/tsan:suppressions=$root/scripts/sanitize/tsan.supp:print_suppressions=0:second_deadlock_stack=1:halt_on_error=0"
  # ThreadSanitizer's shadow memory needs fixed address ranges; without
  # address randomisation its runtime never meets a mapping in its way.
  if setarch "$(uname -m)" -R true 2>/dev/null; then wrap=(setarch "$(uname -m)" -R); fi
  # The hostile analyser files are judged against their time bounds in the
  # normal and ASan runs; ThreadSanitizer's slowdown takes the largest of them
  # past the test client's 30 s, which says nothing about threads.
  run_tests build-tsan -L '^server_(heavy_)?tests$' -E '^Files/ReHostile\.' || status=1
  unset TSAN_OPTIONS
fi

echo "== took $((SECONDS / 60)) min in all"
if [ $status -eq 0 ]; then echo "== sanitizers: clean"; else echo "== sanitizers: NOT clean"; fi
exit $status
