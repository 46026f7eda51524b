"""The estimates of a query workload through the Python package, vectorised
(tools/bench_hll.sh), beside estimate_bench's inside the library.

usage: python_estimate.py REGIONS SIGNATURES QUERIES REPEAT OUT

Prints "seconds_per_pass <median>" and "open_seconds <s>" and writes the
estimates as estimate_bench does (one "%.9g" a line).
"""
import sys
import time

import numpy as np

import stsketch


def main():
    regions, signatures, queries, repeat, out = sys.argv[1:6]
    table = stsketch.read_queries(queries)
    columns = [np.ascontiguousarray(table[c], dtype=np.float32)
               for c in ("x_low", "x_high", "y_low", "y_high", "first", "last")]
    start = time.perf_counter()
    signature_set = stsketch.SignatureSet(signatures, regions)
    open_seconds = time.perf_counter() - start
    passes = []
    for _ in range(max(1, int(repeat))):
        start = time.perf_counter()
        estimates = signature_set.estimate(*columns).estimate
        passes.append(time.perf_counter() - start)
    passes.sort()
    print(f"seconds_per_pass {passes[len(passes) // 2]:.9f}")
    print(f"open_seconds {open_seconds:.6f}")
    with open(out, "w") as file:
        for value in estimates:
            file.write("%.9g\n" % float(np.float32(value)))


if __name__ == "__main__":
    main()
