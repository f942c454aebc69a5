#!/usr/bin/env python3
"""Device cycles of the kernels' inner loops, from the aarch64 build's object code.

For each kernel of bench/device_cycles.list the function is disassembled from the aarch64 objects,
its innermost loop taken (from a backward branch's target to the branch) and run through LLVM 19's
llvm-mca on the Cortex-A76 model (-mcpu=neoverse-n1) and the Cortex-A55 model. The figures are a
static model's, so they are the same on every run and on every machine.
"""

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Cortex-A76 limits per cycle: two 128-bit FMA pipes (16 FLOP); int8 on baseline ARMv8, a widening
# multiply on one pipe and a pairwise add-accumulate on the other (8 MACs); two 16-byte loads.
LIMITS = {"fma": (16.0, "FLOP"), "int8": (8.0, "MAC"), "bytes": (32.0, "B")}
MODELS = [("A76", "neoverse-n1"), ("A55", "cortex-a55")]
BRANCHES = {"b", "cbz", "cbnz", "tbz", "tbnz"}


def fail(msg):
    print("device_cycles: " + msg, file=sys.stderr)
    sys.exit(1)


def find_tool(names):
    for n in names:
        p = shutil.which(n) or (n if os.path.isabs(n) and os.access(n, os.X_OK) else None)
        if p:
            return p
    return None


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, **kw).stdout


def read_list(path):
    rows = []
    with open(path) as f:
        for n, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            # The symbol may hold spaces (template arguments): the last fields are the numbers.
            m = re.match(r"^(.*?)\s+(\d+)\s+(fma|int8|bytes)(?:\s+(\d+))?$", line)
            if not m:
                fail("%s:%d: expected 'symbol work fma|int8|bytes [loop]'" % (path, n))
            rows.append((m.group(1).strip(), int(m.group(2)), m.group(3), int(m.group(4) or 0)))
    return rows


def short_name(demangled):
    """`void zvela::(anonymous namespace)::f<4>(int, ...) [clone .isra.0]` -> `f<4>`."""
    s = re.sub(r" (\[clone [^\]]*\]|\(\.[\w.]+\))$", "", demangled)
    s = s.replace("(anonymous namespace)::", "")
    # Drop the parameter list: the last balanced (...) group.
    if s.endswith(")"):
        depth = 0
        for i in range(len(s) - 1, -1, -1):
            depth += {")": 1, "(": -1}.get(s[i], 0)
            if depth == 0:
                s = s[:i]
                break
    # Drop a return type (templates print one): the last top-level space outside <...>.
    depth, cut = 0, 0
    for i, ch in enumerate(s):
        depth += {"<": 1, ">": -1}.get(ch, 0)
        if ch == " " and depth == 0 and s[i - 1] not in ",":
            cut = i + 1
    return s[cut:].replace("zvela::", "")


def symbol_index(objects, nm, cxxfilt):
    """short name -> [(object, mangled name)] of every defined function."""
    # An unreadable object (one being written by a build) only hides its own symbols.
    out = subprocess.run([nm, "--defined-only"] + objects, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, universal_newlines=True).stdout
    # llvm-nm heads each object's symbols with "file.o:" when given several files.
    entries, obj = [], objects[0] if len(objects) == 1 else None
    for line in out.splitlines():
        f = line.split()
        if line.endswith(".o:"):
            obj = line[:-1]
        elif obj and len(f) == 3 and f[1] in "tTwW":
            entries.append((obj, f[2]))
    demangled = run([cxxfilt], input="\n".join(m for _, m in entries) + "\n").splitlines()
    index = {}
    for (o, m), d in zip(entries, demangled):
        hits = index.setdefault(short_name(d), [])
        # An inline or template function is defined in every object that uses it: keep one.
        if m not in (h[1] for h in hits):
            hits.append((o, m))
    return index


