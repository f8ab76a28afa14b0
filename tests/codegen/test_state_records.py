"""State-record layouts and sender plans, on a small registry of the test's own and on the real one: the
layout rules, and the refusals that keep a wrong table from reaching the generated code."""

import os
import sys
import unittest
from unittest import mock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "codegen"))

import api_records  # noqa: E402
import record_tables  # noqa: E402
import state_senders  # noqa: E402
from registry import Registry  # noqa: E402
from small_registry import registry_from_text  # noqa: E402

REAL_REGISTRY = None

REGISTRY = """<?xml version="1.0" encoding="UTF-8"?>
<registry>
  <types>
    <type category="handle"><type>VK_DEFINE_HANDLE</type>(<name>VkDevice</name>)</type>
    <type name="VkStructureType" category="enum"/>
    <type category="struct" name="VkInnerKHX">
      <member><type>uint32_t</type> <name>a</name></member>
      <member><type>uint32_t</type> <name>b</name></member>
    </type>
    <type category="union" name="VkValueKHX">
      <member><type>float</type> <name>f</name>[2]</member>
      <member><type>int32_t</type> <name>i</name>[2]</member>
    </type>
    <type category="struct" name="VkThingKHX">
      <member><type>VkStructureType</type> <name>sType</name></member>
      <member>const <type>void</type>* <name>pNext</name></member>
      <member><type>uint32_t</type> <name>count</name></member>
      <member><type>VkDevice</type> <name>device</name></member>
      <member>const <type>char</type>* <name>pLabel</name></member>
      <member><type>VkInnerKHX</type> <name>inner</name></member>
      <member><type>VkInnerKHX</type> <name>inners</name>[2]</member>
      <member><type>char</type> <name>name</name>[5]</member>
      <member><type>VkValueKHX</type> <name>value</name></member>
      <member noautovalidity="true" len="count">const <type>uint32_t</type>* <name>pItems</name></member>
      <member>const <type>char</type>* const* <name>ppSecrets</name></member>
    </type>
  </types>
  <enums name="VkStructureType" type="enum">
    <enum value="0" name="VK_STRUCTURE_TYPE_APPLICATION_INFO"/>
  </enums>
  <commands/>
  <extensions/>
</registry>
"""

RECORDS = {"VkInnerKHX": (1, 16), "VkValueKHX": (2, 24), "VkThingKHX": (3, 128)}


def tables(**overrides):
    """The record tables replaced by the test's own for the duration of a case."""
    values = {"STATE_RECORDS": RECORDS, "STATE_DROPPED_MEMBERS": {"VkThingKHX": ["ppSecrets"]},
              "STATE_TRAILING": {}, "STATE_CHILDREN": {}, "STATE_FOLLOW_CONDITIONS": {}, "STATE_CHILD_CONTEXT": {}}
    values.update(overrides)
    return mock.patch.multiple(record_tables, **values)


