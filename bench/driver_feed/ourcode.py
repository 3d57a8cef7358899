"""Reads ourcode.sh's perf scripts and prints the main thread's CPU per frame:
all of it, by library, and the program's own code by function."""
import collections
import re
import sys

LINE = re.compile(r"^\s*(\d+)\s+([\d.]+):\s+\S+\s+(.*?)\s+\(([^()]*)\)\s*$")


def main_thread(path):
    """The main thread's samples (its id is the process's, the first seen) from the first
    Anim_Update sample on, the flight's first frame: (library, function) per sample."""
    main, started, samples = None, False, []
    with open(path, errors="replace") as f:
        for line in f:
            m = LINE.match(line)
            if not m:
                continue
            tid, _, symbol, dso = m.groups()
            main = main or tid
            if tid != main:
                continue
            started = started or "Anim_Update" in symbol
            if started:
                samples.append((dso.rsplit("/", 1)[-1], symbol))
    return samples


def main():
    # runs: "API-BINARY" names, each with a script per round ("API-BINARY-ROUND.script")
    work, rounds, frames, hz, runs, top = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), \
        sys.argv[5].split(), int(sys.argv[6])
    ms = 1000.0 / hz / frames / rounds  # a sample's share of one frame, over all rounds
    print(f"main-thread CPU ms per frame, {frames} frames x {rounds} rounds")
    for run in runs:
        libraries, ours = collections.Counter(), collections.Counter()
        for r in range(1, rounds + 1):
            for dso, symbol in main_thread(f"{work}/{run}-{r}.script"):
                libraries[dso] += 1
                if dso == "sandvale":
                    ours[symbol] += 1
        total = sum(libraries.values())
        api, binary = run.rsplit("-", 1)
        print(f"\n{api}, binary {binary}: main thread {total * ms:.3f}, of it our code {sum(ours.values()) * ms:.3f}")
        print("  by library: " + ", ".join(f"{lib} {n * ms:.3f}" for lib, n in libraries.most_common(6)))
        for symbol, n in ours.most_common(top):
            print(f"  {n * ms:7.3f}  {symbol[:90]}")


if __name__ == "__main__":
    main()
