"""The list of generated sources that the shim library compiles."""

from . import common

FILE = "GeneratedSources.cmake"


def emit(registry, generated_files):
    sources = sorted(name for name in generated_files if name.endswith(".cpp"))
    lines = [common.banner("Generated sources of the shim library.").replace("//", "#"),
             "set(LUMAGRID_SHIM_GENERATED_SOURCES"]
    lines += [f"  generated/{name}" for name in sources]
    lines += [")", ""]
    return {FILE: "\n".join(lines)}
