#!/usr/bin/env python3
"""Writes the countable names of the counter catalogue's GL blocks.

Every block has a short event vocabulary: a few fixed leading events, then each subject of the block
combined with each of its measures, in that order. A family takes as many events of each block as the
block has GL countables and spells each as <prefix><block>_<event>.

    python3 codegen/countable_names.py --out tools/tavo/src/core/generated/CountableNames.cpp
    python3 codegen/countable_names.py --check tools/tavo/src/core/generated/CountableNames.cpp

Standard library only.
"""

import argparse
import difflib
import re
import sys


def ports(count):
    return ["PORT_%d" % i for i in range(count)]


# block: (leading events, subjects, measures)
BLOCKS = {
    "CP": (["ALWAYS_COUNT", "BUSY", "PFP_IDLE"],
           ["PFP", "ME", "RING", "INDIRECT", "CSF", "SQE", "DMA", "REGISTER", "PACKET", "PREEMPT", "CONTEXT"],
           ["BUSY_CYCLES", "IDLE_CYCLES", "STALL_CYCLES", "STARVE_CYCLES", "WORDS"]),
    "RBBM": (["ALWAYS_COUNT", "ALWAYS_ON"],
             ["GPU", "CP", "PC", "VFD", "HLSQ", "VPC", "TSE", "RAS", "UCHE", "TP", "SP", "RB", "VSC", "COM"],
             ["BUSY", "NOT_IDLE", "STALL"]),
    "PC": ([],
           ["VFD", "TSE", "VPC", "UCHE", "VSC", "HLSQ", "DRAW", "INDEX", "VERTEX", "PRIMITIVE", "BIN"],
           ["BUSY_CYCLES", "WORKING_CYCLES", "STALL_CYCLES", "STARVE_CYCLES"]),
    "VFD": ([],
            ["UCHE", "VPC", "SP", "FETCH", "DECODE", "INSTANCE", "ATTRIBUTE", "BUFFER"],
            ["BUSY_CYCLES", "STALL_CYCLES", "REQUESTS", "STARVE_CYCLES"]),
    "HLSQ": ([],
             ["VS", "FS", "CS", "HS", "DS", "GS", "CONSTANT", "STATE"],
             ["WAVES", "CYCLES", "STALL_CYCLES", "LOADS"]),
    "VPC": ([],
            ["RB", "SP", "PC", "UCHE", "VSC", "LRZ", "VARYING"],
            ["BUSY_CYCLES", "STALL_CYCLES", "STARVE_CYCLES", "REQUESTS"]),
    "TSE": ([],
            ["RAS", "LRZ", "PC", "VPC", "INPUT", "OUTPUT", "CLIP"],
            ["BUSY_CYCLES", "STALL_CYCLES", "PRIMITIVES"]),
    "RAS": ([],
            ["SUPER_TILE", "EIGHT_TILE", "FULLY_COVERED_TILE", "LRZ", "RB", "PRIMITIVE", "FRAGMENT"],
            ["BUSY_CYCLES", "STALL_CYCLES"]),
    "UCHE": ([],
             ["VFD", "TP", "SP", "VPC", "VSC", "HLSQ", "LRZ", "CP", "GMEM", "MEMORY"],
             ["READ_REQUESTS", "WRITE_REQUESTS", "HITS", "MISSES"]),
    "TP": ([],
           ["L1_CACHE", "TEXTURE", "FILTER", "ADDRESS", "SAMPLER", "LATENCY", "QUAD", "OUTPUT", "UCHE",
            "SP", "POINT", "BILINEAR", "ANISO", "MIPMAP", "FORMAT"],
           ["BUSY_CYCLES", "STALL_CYCLES", "REQUESTS", "SAMPLES"]),
    "SP": (["BUSY_CYCLES", "ALU_WORKING_CYCLES", "EFU_WORKING_CYCLES"],
           ["ALU", "EFU", "TEX", "LOCAL_MEMORY", "GLOBAL_MEMORY", "VS_STAGE", "FS_STAGE", "CS_STAGE",
            "HS_STAGE", "DS_STAGE", "GS_STAGE", "WAVE", "REGISTER", "BRANCH", "EXPORT", "UCHE", "VPC",
            "ICACHE", "SYNC", "BARYCENTRIC", "DISPATCH", "SEQUENCER"],
           ["WORKING_CYCLES", "STALL_CYCLES", "INSTRUCTIONS", "REQUESTS"]),
    "RB": ([],
           ["Z", "STENCIL", "COLOR", "BLEND", "RESOLVE", "CCU", "LRZ", "GMEM", "SYSMEM", "SAMPLE", "QUAD",
            "FRAGMENT", "TILE"],
           ["BUSY_CYCLES", "STALL_CYCLES", "READS", "WRITES"]),
    "RB_SAMPLES": ([], ["PASSED", "FAILED"], ["SAMPLES", "QUADS"]),
    "VSC": ([], ["BIN", "STREAM", "PRIMITIVE"], ["BUSY_CYCLES", "STALL_CYCLES"]),
    "CCU": ([],
            ["DEPTH", "COLOR", "PARTIAL", "GMEM", "UCHE", "RB", "BLOCK", "RESOLVE"],
            ["HITS", "MISSES", "READS", "WRITES"]),
    "PWR": ([], ["CORE", "MEMORY"], ["BUSY"]),
    "VBIF": ([], ports(16),
             ["READ_REQUESTS", "WRITE_REQUESTS", "READ_BEATS", "WRITE_BEATS", "READ_LATENCY_CYCLES",
              "WRITE_LATENCY_CYCLES", "STALL_CYCLES"]),
    "VBIF_PWR": ([], ["CORE", "MEMORY", "BUS"], ["ACTIVE"]),
    "LRZ": ([],
            ["TILE", "PRIMITIVE", "FULL_TILE", "PARTIAL_TILE", "RAS", "UCHE", "VISIBILITY"],
            ["BUSY_CYCLES", "STALL_CYCLES", "READS", "WRITES"]),
    "CMP": ([],
            ["DEPTH", "COLOR", "HEADER", "BLOCK", "UCHE", "RB", "CCU", "TILE", "FLAG", "LOSSLESS"],
            ["READS", "WRITES", "HITS", "MISSES"]),
    "GBIF": ([], ports(13),
             ["READ_REQUESTS", "WRITE_REQUESTS", "READ_BEATS", "WRITE_BEATS", "LATENCY_CYCLES",
              "STALL_CYCLES"]),
    "GBIF_PWR": ([], ["CORE", "MEMORY", "BUS", "INTERFACE"], ["ACTIVE"]),
    "ALWAYSON": (["COUNT"], [], []),
    "SW": ([], ["FRAME", "DRAW"], ["COUNT", "CYCLES"]),
}

