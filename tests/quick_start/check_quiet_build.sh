#!/usr/bin/env bash
# scripts/run's build: quiet for a tree with nothing to rebuild, every other line shown, a failed
# build still failing.
#   check_quiet_build.sh SOURCE-DIR BUILD-DIR
set -euo pipefail
source "$1/scripts/setup"
dir=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The real tree, already built by the test run: the command's target has nothing to do.
shown=$(VARNOK_BUILD_TARGETS=varnok_host varnok_build_quietly "$dir" 2>&1) || fail "the up-to-date build failed: $shown"
[ -z "$shown" ] || fail "an up-to-date build printed: $shown"

# What ninja prints when it works stays; only its two lines of a tree with no work go.
varnok_build() {
  printf '%s\n' '[0/2] Re-checking globbed directories...' 'ninja: no work to do.' \
    '[1/2] Building CXX object host/CMakeFiles/varnok_host.dir/varnok.cpp.o' 'ninja: no work to do. (not alone)' >&2
}
shown=$(varnok_build_quietly "$dir" 2>&1)
expected=$'[1/2] Building CXX object host/CMakeFiles/varnok_host.dir/varnok.cpp.o\nninja: no work to do. (not alone)'
[ "$shown" = "$expected" ] || fail "a working build showed: $shown"

varnok_build() { echo "FAILED: x.o" >&2; return 3; }
if shown=$(varnok_build_quietly "$dir" 2>&1); then fail "a failed build succeeded"; fi
[ "$shown" = "FAILED: x.o" ] || fail "a failed build showed: $shown"

((failures == 0)) && echo "quiet build: passed"
exit $((failures > 0))
