"""Reads measure.sh's present logs and prints its table; apis.py shares
its readers."""
import sys

FLIGHT = 2  # presents before the flight: the logo, the set-up frame


def read_rows(work, name):
    """Each present's (wall ms, main-thread CPU ms, pipelines, shader modules, LLVM modules)."""
    rows = []
    with open(f"{work}/{name}.log") as f:
        for line in f:
            if line.startswith("#"):
                continue
            fields = line.split()[1:]
            rows.append(tuple(float(x) for x in fields[:2]) + tuple(int(x) for x in fields[2:]))
    return rows


def log_start(work, name):
    """The load time of the hook, ms on CLOCK_MONOTONIC (0 for an older log)."""
    with open(f"{work}/{name}.log") as f:
        line = f.readline()
    return float(line.split()[2]) if line.startswith("# start") else 0.0


def stretch(rows, first, last):
    """Frames per second and main-thread CPU ms per frame from flight frame first to last, and the start time."""
    a, b = rows[FLIGHT + first], rows[FLIGHT + last]
    n = last - first
    return n / ((b[0] - a[0]) / 1000.0), (b[1] - a[1]) / n, rows[FLIGHT][0]


def mean(xs):
    return sum(xs) / len(xs)


def main():
    work, rounds, first, last = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])

    def read(name):
        return read_rows(work, name)

    figures = {}
    for which in ("before", "after"):
        for res in ("320x240", "640x480"):
            runs = [stretch(read(f"{which}-{res}-{r}"), first, last) for r in range(1, rounds + 1)]
            figures[which, res] = tuple(mean([run[k] for run in runs]) for k in range(3))

    print(f"{'':8} {'res':8} {'fps':>7} {'cpu ms/frame':>13} {'start->flight ms':>17}")
    for which in ("before", "after"):
        for res in ("320x240", "640x480"):
            fps, cpu, start = figures[which, res]
            print(f"{which:8} {res:8} {fps:7.1f} {cpu:13.2f} {start:17.0f}")
    for res in ("320x240", "640x480"):
        b, a = figures["before", res], figures["after", res]
        print(f"ratio after/before {res}: fps {a[0] / b[0]:.2f}, cpu {a[1] / b[1]:.2f}, start {a[2] / b[2]:.2f}")

    # frame ms = fixed + per-megapixel * megapixels, through the two sizes
    for which in ("before", "after"):
        t1, t2 = 1000.0 / figures[which, "320x240"][0], 1000.0 / figures[which, "640x480"][0]
        m1, m2 = 320 * 240 / 1e6, 640 * 480 / 1e6
        slope = (t2 - t1) / (m2 - m1)
        print(f"fit {which}: {t1 - slope * m1:.2f} ms fixed + {slope:.1f} ms per megapixel")

    for which in ("before", "after"):
        rows = read(f"{which}-cold")
        times = [(rows[i][0] - rows[i - 1][0], i - FLIGHT) for i in range(FLIGHT + 1, len(rows))]
        worst = sorted(times, reverse=True)[:6]
        print(f"cold cache {which}: start->flight {rows[FLIGHT][0]:.0f} ms; worst frames "
              + ", ".join(f"{ms:.0f} ms @{frame}" for ms, frame in worst)
              + f"; frames over 100 ms: {sum(1 for ms, _ in times if ms > 100)}")
        with open(f"{work}/{which}-cold.out", errors="replace") as f:
            reports = [line for line in f if "built after loading" in line]
        built = sum(int(line.split(":")[1].split()[0]) for line in reports)
        print(f"  programs reported built after loading: {built} in {len(reports)} frames")


if __name__ == "__main__":
    main()
