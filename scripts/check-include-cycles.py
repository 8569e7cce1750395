#!/usr/bin/env python3
"""Fails when the folders of ui/ include each other in a circle.

A unit is a folder of ui/ (ui/shell, ui/windows/shot_pin, ...); a file directly
in ui/ or ui/windows/ is a unit of its own, its header and source together.
The arrows are the quoted "ui/..." includes between units; every strongly
connected group of two or more units is printed, and the script exits 1.
"""
import re
import sys
from pathlib import Path

root = Path(__file__).resolve().parent.parent
include = re.compile(r'^\s*#\s*include\s+"(ui/[^"]+)"', re.M)


def unit_of(rel: str) -> str:
    parts = rel.split("/")
    if parts[1] == "windows" and len(parts) > 3:
        return "/".join(parts[:3])
    if parts[1] == "windows" and len(parts) == 3:
        return "ui/windows/" + Path(parts[2]).stem
    if len(parts) > 2:
        return "/".join(parts[:2])
    return "ui/" + Path(parts[1]).stem


edges: dict[str, set[str]] = {}
for f in sorted((root / "ui").rglob("*")):
    if f.suffix not in (".cpp", ".hpp", ".h") or not f.is_file():
        continue
    src = unit_of(f.relative_to(root).as_posix())
    edges.setdefault(src, set())
    for target in include.findall(f.read_text(encoding="utf-8", errors="replace")):
        dst = unit_of(target)
        if dst != src:
            edges[src].add(dst)
            edges.setdefault(dst, set())

# Tarjan's strongly connected components, iterative.
index: dict[str, int] = {}
low: dict[str, int] = {}
on_stack: set[str] = set()
stack: list[str] = []
groups: list[list[str]] = []
counter = 0
for start in edges:
    if start in index:
        continue
    work = [(start, iter(sorted(edges[start])))]
    index[start] = low[start] = counter
    counter += 1
    stack.append(start)
    on_stack.add(start)
    while work:
        node, it = work[-1]
        advanced = False
        for nxt in it:
            if nxt not in index:
                index[nxt] = low[nxt] = counter
                counter += 1
                stack.append(nxt)
                on_stack.add(nxt)
                work.append((nxt, iter(sorted(edges[nxt]))))
                advanced = True
                break
            if nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if advanced:
            continue
        work.pop()
        if work:
            low[work[-1][0]] = min(low[work[-1][0]], low[node])
        if low[node] == index[node]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == node:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

for g in groups:
    print("include cycle: " + " <-> ".join(g))
    members = set(g)
    for u in g:
        inside = sorted(edges[u] & members)
        print(f"  {u} -> {', '.join(inside)}")
if groups:
    print(f"{len(groups)} include cycle(s) between the folders of ui/")
    sys.exit(1)
print("no include cycles between the folders of ui/")
