# Sourced by the shell tests that compare many results in one run: each difference is reported and
# counted, the run goes on, and the test ends with `exit $((failures > 0))`.
failures=0
check() {  # check WHAT EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    printf 'FAILED: %s\n  expected: %q\n  actual:   %q\n' "$1" "$2" "$3" >&2
    failures=$((failures + 1))
  fi
}
