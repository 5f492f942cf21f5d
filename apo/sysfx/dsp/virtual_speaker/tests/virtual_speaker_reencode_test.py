"""Every committed preset blob, parsed by the engine's parser and encoded again by the generator's
encoder (least widths), gives the same bytes: the parser reads what the generator writes, and the
blobs are in their shortest form.

Usage: virtual_speaker_reencode_test.py PROBE PRESET_DIR TOOL_DIR
"""
import os
import subprocess
import sys

import numpy as np

from checks import failures, finish

PROBE, PRESET_DIR, TOOL_DIR = sys.argv[1:4]
sys.path.insert(0, TOOL_DIR)
from make_virtual_speaker_presets import encode  # noqa: E402

names = sorted(f for f in os.listdir(PRESET_DIR) if f.endswith(".bin"))
for file in names:
    path = os.path.join(PRESET_DIR, file)
    lines = subprocess.run([PROBE, path], capture_output=True, text=True, check=True).stdout.split("\n")
    fields = {}
    for line in lines[:9]:
        key, _, value = line.partition(" ")
        fields[key] = value
    ints = lambda key: [int(v) for v in fields[key].split()]  # noqa: E731
    partitions = [np.array([int(v) for v in line.split()]) for line in lines[9:] if line.strip()]
    mask = int(fields["mask"])
    tails = None
    if mask & 1:
        tails = [np.concatenate(partitions[12 * ear:12 * ear + 12]) for ear in range(2)]
        partitions = partitions[24:]
    heads = [None] * 5
    for k, bit in enumerate((0x02, 0x04, 0x02, 0x08, 0x10)):
        if mask & bit:
            heads[k] = [np.concatenate(partitions[0:2]), np.concatenate(partitions[2:4])]
            partitions = partitions[4:]
    mix = ints("mix")
    again = encode(int(fields["id"]), int(fields["rate_code"]), fields["name"], ints("sends"), ints("bins"),
                   [mix[i:i + 2] for i in range(0, 10, 2)], tails=tails, heads=heads, mask=mask)
    with open(path, "rb") as f:
        original = f.read()
    if again != original:
        failures.append(f"{file}: re-encoded {len(again)} bytes differ from the {len(original)} committed")
    else:
        print(f"{file}: {fields['name']!r}, {len(original)} bytes, re-encoded identically")
if len(names) != 13:
    failures.append(f"{len(names)} blobs, not 13")

finish()
