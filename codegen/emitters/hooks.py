"""Declarations of the hand-written hooks that the wrappers call, so their signatures always match the
entry points they belong to."""

from . import common
import layer_tables

FILE = "TglShimEntryHooks.h"


def hook_arguments(command, names):
    """(declarations, arguments) of the listed parameters; "result" is the entry point's result."""
    decls, args = [], []
    by_name = {p.name: p for p in command.params}
    for name in names:
        if name == "result":
            decls.append(f"{command.return_type} result")
            args.append("result")
        else:
            decls.append(by_name[name].decl)
            args.append(name)
    return decls, args


def declarations(registry):
    """Every hook as (entry point, kind, C declaration)."""
    out = []
    for entry, hooks in layer_tables.HOOKS.items():
        command = registry.command(entry)
        if "replace" in hooks:
            params = ", ".join(["uint32_t callIndex"] + [p.decl for p in command.params])
            out.append((entry, "replace", f"{command.return_type} {hooks['replace']}({params})"))
        if "pre" in hooks:
            name, listed = hooks["pre"]
            out.append((entry, "pre", f"bool {name}({', '.join(hook_arguments(command, listed)[0])})"))
        if "post" in hooks:
            name, listed = hooks["post"]
            params = ", ".join(["bool called"] + hook_arguments(command, listed)[0])
            out.append((entry, "post", f"void {name}({params})"))
    return out


def emit(registry):
    out = [common.banner("The hand-written hooks that the generated wrappers call."), "#pragma once", "",
           "#include <cstdint>", "", common.include("VkLayerDispatchTables.h"), "",
           "// A pre hook returning false stops the call: no down-call and no post hook. A post hook learns",
           "// whether the down-call happened. A replace hook makes the down-call itself.",
           "namespace TglShimEntry {", ""]
    for entry, kind, decl in declarations(registry):
        out.append(f"// {kind} hook of {entry}")
        out.append(f"{decl};")
    out += ["", "}  // namespace TglShimEntry", ""]
    return {FILE: "\n".join(out)}
