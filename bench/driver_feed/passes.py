"""Reads passes.sh's present logs and the runs' frame logs: what each pass built."""
import csv
import glob
import sys

from summarise import read_rows

KINDS = ("pipelines", "shader modules", "LLVM modules")


def pass_starts(folder):
    """The shell frame each measured pass starts at, from the run's frame log."""
    starts = {}
    for path in glob.glob(f"{folder}/* frames.csv"):
        with open(path) as f:
            for row in csv.DictReader(f):
                starts.setdefault(int(row["pass"]), int(row["shell frame"]))
    return starts


def main():
    work, apis = sys.argv[1], sys.argv[2:]
    for api in apis:
        rows = read_rows(work, api)
        starts = pass_starts(f"{work}/{api}")
        if not rows or not starts:
            print(f"{api}: no run to read")
            continue
        # A present's counts are those made by its end: pass k runs from the present
        # before its first shell frame to the one before the next pass's.
        bounds = [0] + [starts[k] - 1 for k in sorted(starts)] + [len(rows) - 1]
        texts = []
        for k in range(len(bounds) - 1):
            a, b = bounds[k], bounds[k + 1]
            made = [rows[b][2 + i] - (rows[a][2 + i] if k else 0) for i in range(3)]
            texts.append(f"pass {k + 1}: " + ", ".join(f"{n} {kind}" for n, kind in zip(made, KINDS)))
        late = [i for i in range(bounds[1] + 1, len(rows)) if rows[i][2:] != rows[i - 1][2:]]
        print(f"{api}: " + "; ".join(texts))
        print(f"  presents after the first pass that built something: {late if late else 'none'}")


if __name__ == "__main__":
    main()