# Blocks whose names carry no "PERF_" prefix in the families that use it.
UNPREFIXED = {"RB_SAMPLES", "PWR", "VBIF_PWR", "GBIF_PWR", "ALWAYSON", "SW"}

# Leading events where a family's block starts differently from the block's vocabulary.
FAMILY_LEADS = {
    ("F5x", "CP"): ["ALWAYS_COUNT", "BUSY_GFX_CORE_IDLE", "BUSY_CYCLES"],
    ("F6x", "CP"): ["ALWAYS_COUNT", "BUSY_GFX_CORE_IDLE", "BUSY_CYCLES"],
}

# (array name, family, prefix, [(GL block, countables)] in GL block order)
FAMILIES = [
    ("kCountableNamesF4x", "F4x", "",
     [("CP", 41), ("RBBM", 35), ("PC", 44), ("VFD", 24), ("HLSQ", 30), ("VPC", 16), ("TSE", 17),
      ("RAS", 14), ("UCHE", 31), ("TP", 30), ("SP", 59), ("RB", 50), ("RB_SAMPLES", 4), ("VSC", 5),
      ("CCU", 23), ("PWR", 2), ("VBIF", 112), ("VBIF_PWR", 3)]),
    ("kCountableNamesF5x", "F5x", "PERF_",
     [("CP", 31), ("RBBM", 14), ("PC", 37), ("VFD", 31), ("HLSQ", 15), ("VPC", 17), ("TSE", 19),
      ("RAS", 10), ("LRZ", 19), ("UCHE", 31), ("TP", 42), ("SP", 65), ("RB", 30), ("RB_SAMPLES", 4),
      ("VSC", 4), ("CCU", 26), ("CMP", 24), ("VBIF", 112), ("VBIF_PWR", 3), ("SW", 4)]),
    ("kCountableNamesF6x", "F6x", "PERF_",
     [("CP", 50), ("RBBM", 14), ("PC", 42), ("VFD", 23), ("HLSQ", 21), ("VPC", 28), ("TSE", 20),
      ("RAS", 13), ("UCHE", 40), ("TP", 57), ("SP", 85), ("RB", 48), ("VSC", 5), ("CCU", 29),
      ("LRZ", 28), ("CMP", 40), ("GBIF", 78), ("GBIF_PWR", 4), ("ALWAYSON", 1)]),
    ("kCountableNamesF6xId41", "F6x", "PERF_",
     [("CP", 50), ("RBBM", 14), ("PC", 42), ("VFD", 23), ("HLSQ", 21), ("VPC", 28), ("TSE", 20),
      ("RAS", 13), ("UCHE", 40), ("TP", 57), ("SP", 85), ("RB", 48), ("VSC", 5), ("CCU", 29),
      ("LRZ", 28), ("CMP", 40), ("VBIF", 112), ("VBIF_PWR", 3), ("ALWAYSON", 1)]),
]

