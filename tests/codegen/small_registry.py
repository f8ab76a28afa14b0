"""A Registry parsed from the XML text of a test's own small registry."""

import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "codegen"))

from registry import Registry  # noqa: E402


def registry_from_text(text: str) -> Registry:
    with tempfile.NamedTemporaryFile("w", suffix=".xml", delete=False) as f:
        f.write(text)
    try:
        return Registry(f.name)
    finally:
        os.unlink(f.name)
