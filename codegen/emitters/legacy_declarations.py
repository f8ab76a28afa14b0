"""Declarations of the KHX and NVX types and commands that the dispatch tables and wrappers name and that
current Vulkan headers no longer have, with the layouts of the registry they were taken from."""

from . import common
import layer_tables
import record_tables

FILE = "VkLegacyDeclarations.h"

# Extensions whose names look experimental but which current headers still declare in full.
STILL_DECLARED_EXTENSIONS = {"VK_NVX_multiview_per_view_attributes"}


def _ordered_structs(registry, names):
    """Structs in an order where every struct follows the structs its members name."""
    done, out = set(), []

    def visit(name):
        if name in done:
            return
        done.add(name)
        for member in registry.types[name].members:
            if member.type in names:
                visit(member.type)
        out.append(name)

    for name in sorted(names):
        visit(name)
    return out


def _enum_block(enumeration):
    lines = [f"typedef enum {enumeration.name} {{"]
    for value in enumeration.values:
        lines.append(f"  {value.name} = {value.value},")
    lines.append(f"  {common.upper_snake(enumeration.name)}_MAX_ENUM = 0x7FFFFFFF")
    lines.append(f"}} {enumeration.name};")
    return lines


def emit(registry):
    commands = [registry.command(n) for n in layer_tables.table_commands()]
    legacy_commands = [c for c in commands if common.is_legacy_name(c.name)]
    closure = [n for n in registry.type_closure(layer_tables.table_commands(), sorted(record_tables.STATE_RECORDS))
               if common.is_legacy_name(n) and registry.types[n].extension not in STILL_DECLARED_EXTENSIONS]
    by_category = {}
    for name in sorted(closure):
        by_category.setdefault(registry.types[name].category, []).append(name)
    structs = _ordered_structs(registry, set(by_category.get("struct", [])))

    constants = sorted({m.array for n in structs for m in registry.types[n].members
                        if m.array in registry.constants and common.is_legacy_name(m.array)})

    # Values that these extensions add to enumerations current headers still have.
    extensions = sorted({registry.types[n].extension for n in closure if registry.types[n].extension} |
                        {c.extension for c in legacy_commands if c.extension})
    added_values = [(e.name, v) for e in registry.enums.values() if not common.is_legacy_name(e.name)
                    for v in e.values if v.extension in extensions]

    out = [common.banner("Vulkan declarations that current headers no longer carry."), "#pragma once", "",
           "#include <vulkan/vulkan.h>", ""]
    out.append("// Constants.")
    out += [f"#define {c} {registry.constants[c]}" for c in constants]
    out += ["", "// Values of these extensions in enumerations that current headers still declare."]
    out += [f"inline constexpr {enum} {v.name} = static_cast<{enum}>({v.value});" for enum, v in added_values]
    out += ["", "// Handles."]
    out += [registry.types[n].decl for n in by_category.get("handle", [])]
    out += ["", "// Enumerations."]
    for name in by_category.get("enum", []):
        out += _enum_block(registry.enums[name]) + [""]
    out += ["// Flag words."]
    out += [registry.types[n].decl for n in by_category.get("bitmask", [])]
    out += ["", "// Structures."]
    for name in structs:
        t = registry.types[name]
        out.append(f"typedef struct {name} {{")
        out += [f"  {m.decl};" for m in t.members]
        out += [f"}} {name};", ""]
    out.append("// Entry points.")
    for c in legacy_commands:
        out.append(f"typedef {c.return_type} (VKAPI_PTR* PFN_{c.name})({c.param_list()});")
    out.append("")
    return {FILE: "\n".join(out)}