def disassemble(objdump, obj, mangled):
    out = run([objdump, "-d", "--no-show-raw-insn", "--disassemble-symbols=" + mangled, obj])
    insns = []
    for line in out.splitlines():
        m = re.match(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$", line)
        if m:
            insns.append((int(m.group(1), 16), m.group(2), m.group(3).strip()))
    return insns


def branch_target(mnemonic, operands):
    if mnemonic not in BRANCHES and not mnemonic.startswith("b."):
        return None
    m = re.search(r"(?:^|,\s*)0x([0-9a-f]+)(?:\s*<[^>]*>)?$", operands)
    return int(m.group(1), 16) if m else None


def innermost_loops(insns):
    """[(first index, last index)] of loops that hold no other loop, in address order."""
    addr_at = {a: i for i, (a, _, _) in enumerate(insns)}

    def closed(first, last):
        # A loop body is entered at its top and left at its end (an unrolled loop's early exits
        # jump there too): code that jumps elsewhere or returns is the compiler's block layout.
        for a, mn, ops in insns[first:last]:
            t = branch_target(mn, ops)
            if mn in ("ret", "br") or (t is not None and
                                       not insns[first][0] <= t <= insns[last][0] + 4):
                return False
        return True

    loops = []
    for i, (a, mn, ops) in enumerate(insns):
        t = branch_target(mn, ops)
        if t is not None and t <= a and t in addr_at and closed(addr_at[t], i):
            loops.append((addr_at[t], i))
    inner = [l for l in loops
             if not any(o != l and l[0] <= o[0] and o[1] <= l[1] for o in loops)]
    return sorted(set(inner))


def vector_count(insns, first, last):
    return sum(1 for _, _, ops in insns[first:last + 1]
               if re.search(r"\b(v\d+\.\d*[bhsd]|q\d+)\b", ops))


def loop_text(insns, first, last):
    """The loop body as llvm-mc input: branch targets become one label, comments go."""
    lines = ["loop:"]
    for _, mn, ops in insns[first:last + 1]:
        ops = re.sub(r"\s*//.*$", "", ops)
        if branch_target(mn, ops) is not None:
            ops = re.sub(r"0x[0-9a-f]+(\s*<[^>]*>)?$", "loop", ops)
        # Symbolic comments of address operands (adrp, literal loads).
        ops = re.sub(r"\s*<[^>]*>", "", ops)
        lines.append("\t%s %s" % (mn, ops))
    return "\n".join(lines) + "\n"


def mca(tool, cpu, text, iterations):
    # Bottleneck analysis exists only for out-of-order models; the in-order A55 names the busiest
    # resource of its pressure table.
    in_order = cpu == "cortex-a55"
    out = run([tool, "-mtriple=aarch64-linux-gnu", "-mcpu=" + cpu, "-iterations=%d" % iterations,
               "-all-views=false", "-summary-view", "-resource-pressure"] +
              ([] if in_order else ["-bottleneck-analysis"]), input=text)
    cycles = float(re.search(r"Total Cycles:\s+(\d+)", out).group(1)) / iterations
    bottleneck = "-"
    res = re.search(r"Resource Pressure\s+\[\s*([\d.]+)%\s*\]\s*\n((?:\s+- [^\n]*\n)*)", out)
    deps = re.search(r"Data Dependencies:\s+\[\s*([\d.]+)%\s*\]", out)
    res_pct = float(res.group(1)) if res else 0.0
    if deps and float(deps.group(1)) > res_pct:
        bottleneck = "deps"
    elif res_pct > 0:
        # The resources that account for the pressure (each within a point of the total).
        units = re.findall(r"- (\S+)\s+\[\s*([\d.]+)%", res.group(2))
        bottleneck = ",".join(u for u, p in units if float(p) >= res_pct - 1.0) or "-"
    if bottleneck == "-":
        # No pressure reported: name the busiest resource of the pressure table.
        head = re.search(r"Resources:\n((?:\[[^\n]*\n)+)", out)
        table = re.search(r"Resource pressure per iteration:\n([^\n]*)\n([^\n]*)\n", out)
        if head and table:
            names = [re.sub(r"^\[[^\]]*\]\s*-\s*", "", l).strip() for l in head.group(1).splitlines()]
            vals = [float(v) if v != "-" else 0.0 for v in table.group(2).split()]
            if vals and len(vals) == len(names):
                k = max(range(len(vals)), key=lambda i: vals[i])
                bottleneck = "(%s)" % names[k]
    return cycles, bottleneck


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build", "aarch64"),
                    help="the aarch64 preset's build directory (default: build/aarch64)")
    ap.add_argument("--list", default=os.path.join(ROOT, "bench", "device_cycles.list"))
    ap.add_argument("--no-build", action="store_true",
                    help="use the objects as they are; do not configure or build")
    ap.add_argument("--filter", default="", help="only kernels whose symbol matches this regex")
    ap.add_argument("--show-loop", action="store_true", help="print each loop's instructions")
    ap.add_argument("--iterations", type=int, default=200)
    args = ap.parse_args()

    mca_tool = find_tool(["llvm-mca-19", "/usr/lib/llvm-19/bin/llvm-mca"])
    llvm_bin = "/usr/lib/llvm-19/bin"
    objdump = find_tool([os.path.join(llvm_bin, "llvm-objdump"), "llvm-objdump-19"])
    nm = find_tool([os.path.join(llvm_bin, "llvm-nm"), "llvm-nm-19"])
    cxxfilt = find_tool([os.path.join(llvm_bin, "llvm-cxxfilt"), "llvm-cxxfilt-19"])
    if not (mca_tool and objdump and nm and cxxfilt):
        fail("LLVM 19 tools not found (llvm-mca, llvm-objdump, llvm-nm, llvm-cxxfilt): "
             "install Debian's llvm-19 (.ci/install-deps does)")

    if not args.no_build:
        if not os.path.exists(os.path.join(args.build_dir, "CMakeCache.txt")):
            subprocess.run(["cmake", "--preset", "aarch64"], cwd=ROOT, check=True)
        # Only the library's objects: the kernels are all there.
        subprocess.run(["cmake", "--build", args.build_dir, "--target", "zvela_objs"], cwd=ROOT,
                       check=True)
    objects = sorted(glob.glob(os.path.join(args.build_dir, "CMakeFiles", "zvela_objs.dir", "**",
                                            "*.o"), recursive=True))
    if not objects:
        fail("no objects under %s: build the aarch64 preset first" % args.build_dir)

    rows = [r for r in read_list(args.list) if re.search(args.filter, r[0])]
    index = symbol_index(objects, nm, cxxfilt)

    print("llvm-mca %s; per iteration of each kernel's innermost loop; fraction of the Cortex-A76 "
          "limit (fma 16 FLOP, int8 8 MAC, bytes 32 B per cycle)" % mca_tool)
    hdr = "%-30s %4s %6s %7s %8s  %-22s %7s  %-22s" % (
        "kernel", "loop", "insns", "work", "A76 cyc", "A76 bottleneck", "of lim", "A55 cyc  bottleneck")
    print(hdr)
    missing = 0
    for sym, work, kind, which in rows:
        hits = index.get(sym, [])
        if len(hits) != 1:
            print("%-30s %s" % (sym, "not found" if not hits else
                                "ambiguous: %d definitions" % len(hits)))
            missing += 1
            continue
        obj, mangled = hits[0]
        insns = disassemble(objdump, obj, mangled)
        loops = innermost_loops(insns)
        if not loops or which > len(loops):
            print("%-30s %s" % (sym, "no loop %d (%d innermost loops)" % (which, len(loops))))
            missing += 1
            continue
        pick = which - 1 if which else max(range(len(loops)),
                                           key=lambda i: vector_count(insns, *loops[i]))
        first, last = loops[pick]
        text = loop_text(insns, first, last)
        res = [mca(mca_tool, cpu, text, args.iterations) for _, cpu in MODELS]
        per_cycle = work / res[0][0]
        limit, unit = LIMITS[kind]
        print("%-30s %4s %6d %5d %-1s %8.2f  %-22s %6.0f%%  %7.2f  %s" % (
            sym, "%d/%d" % (pick + 1, len(loops)), last - first + 1, work, unit[0], res[0][0],
            res[0][1], 100.0 * per_cycle / limit, res[1][0], res[1][1]))
        if args.show_loop:
            sys.stdout.write(text)
    if missing:
        fail("%d kernel(s) of the list were not measured" % missing)


if __name__ == "__main__":
    main()
