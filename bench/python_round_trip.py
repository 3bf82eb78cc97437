"""Round trips through the Python package against zlib on the same files: mes.pack then
mes.unpack, mes.pack(best=True) then mes.unpack, and zlib.compress (level 6, its default) then
zlib.decompress. Prints MB/s of script bytes per round trip, the best of REPEATS runs.

    python3 bench/python_round_trip.py [REPEATS] FILE...

(bench/gen_scripts makes the same files on every machine; MES_LIBRARY names the library when the
package is not installed.) A benchmark, not a test.
"""

import sys
import time
import zlib

import mes


def best_of(repeats, work):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        work()
        best = min(best, time.perf_counter() - start)
    return best


def main(argv):
    repeats = 5
    if argv and argv[0].isdigit():
        repeats, argv = int(argv[0]), argv[1:]
    scripts = [open(name, "rb").read() for name in argv]
    total = sum(len(s) for s in scripts)
    if total == 0:
        sys.exit("usage: python_round_trip.py [REPEATS] FILE...")
    ways = {
        "mes.pack + mes.unpack": lambda s: mes.unpack(mes.pack(s)),
        "mes.pack(best=True) + mes.unpack": lambda s: mes.unpack(mes.pack(s, best=True)),
        "zlib.compress + zlib.decompress": lambda s: zlib.decompress(zlib.compress(s)),
    }
    sizes = {
        "mes.pack + mes.unpack": sum(len(mes.pack(s)) for s in scripts),
        "mes.pack(best=True) + mes.unpack": sum(len(mes.pack(s, best=True)) for s in scripts),
        "zlib.compress + zlib.decompress": sum(len(zlib.compress(s)) for s in scripts),
    }
    for s in scripts:
        assert mes.unpack(mes.pack(s)) == s
    print(f"{len(scripts)} files, {total} bytes, best of {repeats}")
    for name, way in ways.items():
        seconds = best_of(repeats, lambda: [way(s) for s in scripts])
        print(f"  {name:34} {total / seconds / 1e6:8.1f} MB/s  packed {sizes[name]} bytes")


if __name__ == "__main__":
    main(sys.argv[1:])
