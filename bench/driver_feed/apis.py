"""Reads apis.sh's present logs and perf samples and prints its tables."""
import collections
import os
import re
import sys

from summarise import FLIGHT, log_start, mean, read_rows, stretch

# Where a main-thread sample's code lives. The C and C++ libraries are called
# by the program and the driver alike: their time goes to the caller, when the
# stack shows one ("libc" keeps the rest).
BUCKETS = (
    ("ours", re.compile(r"/sandvale$")),
    ("driver", re.compile(r"libvulkan|libGL|libEGL|libgbm|libglapi|_dri\.so|libgallium|libLLVM|libepoxy|libdrm"
                          r"|libzstd|libexpat|perf-\d+\.map|\[unknown\]|//anon|\[JIT\]")),
    ("libc", re.compile(r"/libc\.so|/libstdc\+\+|/libm\.so|/libgcc_s|ld-linux")),
    ("kernel", re.compile(r"\[kernel|\[vdso\]")),
)
NAMES = [name for name, _ in BUCKETS] + ["other"]


def bucket(dso):
    for name, pattern in BUCKETS:
        if pattern.search(dso):
            return name
    return "other"


def split(work, name, rows, first, last):
    """Main-thread samples between the stretch's two presents, by bucket and by library, and the
    other threads' samples there."""
    path = f"{work}/{name}.samples"
    if not os.path.exists(path):
        return None, None, 0
    start = log_start(work, name)
    t0, t1 = (start + rows[FLIGHT + first][0]) / 1000.0, (start + rows[FLIGHT + last][0]) / 1000.0
    buckets, libraries, others = collections.Counter(), collections.Counter(), 0
    with open(path) as f:
        for line in f:
            ids, time, dso, caller = line.split()
            pid, tid = ids.split("/")
            t = float(time.rstrip(":"))
            if not t0 <= t <= t1:
                continue
            if tid != pid:  # the main thread's id is the process's
                others += 1
                continue
            dso = dso.strip("()")
            where = bucket(dso)
            if where == "libc" and caller != "-":
                where = bucket(caller.strip("()"))
            buckets[where] += 1
            libraries[os.path.basename(dso)] += 1
    return buckets, libraries, others


def builds(rows, a, b):
    """Pipelines, shader modules and LLVM modules made between presents a and b."""
    return tuple(rows[b][k] - rows[a][k] for k in (2, 3, 4))


def main():
    work, rounds, hz, first, last = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    apis, sizes = sys.argv[6].split(), sys.argv[7].split()
    sample_ms = 1000.0 / hz  # each sample stands for this much CPU time
    print(f"stretch: flight frames {first}..{last} (presents {FLIGHT + first}..{FLIGHT + last}), {rounds} rounds")
    print(f"{'api':7} {'size':8} {'fps':>6} {'cpu ms/f':>9} "
          + " ".join(f"{n:>7}" for n in NAMES)
          + f" {'threads':>8}  builds per run in stretch (pipe/shader/LLVM), before it")
    tops = {}
    for res in sizes:
        for api in apis:
            fps, cpu, shares, samples, made, before = [], [], collections.Counter(), 0, (0, 0, 0), (0, 0, 0)
            others, split_rounds = 0.0, 0
            libraries = collections.Counter()
            for r in range(1, rounds + 1):
                name = f"{api}-{res}-{r}"
                rows = read_rows(work, name)
                f, c, _ = stretch(rows, first, last)
                fps.append(f)
                cpu.append(c)
                b, lib, o = split(work, name, rows, first, last)
                if b:  # a round whose recording failed has no split
                    n = sum(b.values())
                    samples += n
                    split_rounds += 1
                    others += o * sample_ms / (last - first)
                    for k in NAMES:
                        shares[k] += b[k] / n
                    libraries.update(lib)
                made = tuple(m + x for m, x in zip(made, builds(rows, FLIGHT + first, FLIGHT + last)))
                before = tuple(m + x for m, x in zip(before, builds(rows, 0, FLIGHT + first)))
            ms = mean(cpu)
            split_text = " ".join(f"{ms * shares[k] / split_rounds:7.2f}" for k in NAMES) if samples else " ".join(
                f"{'-':>7}" for _ in NAMES)
            others = others / split_rounds if split_rounds else float("nan")
            made, before = (tuple(x / rounds for x in t) for t in (made, before))
            print(f"{api:7} {res:8} {mean(fps):6.1f} {ms:9.2f} {split_text} {others:8.2f}  "
                  + "/".join(f"{x:g}" for x in made) + ", " + "/".join(f"{x:g}" for x in before)
                  + f"   (fps per round: {' '.join(f'{x:.1f}' for x in fps)})")
            tops[api, res] = libraries
    print("split columns: main-thread CPU ms per frame in the program's code, the driver (Mesa, LLVM and its JIT "
          "code, the GL/Vulkan loaders, libepoxy), each with the C/C++ library calls it made, the C/C++ "
          "libraries where no caller was found, the kernel, anything else; threads: the CPU ms per frame of all other threads (the drivers' workers)")
    for (api, res), libraries in tops.items():
        n = sum(libraries.values())
        if n:
            print(f"main thread {api} {res}: "
                  + ", ".join(f"{lib} {100.0 * k / n:.0f}%" for lib, k in libraries.most_common(7)))


if __name__ == "__main__":
    main()
