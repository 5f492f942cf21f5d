#!/usr/bin/env bash
# Runs ./demo.sh where no test-only package can be seen, so that a build list drifting from what the
# demo's build needs fails here and not on a newcomer's machine. In a private mount namespace, /usr
# becomes an overlay whose upper layer hides every file of the packages that scripts/test-packages.txt
# brings, with what they depend on, and a fresh machine with the build list would not have. The demo's build folder gets a fresh cache
# with the CMake options given (test.sh gives its own, so that its build reuses every object).
# scripts/check-demo-build.sh [CMAKE_OPTION...]
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != --inside ]; then
  # Packages are installed out here: files installed under the overlay would vanish with it.
  scripts/ensure-packages.sh $(cat scripts/build-packages.txt scripts/test-packages.txt)
  # Root mounts in a namespace of its own; anyone else first maps to root in a user namespace.
  user=()
  [ "$(id -u)" -eq 0 ] || user=(--user --map-root-user)
  layer=$(mktemp -d)
  trap 'rm -rf "$layer"' EXIT
  unshare "${user[@]}" --mount --propagation private "$0" --inside "$layer" "$@" ||
    { echo "check-demo-build: failed (it needs root or user namespaces for its private mounts)" >&2; exit 1; }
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

layer=$2
shift 2
# Never over the machine's own /usr: only in the private namespace made above.
if [ "$(readlink /proc/self/ns/mnt)" = "$(readlink /proc/$PPID/ns/mnt)" ]; then
  echo "check-demo-build: --inside is for the script's own namespace" >&2
  exit 1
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
[ ${#hidden[@]} -gt 0 ] || { echo "check-demo-build: apt knows none of the tests' packages" >&2; exit 1; }
keep=$(mktemp)
trap 'rm -f "$keep"' EXIT
files() { dpkg -L "$@" 2>/dev/null | grep '^/' | sort -u || true; }
files $kept >"$keep"

# The layer lives in a tmpfs of this namespace: it goes when the namespace does.
mount -t tmpfs tmpfs "$layer"
mkdir "$layer/upper" "$layer/work"
# An overlay whiteout (a 0/0 character device) in the upper layer hides the file beneath it.
count=$(files "${hidden[@]}" | comm -23 - "$keep" |
  python3 -c '
import os, sys
upper = sys.argv[1]
count = 0
for listed in sys.stdin.read().split("\n"):
    # /lib, /bin and the like lead into /usr: the folder as it resolves says where the file is.
    path = os.path.join(os.path.realpath(os.path.dirname(listed)), os.path.basename(listed)) if listed else ""
    if path.startswith("/usr/") and (os.path.islink(path) or os.path.isfile(path)):
        target = upper + path[len("/usr"):]
        os.makedirs(os.path.dirname(target), exist_ok=True)
        os.mknod(target, 0o600 | 0o020000, os.makedev(0, 0))
        count += 1
print(count)' "$layer/upper")
[ "$count" -gt 0 ] || { echo "check-demo-build: none of the tests' files found to hide" >&2; exit 1; }
mount -t overlay overlay -o "lowerdir=/usr,upperdir=$layer/upper,workdir=$layer/work" /usr
echo "hiding $count files of ${#hidden[@]} packages the tests bring"

# A fresh cache: what an earlier configure with the tests found must not be found again here.
rm -f build/CMakeCache.txt
cmake -S . -B build -G Ninja -DBUILD_TESTING=OFF -DBUILD_BENCHMARKS=OFF "$@" >/dev/null
./demo.sh
