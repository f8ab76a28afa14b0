#!/usr/bin/env python3
"""Fails when an include or a link runs up the stack of the project's static libraries.

Usage: check_stack.py SOURCE_ROOT TARGET_GRAPH

TARGET_GRAPH is the file that CMake writes at configure time (lumagrid_write_target_graph): every target
with its folder, its sources and its direct link items. Checked:
  - every library of the source folders has its place in STACK below, and the table is a stack;
  - a library links only libraries below it, and the project's link graph has no cycle;
  - a source file includes only files of its own library or of the libraries below it;
  - the tests of a library (TEST_FOLDERS) link, through every target they link, only that library and
    the libraries below it.
A file belongs to the library that lists it among its sources, else to the library of the source with
the same name beside it, else to the first library defined in its folder (or the nearest folder above).
"""

import json
import os
import re
import sys

# The stack, lowest first: each library with the libraries it stands on. A library may include and link
# those and everything below them, and nothing else; so each line names only libraries above it.
STACK = [
    ("lumagrid_platform", []),
    ("lumagrid_perfetto", ["lumagrid_platform"]),
    ("lumagrid_base", ["lumagrid_platform"]),
    ("lumagrid_wire", ["lumagrid_base"]),
    ("lumagrid_gpuscope_gate", []),
    ("lumagrid_tavo_core", ["lumagrid_platform"]),
    ("lumagrid_tavo_gl", ["lumagrid_tavo_core"]),
    ("lumagrid_tavo_kernel", ["lumagrid_tavo_core"]),
    ("lumagrid_tavo_hwl", ["lumagrid_tavo_core"]),
    ("lumagrid_tavo", ["lumagrid_tavo_gl", "lumagrid_tavo_kernel", "lumagrid_tavo_hwl"]),
    ("lumagrid_gpuscope", []),
    ("lumagrid_collector", ["lumagrid_base", "lumagrid_wire", "lumagrid_gpuscope", "lumagrid_tavo"]),
    ("lumagrid_profiler", ["lumagrid_collector"]),
    ("lumagrid_gpudataproducer", ["lumagrid_profiler", "lumagrid_perfetto", "lumagrid_gpuscope_gate"]),
    # The layer's own library: base and wire (and what is below them), never the profiler side.
    ("lumagrid_shim", ["lumagrid_wire", "lumagrid_perfetto", "lumagrid_gpuscope_gate"]),
    # The composition root of the layer target, which links everything.
    ("lumagrid_layer", ["lumagrid_shim", "lumagrid_gpudataproducer"]),
    ("VkLayer_lumagrid", ["lumagrid_layer", "lumagrid_tavo"]),
]

# The folder of a library's tests, and the library they test.
TEST_FOLDERS = {
    "tests/platform": "lumagrid_platform",
    "tests/perfetto_platform": "lumagrid_perfetto",
    "tests/tavo/core": "lumagrid_tavo_core",
    "tests/tavo/gl": "lumagrid_tavo_gl",
    "tests/tavo/kernel": "lumagrid_tavo_kernel",
    "tests/tavo/hwl": "lumagrid_tavo_hwl",
    "tests/tavo/profiles": "lumagrid_tavo_hwl",
    "tests/tavo/api": "lumagrid_tavo",
    "tests/gpuscope": "lumagrid_gpuscope",
    "tests/collector": "lumagrid_collector",
    "tests/profiler": "lumagrid_profiler",
    "tests/gpudataproducer": "lumagrid_gpudataproducer",
    "tests/shim": "lumagrid_shim",
    "tests/layer": "lumagrid_layer",
    "tests/startup": "lumagrid_layer",
}

# Known exceptions, each (where, what it reaches, why). `where` is a library, a source file or a test
# target.
ALLOWED = [
    ("lumagrid_tavo_core", "lumagrid_tavo",
     "the counter library's C interface header (api/TavoApi.h) holds the types its model is written in"),
    ("lumagrid_tavo_kernel", "lumagrid_tavo",
     "the counter library's C interface header (api/TavoApi.h) holds the types its backends are written in"),
    ("collector_metric_activation_tests", "lumagrid_profiler",
     "the metric service's switches are driven by the profiler core's connection tracker, as in the layer"),
    ("collector_layer_link_tests", "lumagrid_shim", "the collector against the layer's real stream server"),
    ("profiler_trace_tests", "lumagrid_shim", "the profiler core's collector against the layer's real stream server"),
    ("gpudataproducer_live_tests", "lumagrid_shim",
     "a live trace fed by the layer's real stream server and its GPU-scope gate"),
]

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
NOT_LIBRARY_CODE = ("tests/", "bench/", "testing/", "samples/", "third_party/", "codegen/", "build/", ".git/")


def below(stack):
    """Every library under each library of the stack, or an error for a line naming one above it."""
    under, errors = {}, []
    for name, stands_on in stack:
        if name in under:
            errors.append(f"stack: {name} is listed twice")
        reach = set()
        for lower in stands_on:
            if lower not in under:
                errors.append(f"stack: {name} stands on {lower}, which is not listed below it")
                continue
            reach |= {lower} | under[lower]
        under[name] = reach
    return under, errors


