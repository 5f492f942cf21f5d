"""The library's dynamic symbol table holds exactly the names of the export list: nm -D lists
every defined symbol, and nothing else may be there."""
import subprocess
import sys

library, export_list = sys.argv[1], sys.argv[2]
expected = set()
with open(export_list) as f:
    for line in f:
        if line.strip() and not line.startswith("#"):
            ordinal, name = line.split()
            expected.add(name)
out = subprocess.run(["nm", "-D", "--defined-only", library], check=True, capture_output=True, text=True).stdout
defined = {line.split()[-1] for line in out.splitlines() if line.strip()}
functions = {line.split()[-1] for line in out.splitlines() if line.split()[-2] == "T"}
ok = True
if len(expected) != 59:
    print(f"the export list has {len(expected)} names, not 59")
    ok = False
if defined != expected:
    print("exported but not listed:", sorted(defined - expected))
    print("listed but not exported:", sorted(expected - defined))
    ok = False
if functions != expected:
    print("not exported as functions:", sorted(expected - functions))
    ok = False
print(f"{len(defined)} defined dynamic symbols" + (", exactly the export list" if ok else ""))
sys.exit(0 if ok else 1)
