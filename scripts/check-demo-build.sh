#!/usr/bin/env bash
# Runs ./demo.sh where no test-only package can be seen, so that a build list drifting from what the
# demo's build needs fails here and not on a newcomer's machine. In a private mount namespace, /usr
# becomes an overlay whose upper layer hides every file of the packages that scripts/test-packages.txt
# brings, with what they depend on, and a fresh machine with the build list would not have. The demo's build folder gets a fresh cache
# with the CMake options given (test.sh gives its own, so that its build reuses every object).
# scripts/check-demo-build.sh [CMAKE_OPTION...]
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${CHECK_DEMO_INSIDE:-}" != 1 ]; then
  # Root mounts in a namespace of its own; anyone else first maps to root in a user namespace.
  user=()
  [ "$(id -u)" -eq 0 ] || user=(--user --map-root-user)
  CHECK_DEMO_INSIDE=1 unshare "${user[@]}" --mount --propagation private "$0" "$@"
  # The demo's file, read outside where the tests' Python is: 48 kHz stereo and not silent.
  python3 - <<'PY'
import array, sys, wave
with wave.open("demo.wav") as w:
    frames = array.array("h", w.readframes(w.getnframes()))
    if (w.getframerate(), w.getnchannels()) != (48000, 2) or not any(frames):
        sys.exit(f"demo.wav: {w.getframerate()} Hz, {w.getnchannels()} channels, peak {max(map(abs, frames), default=0)}")
print(f"demo.wav: {len(frames) // 2} frames of 48 kHz stereo, with nothing of the tests' packages visible")
PY
  exit 0
fi

# What a fresh machine has once the demo has installed its list: the packages every Debian system
# has (essential or required) and the build list, with all they depend on. Every other package that
# the tests' list brings, itself or as a dependency, is hidden, file by file.
closure() {
  apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances "$@" | grep -v '^[ <]' | sed 's/:.*//' | sort -u
}
kept=$(closure $(cat scripts/build-packages.txt) \
  $(dpkg-query -W -f='${Package} ${Essential} ${Priority}\n' | awk '$2 == "yes" || $3 == "required" {print $1}'))
hidden=($(comm -23 <(closure $(cat scripts/test-packages.txt)) <(echo "$kept")))
keep=$(mktemp)
files() { dpkg -L "$@" 2>/dev/null | grep '^/' | sort -u || true; }
files $kept >"$keep"

layer=$(mktemp -d)
mount -t tmpfs tmpfs "$layer"
mkdir "$layer/upper" "$layer/work"
# An overlay whiteout (a 0/0 character device) in the upper layer hides the file beneath it.
count=$(files "${hidden[@]}" | comm -23 - "$keep" |
  python3 -c '
import os, sys
upper = sys.argv[1]
count = 0
for path in sys.stdin.read().split("\n"):
    if path.startswith("/usr/") and (os.path.islink(path) or os.path.isfile(path)):
        target = upper + path[len("/usr"):]
        os.makedirs(os.path.dirname(target), exist_ok=True)
        os.mknod(target, 0o600 | 0o020000, os.makedev(0, 0))
        count += 1
print(count)' "$layer/upper")
mount -t overlay overlay -o "lowerdir=/usr,upperdir=$layer/upper,workdir=$layer/work" /usr
echo "hiding $count files of ${#hidden[@]} packages the tests bring"

# A fresh cache: what an earlier configure with the tests found must not be found again here.
rm -f build/CMakeCache.txt
cmake -S . -B build -G Ninja -DBUILD_TESTING=OFF -DBUILD_BENCHMARKS=OFF "$@" >/dev/null
./demo.sh