def load_targets(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def rel(root, path):
    return os.path.relpath(os.path.normpath(path), root).replace(os.sep, "/")


def owners(root, targets, stack_names):
    """Map of repository path to owning library, for the libraries of the stack."""
    listed, home = {}, {}
    for t in targets:
        if t["name"] not in stack_names:
            continue
        folder = rel(root, t["dir"])
        home.setdefault(folder, t["name"])
        for source in t["sources"]:
            path = source if os.path.isabs(source) else os.path.join(t["dir"], source)
            path = rel(root, path)
            if not path.startswith(".."):
                listed.setdefault(path, t["name"])
    stems = {}
    for path, name in listed.items():
        stems.setdefault(os.path.splitext(path)[0], name)

    def owner(path):
        if path in listed:
            return listed[path]
        stem = os.path.splitext(path)[0]
        if stem in stems:
            return stems[stem]
        folder = os.path.dirname(path)
        while folder:
            if folder in home:
                return home[folder]
            folder = os.path.dirname(folder)
        return None

    return owner


def closure(graph, start):
    seen, todo = set(), [start]
    while todo:
        node = todo.pop()
        for nxt in graph.get(node, ()):
            if nxt not in seen:
                seen.add(nxt)
                todo.append(nxt)
    return seen


def find_cycle(graph):
    state, path = {}, []

    def visit(node):
        state[node] = 1
        path.append(node)
        for nxt in graph.get(node, ()):
            if state.get(nxt) == 1:
                return path[path.index(nxt):] + [nxt]
            if nxt not in state:
                cycle = visit(nxt)
                if cycle:
                    return cycle
        path.pop()
        state[node] = 2
        return None

    for node in sorted(graph):
        if node not in state:
            cycle = visit(node)
            if cycle:
                return cycle
    return None


def main():
    root = os.path.abspath(sys.argv[1])
    targets = load_targets(sys.argv[2])
    by_name = {t["name"]: t for t in targets}
    under, errors = below(STACK)
    stack_names = set(under)
    allowed = {(where, what) for where, what, _ in ALLOWED}
    used_exceptions = set()

    def permitted(where, lib, what):
        if what == lib or what in under[lib]:
            return True
        # An exception for a library covers what that library stands on.
        for key in sorted(allowed):
            if key[0] in (where, lib) and (what == key[1] or what in under.get(key[1], ())):
                used_exceptions.add(key)
                return True
        return False

    graph = {t["name"]: [l for l in t["links"] if l in by_name] for t in targets}

    for t in targets:
        folder = rel(root, t["dir"])
        is_library = t["type"] in ("STATIC_LIBRARY", "OBJECT_LIBRARY", "SHARED_LIBRARY")
        if is_library and not folder.startswith(NOT_LIBRARY_CODE) and t["name"] not in stack_names:
            errors.append(f"link: {t['name']} ({folder}) has no place in the stack")

    for name in sorted(stack_names):
        if name not in by_name:
            errors.append(f"stack: {name} is not a target of the build")
            continue
        for lower in graph[name]:
            if lower in stack_names and not permitted(name, name, lower):
                errors.append(f"link: {name} links {lower}, which is not below it")

    cycle = find_cycle(graph)
    if cycle:
        errors.append("link: cycle " + " -> ".join(cycle))

    owner = owners(root, targets, stack_names)
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if not rel(root, os.path.join(dirpath, d)).startswith(NOT_LIBRARY_CODE)
                             and not d.startswith("build"))
        for filename in sorted(filenames):
            if not filename.endswith(SOURCE_SUFFIXES):
                continue
            path = rel(root, os.path.join(dirpath, filename))
            lib = owner(path)
            if lib is None:
                continue
            with open(os.path.join(root, path), errors="replace") as f:
                for number, line in enumerate(f, 1):
                    match = INCLUDE.match(line)
                    if not match or not os.path.isfile(os.path.join(root, match.group(1))):
                        continue
                    what = owner(match.group(1))
                    if what is not None and not permitted(path, lib, what):
                        errors.append(f"include: {path}:{number} ({lib}) includes {match.group(1)} ({what}), "
                                      "which is not below it")

    for t in targets:
        folder = rel(root, t["dir"])
        lib = TEST_FOLDERS.get(folder)
        if lib is None or t["type"] != "EXECUTABLE":
            continue
        for what in sorted(closure(graph, t["name"]) & stack_names):
            if not permitted(t["name"], lib, what):
                errors.append(f"test: {t['name']} ({folder}, tests of {lib}) links {what}, which is not below it")

    for where, what, _ in ALLOWED:
        if (where, what) not in used_exceptions:
            errors.append(f"allow-list: ({where}, {what}) is no longer needed; remove it")

    for error in errors:
        print(error)
    if errors:
        print(f"{len(errors)} problem(s): the libraries are no longer a stack", file=sys.stderr)
        return 1
    print(f"stack intact: {len(stack_names)} libraries, {len(targets)} targets")
    return 0


if __name__ == "__main__":
    sys.exit(main())
