#!/usr/bin/env python3
"""The program's house drawn from its own includes.

Builds the graph of the source units (a header and its source are one unit, as
they are one module) from their `#include "..."` lines (the source folders only:
tests, benchmarks and fuzzers stand outside the house) and reports
  - every cycle of units (a strongly connected set of two or more), and
  - every include that reaches up: a folder may include only folders of a lower
    layer than its own, or itself.
Exits 1 when it finds either. `--folders` prints the folder graph too.
"""
import os
import re
import sys

# From the bottom up; a folder sees only the folders below it.
LAYERS = [
    ["platform"],
    ["dsp", "threads"],
    ["files", "analysis"],
    ["device"],
    ["engine"],
    ["gui"],
    ["display"],
    ["app"],
]
RANK = {folder: i for i, layer in enumerate(LAYERS) for folder in layer}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def files_of(top):
    found = {}
    for folder in RANK:
        base = os.path.join(top, folder)
        for root, _, names in os.walk(base):
            for name in names:
                if name.endswith((".h", ".hpp", ".cpp", ".cc")):
                    path = os.path.relpath(os.path.join(root, name), top)
                    found[path] = os.path.join(root, name)
    return found


def unit(path):
    return os.path.splitext(path)[0]


def graph_of(top):
    files = files_of(top)
    graph = {}
    for rel, full in files.items():
        edges = graph.setdefault(unit(rel), set())
        with open(full, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = INCLUDE.match(line)
                if m and m.group(1) in files and unit(m.group(1)) != unit(rel):
                    edges.add(unit(m.group(1)))
    return graph


def cycles(graph):
    """Tarjan's strongly connected components, without recursion."""
    index, low, on_stack, stack, result = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph[child]))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1 or node in graph[node]:
                    result.append(sorted(component))
    return result


def folder(path):
    return path.split("/", 1)[0]


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    graph = graph_of(top)
    bad = 0
    for component in cycles(graph):
        bad += 1
        print("cycle of %d units: %s" % (len(component), " ".join(component)))
    for source in sorted(graph):
        for target in sorted(graph[source]):
            if RANK[folder(target)] > RANK[folder(source)] or (
                RANK[folder(target)] == RANK[folder(source)] and folder(target) != folder(source)
            ):
                bad += 1
                print("reaches up: %s includes %s" % (source, target))
    if "--folders" in sys.argv:
        edges = sorted({(folder(s), folder(t)) for s in graph for t in graph[s] if folder(s) != folder(t)})
        for s, t in edges:
            print("folder %s -> %s" % (s, t))
    print("%d units, %d includes between them, %d problems" % (len(graph), sum(len(e) for e in graph.values()), bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