NAME_FORM = re.compile(r"^[A-Z][A-Z0-9]*(_[A-Z0-9]+)*$")


def events(family, block):
    leads, subjects, measures = BLOCKS[block]
    result = list(FAMILY_LEADS.get((family, block), leads))
    for subject in subjects:
        for measure in measures:
            event = subject + "_" + measure
            if event not in result:
                result.append(event)
    return result


def block_names(family, prefix, block, count):
    vocabulary = events(family, block)
    if len(vocabulary) < count:
        raise SystemExit("%s %s: %d events for %d countables" % (family, block, len(vocabulary), count))
    spell = "" if block in UNPREFIXED else prefix
    names = ["%s%s_%s" % (spell, block, event) for event in vocabulary[:count]]
    for name in names:
        if not NAME_FORM.match(name):
            raise SystemExit("%s: not upper-case words joined by '_'" % name)
    if len(set(names)) != len(names):
        raise SystemExit("%s %s: names repeat" % (family, block))
    return names


def render():
    out = ["// Generated by codegen/countable_names.py; do not edit.",
           '#include "tools/tavo/src/core/util/CountableNames.h"',
           "",
           "namespace util {",
           "namespace {",
           ""]
    tables = []
    emitted = {}
    for array, family, prefix, blocks in FAMILIES:
        entries = []
        for block, count in blocks:
            names = block_names(family, prefix, block, count)
            key = tuple(names)
            if key not in emitted:
                local = "k%s_%s_%d" % (family, block.title().replace("_", ""), count)
                emitted[key] = local
                out.append("const char* const %s[] = {" % local)
                out.extend('    "%s",' % name for name in names)
                out.append("};")
                out.append("")
            entries.append("    {%s, %d},  // %s" % (emitted[key], count, block))
        tables.append("const CountableNameList %s[%d] = {" % (array, len(blocks)))
        tables.extend(entries)
        tables.append("};")
        tables.append("")
    out.append("}  // namespace")
    out.append("")
    out.extend(tables)
    out.append("}  // namespace util")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--out", help="write the generated source to this file")
    group.add_argument("--check", help="fail with a diff unless this file is what would be written")
    args = parser.parse_args()
    text = render()
    if args.out:
        with open(args.out, "w") as f:
            f.write(text)
        return 0
    try:
        with open(args.check) as f:
            current = f.read()
    except OSError as error:
        print("cannot read %s: %s" % (args.check, error))
        return 1
    if current == text:
        return 0
    sys.stdout.writelines(difflib.unified_diff(current.splitlines(True), text.splitlines(True),
                                               args.check, "generated"))
    return 1


if __name__ == "__main__":
    sys.exit(main())
