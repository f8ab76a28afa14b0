#!/usr/bin/env python3
"""Writes core/plugins/gputgl/shim/generated/ from the Vulkan registry and codegen/layer_tables.py.

    generate.py [--registry vk.xml] --out <dir>
    generate.py [--registry vk.xml] --check <dir>   # exit 1 and show a diff if <dir> is stale

The registry defaults to third_party/vulkan-registry/vk-1.0.51.xml in this tree.
"""

import argparse
import difflib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from registry import Registry  # noqa: E402
from emitters import (api_call_records, dispatch_tables, hooks, legacy_declarations, sources,  # noqa: E402
                      state_records, wrappers)

DEFAULT_REGISTRY = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "third_party", "vulkan-registry", "vk-1.0.51.xml")

EMITTERS = [legacy_declarations, dispatch_tables, hooks, wrappers, api_call_records, state_records]


def generate(registry_path):
    registry = Registry(registry_path)
    files = {}
    for emitter in EMITTERS:
        for name, text in emitter.emit(registry).items():
            if name in files:
                raise ValueError(f"two emitters write {name}")
            files[name] = text
    files.update(sources.emit(registry, files))
    return files


def write(files, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    for name, text in files.items():
        with open(os.path.join(out_dir, name), "w", encoding="utf-8", newline="\n") as f:
            f.write(text)


def check(files, out_dir):
    """True when out_dir holds exactly the generated files, byte for byte."""
    stale = False
    present = set(os.listdir(out_dir)) if os.path.isdir(out_dir) else set()
    for name in sorted(present - set(files)):
        print(f"{name}: in {out_dir} but no longer generated")
        stale = True
    for name, text in sorted(files.items()):
        path = os.path.join(out_dir, name)
        old = open(path, encoding="utf-8").read() if os.path.exists(path) else ""
        if old != text:
            stale = True
            sys.stdout.writelines(difflib.unified_diff(old.splitlines(True), text.splitlines(True),
                                                       f"checked-in/{name}", f"regenerated/{name}"))
    return not stale


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--registry", default=DEFAULT_REGISTRY,
                        help="path of the Vulkan registry (default: the copy in third_party/)")
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--out", help="directory to write the generated files into")
    group.add_argument("--check", help="directory whose files must equal the generated ones")
    args = parser.parse_args()
    files = generate(args.registry)
    if args.out:
        write(files, args.out)
        return 0
    if check(files, args.check):
        return 0
    print("generated sources are stale: run codegen/generate.py "
          "--out core/plugins/gputgl/shim/generated", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
