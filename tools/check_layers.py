#!/usr/bin/env python3
"""Checks that no folder includes a folder on a higher floor.

Each floor may include its own folder and any folder on a lower floor; folders
on the same floor do not include each other. Test support (testing/) is for
tests only: files named *_test.cpp, the fuzz harnesses and the benchmarks.
Exits 1 and names every offending line.
"""
import os
import re
import sys

# Lowest floor first.
FLOORS = [
    ["base"],
    ["containers", "geometry", "storage", "formats"],
    ["rtree", "datagen", "sort", "sketch"],
    ["stream", "signature"],
    ["console", "report", "workload"],
    ["cli"],
    ["experiment"],
    ["driver", "mpi"],
    ["bench", "fuzz", "tools", "python"],
]
FLOOR = {folder: level for level, folders in enumerate(FLOORS) for folder in folders}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"')


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    faults = []
    for folder in sorted(os.listdir(root)):
        path = os.path.join(root, folder)
        if folder.startswith(".") or not os.path.isdir(path) or folder.startswith("build"):
            continue
        if folder not in FLOOR and folder not in ("testing", "docs", "out"):
            for name in os.listdir(path):
                if name.endswith((".h", ".cpp")):
                    faults.append(f"{folder}/: a source folder without a floor: add it to FLOORS")
                    break
            continue
        for dirpath, _, names in os.walk(path):
            for name in sorted(names):
                if not name.endswith((".h", ".cpp")):
                    continue
                file = os.path.join(dirpath, name)
                rel = os.path.relpath(file, root)
                for number, line in enumerate(open(file, encoding="utf-8"), 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = match.group(1)
                    if target == folder:
                        continue
                    if target == "testing":
                        test_code = (name.endswith("_test.cpp") or "test" in name
                                     or folder in ("bench", "fuzz", "testing"))
                        if not test_code:
                            faults.append(f"{rel}:{number}: test support included by library code")
                        continue
                    if folder == "testing":
                        if FLOOR.get(target, 99) > 0:
                            faults.append(f"{rel}:{number}: testing/ includes {target}/")
                        continue
                    if target not in FLOOR:
                        continue
                    if FLOOR[target] >= FLOOR[folder] and not name.endswith("_test.cpp"):
                        faults.append(f"{rel}:{number}: {folder}/ (floor {FLOOR[folder]}) "
                                      f"includes {target}/ (floor {FLOOR[target]})")
                    elif FLOOR[target] >= FLOOR[folder] and FLOOR[target] > FLOOR[folder]:
                        faults.append(f"{rel}:{number}: a test of {folder}/ includes the higher "
                                      f"{target}/")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) break the floors (tools/check_layers.py)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
