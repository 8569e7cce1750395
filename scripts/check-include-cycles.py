#!/usr/bin/env python3
"""Fails when the program's rooms include each other against their rules.

Three rules, each printed with the includes that break it; the script exits
1 when any is broken:

- Rooms: a top-level folder (base/, app/, ui/, ...) includes only the rooms
  it may (ROOMS below, the table of docs/architecture.md), and the table
  itself lets a room include only rooms listed before it.
- Folders: the folders of app/ and of ui/ never include each other in a
  circle. A unit is a folder of app/ (app/document, ...) or of ui/ (ui/shell,
  ui/windows/shot_pin, ...); a file directly in app/, ui/ or ui/windows/ is a
  unit of its own, its header and source together. Every strongly connected
  group of two or more units is printed.
- Folders of app/: a folder of app/ named in APP_FOLDERS includes only the
  folders named before it (the list of docs/architecture.md), so the model
  stands in layers too. A folder not named there is held to the circle rule
  only.
- Windows: a window (a folder of ui/windows/ other than flows/) never
  includes a flow (ui/windows/flows/); it reaches one through the ports
  (ui/windows/window_ports.hpp).
"""
import re
import sys
from pathlib import Path

root = Path(__file__).resolve().parent.parent
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

# What each room may include besides itself, lowest room first: a room names
# only rooms listed before it, so the rooms stand in layers and no two include
# each other. Two rooms that must agree on something (a module's
# table, an encoder's wire) both include interfaces/ rather than each other;
# nothing includes the modules media/ and extras/.
ROOMS: dict[str, set[str]] = {
    "base": set(),
    "core": {"base"},
    "codecs": {"base"},
    "interfaces": {"codecs", "base"},
    "capture": {"interfaces", "base"},
    "media": {"interfaces", "base"},
    "extras": {"interfaces", "codecs", "base"},
    "app": {"capture", "interfaces", "codecs", "core", "base"},
    "render": {"app", "capture", "interfaces", "codecs", "core", "base"},
    "updater": {"core", "base"},
    "icons": set(),
    "ui": {"render", "app", "updater", "icons", "capture", "interfaces", "codecs", "core", "base"},
    "launcher": {"ui", "render", "app", "updater", "icons", "capture", "interfaces", "codecs", "core", "base"},
}
FOLDER_ROOMS = ("app", "ui")
# The folders of app/, lowest first: each includes only those before it. The
# files directly in app/ (diag, extras_features) are units of their own.
APP_FOLDERS = (
    "util",
    "diag",
    "extras_features",
    "translation",
    "ocr",
    "url_scheme",
    "history",
    "document",
    "settings",
    "raster",
    "redaction",
    "scene",
    "recording",
    "screenshot",
    "scrolling",
    "opening",
    "annotate",
)
FLOWS = "ui/windows/flows"


def sources(room: str):
    for f in sorted((root / room).rglob("*")):
        if f.suffix in (".cpp", ".hpp", ".h", ".c") and f.is_file():
            yield f.relative_to(root).as_posix(), include.findall(f.read_text(encoding="utf-8", errors="replace"))


def unit_of(rel: str) -> str:
    parts = rel.split("/")
    if parts[0] == "ui" and parts[1] == "windows" and len(parts) > 3:
        return "/".join(parts[:3])
    if parts[0] == "ui" and parts[1] == "windows" and len(parts) == 3:
        return "ui/windows/" + Path(parts[2]).stem
    if len(parts) > 2:
        return "/".join(parts[:2])
    return parts[0] + "/" + Path(parts[1]).stem


def strongly_connected(edges: dict[str, set[str]]) -> list[list[str]]:
    """Tarjan's strongly connected components, iterative; groups of two or more."""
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
    return groups


failures = 0

# ---- the table itself stands in layers -------------------------------------
below: set[str] = set()
for room, allowed in ROOMS.items():
    for other in sorted(allowed - below):
        print(f"room table: {room} may include {other}, which is not below it")
        failures += 1
    below.add(room)

# ---- rooms ----------------------------------------------------------------
for room, allowed in ROOMS.items():
    if not (root / room).is_dir():
        continue
    for rel, targets in sources(room):
        for target in targets:
            other = target.split("/")[0]
            if other in ROOMS and other != room and other not in allowed:
                print(f"room rule: {rel} includes {target} ({room} may not include {other})")
                failures += 1

# ---- folders of app/ and ui/ ------------------------------------------------
for room in FOLDER_ROOMS:
    edges: dict[str, set[str]] = {}
    for rel, targets in sources(room):
        src = unit_of(rel)
        edges.setdefault(src, set())
        for target in targets:
            if not target.startswith(room + "/"):
                continue
            dst = unit_of(target)
            if dst != src:
                edges[src].add(dst)
                edges.setdefault(dst, set())
    for g in strongly_connected(edges):
        print("include cycle: " + " <-> ".join(g))
        members = set(g)
        for u in g:
            print(f"  {u} -> {', '.join(sorted(edges[u] & members))}")
        failures += 1

# ---- the folders of app/ stand in layers ------------------------------------
app_rank = {"app/" + name: i for i, name in enumerate(APP_FOLDERS)}
for rel, targets in sources("app"):
    src = unit_of(rel)
    if src not in app_rank:
        continue
    for target in targets:
        dst = unit_of(target) if target.startswith("app/") else None
        if dst in app_rank and app_rank[dst] > app_rank[src]:
            print(f"app folder rule: {rel} includes {target} ({src} may include only the folders before it)")
            failures += 1

# ---- windows never include flows ------------------------------------------
for rel, targets in sources("ui/windows"):
    unit = unit_of(rel)
    if unit.count("/") != 2 or unit == FLOWS or len(rel.split("/")) < 4:
        continue
    for target in targets:
        if target.startswith(FLOWS + "/"):
            print(f"window includes a flow: {rel} includes {target} (reach it through ui/windows/window_ports.hpp)")
            failures += 1

if failures:
    print(f"{failures} include rule(s) broken")
    sys.exit(1)
print("includes keep the rooms' rules, app/'s folders their layers, no folder cycles in app/ or ui/, no window includes a flow")