class SmallRegistry(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.registry = registry_from_text(REGISTRY)

    def test_layout_rules(self):
        with tables():
            thing = api_records.state_record(self.registry, "VkThingKHX")
            value = api_records.state_record(self.registry, "VkValueKHX")
        # pNext and the dropped name list leave no trace; a string is its pointer and its length;
        # nested records start at a multiple of 8; characters need no alignment; the record is padded
        # to a multiple of 8.
        self.assertEqual([(f.name, f.offset, f.width) for f in thing.fields], [
            ("recordSize", 0, 4), ("sType", 4, 4), ("count", 8, 4), ("device", 16, 8), ("pLabel", 24, 8),
            ("pLabelLength", 32, 4), ("inner", 40, 16), ("inners", 56, 32), ("name", 88, 5), ("value", 96, 24),
            ("pItems", 120, 8)])
        self.assertEqual(thing.size, 128)
        self.assertEqual([(f.kind, f.count) for f in thing.fields if f.name in ("inners", "name")],
                         [("records", 2), ("scalars", 5)])
        # A union is all of its views, each read from the union's own bytes.
        self.assertTrue(value.union)
        self.assertEqual([(f.name, f.offset, f.union_view) for f in value.fields[1:]],
                         [("f", 4, True), ("i", 12, True)])

    def test_a_size_that_disagrees_with_the_table_stops_the_generator(self):
        cases = [
            ({"STATE_RECORDS": dict(RECORDS, VkInnerKHX=(1, 12))}, "VkInnerKHX", "16 bytes"),
            # a nested record's size is checked too
            ({"STATE_RECORDS": dict(RECORDS, VkValueKHX=(2, 32))}, "VkThingKHX", "VkValueKHX: the record rules give 24"),
            ({"STATE_DROPPED_MEMBERS": {}}, "VkThingKHX", "pointer to pointers"),
            ({"STATE_DROPPED_MEMBERS": {"VkThingKHX": ["ppSecrets", "pMissing"]}}, "VkThingKHX", "not members"),
        ]
        for overrides, name, message in cases:
            with self.subTest(message), tables(**overrides), self.assertRaisesRegex(ValueError, message):
                api_records.state_record(self.registry, name)

    def test_sender_tables_are_checked_against_the_registry(self):
        items = ("array", "pItems", "count", 4)
        guarded = {("VkThingKHX", "pItems"): "value.count < 4"}
        with tables(STATE_TRAILING={"VkThingKHX": ([items, ("strings", "pLabel")], True)},
                    STATE_FOLLOW_CONDITIONS=guarded):
            plan = state_senders.sender(self.registry, "VkThingKHX")
        self.assertEqual([(b.kind, b.members, b.condition) for b in plan.blocks],
                         [("array", ["pItems"], "value.count < 4"), ("strings", ["pLabel"], None)])
        self.assertTrue(plan.pad4)

        cases = [
            ({"STATE_TRAILING": {"VkThingKHX": ([items], False)}}, "noautovalidity"),
            ({"STATE_TRAILING": {"VkThingKHX": ([("array", "pItems", "device", 4)], False)},
              "STATE_FOLLOW_CONDITIONS": guarded}, "counted by device"),
            ({"STATE_TRAILING": {"VkThingKHX": ([("array", "pItems", "count", 2)], False)},
              "STATE_FOLLOW_CONDITIONS": guarded}, "4-byte elements in 2-byte slots"),
            ({"STATE_TRAILING": {"VkThingKHX": ([("strings", "device")], False)}}, "not a string"),
            ({"STATE_CHILDREN": {"VkThingKHX": [("single", "pLabel")]}}, "no state record type"),
            ({"STATE_CHILDREN": {"VkThingKHX": [("embedded", "pItems")]}}, "no state record type"),
            ({"STATE_FOLLOW_CONDITIONS": guarded}, "no sender follows"),
        ]
        for overrides, message in cases:
            with self.subTest(message), tables(**overrides), self.assertRaisesRegex(ValueError, message):
                state_senders.senders(self.registry)


class RealRegistry(unittest.TestCase):
    def test_every_record_and_sender_is_built_and_the_shaped_records_keep_their_offsets(self):
        self.assertEqual(len(state_senders.senders(REAL_REGISTRY)), 203)
        cases = {
            "VkPhysicalDeviceLimits": [("bufferImageGranularity", 48), ("minMemoryMapAlignment", 304),
                                       ("optimalBufferCopyOffsetAlignment", 480)],
            "VkDeviceCreateInfo": [("queueCreateInfoCount", 12), ("enabledLayerCount", 24),
                                   ("enabledExtensionCount", 28), ("pEnabledFeatures", 32)],
            "VkComputePipelineCreateInfo": [("layout", 16), ("basePipelineHandle", 24), ("basePipelineIndex", 32)],
            "VkDisplayPropertiesKHR": [("displayNameLength", 24), ("physicalDimensions", 32),
                                       ("physicalResolution", 48), ("persistentContent", 72)],
            "VkClearValue": [("color", 8), ("depthStencil", 64)],
            "VkPhysicalDeviceMemoryProperties": [("memoryTypes", 8), ("memoryHeapCount", 520), ("memoryHeaps", 528)],
        }
        for name, expected in cases.items():
            with self.subTest(name):
                fields = {f.name: f.offset for f in api_records.state_record(REAL_REGISTRY, name).fields}
                self.assertEqual([(n, fields.get(n)) for n, _ in expected], expected)
        # The noautovalidity pointers that a valid application may leave dangling are guarded.
        pipeline = state_senders.sender(REAL_REGISTRY, "VkGraphicsPipelineCreateInfo")
        self.assertEqual({c.member for c in pipeline.children if c.condition},
                         {"pTessellationState", "pViewportState", "pMultisampleState", "pDepthStencilState",
                          "pColorBlendState"})


if __name__ == "__main__":
    REAL_REGISTRY = Registry(sys.argv.pop(1))
    unittest.main()
