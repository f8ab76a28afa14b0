"""The record layouts against the real registry: the rules give the worked examples, and a wire table
that disagrees with the rules stops the generator."""

import os
import sys
import unittest
from unittest import mock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "codegen"))

import api_records  # noqa: E402
import record_tables  # noqa: E402
from registry import Registry  # noqa: E402

REGISTRY = None


class Layouts(unittest.TestCase):
    def test_worked_examples(self):
        cases = {
            "vkMapMemory": [("device", 32), ("memory", 40), ("offset", 48), ("size", 56), ("flags", 64),
                            ("ppData", 72), ("ppDataValue", 80), ("result", 88)],
            "vkCmdBindVertexBuffers": [("commandBuffer", 32), ("firstBinding", 40), ("bindingCount", 44),
                                       ("pBuffers", 48), ("pOffsets", 56)],
            "vkCmdSetDepthBias": [("commandBuffer", 32), ("depthBiasConstantFactor", 40),
                                  ("depthBiasClamp", 44), ("depthBiasSlopeFactor", 48)],
            "vkGetPhysicalDeviceQueueFamilyProperties": [("physicalDevice", 32), ("pQueueFamilyPropertyCount", 40),
                                                         ("pQueueFamilyPropertyCountValue", 48),
                                                         ("pQueueFamilyProperties", 56)],
            "vkCreateGraphicsPipelines": [("pPipelines", 72), ("pPipelinesFirst", 80), ("result", 88)],
        }
        for name, fields in cases.items():
            with self.subTest(name):
                record = api_records.api_record(REGISTRY, name)
                self.assertEqual([(f.name, f.offset) for f in record.fields if f.name in dict(fields)], fields)
        pipelines = api_records.api_record(REGISTRY, "vkCreateGraphicsPipelines")
        self.assertEqual([(s.param, s.count) for s in pipelines.states],
                         [("pCreateInfos", "createInfoCount"), ("pAllocator", None)])
        self.assertTrue(api_records.api_record(REGISTRY, "vkCmdSetViewport").groups_tokens)
        self.assertFalse(api_records.api_record(REGISTRY, "vkCmdDraw").groups_tokens)

    def test_a_table_that_disagrees_with_the_rules_stops_the_generator(self):
        number, size = record_tables.API_CALL_RECORDS["vkCmdDraw"]
        cases = [
            (mock.patch.dict(record_tables.API_CALL_RECORDS, {"vkCmdDraw": (number, size + 8)}),
             api_records.api_record, "vkCmdDraw", "fixed part of 56"),
            (mock.patch.dict(record_tables.API_CALL_BLOCKS, {"vkResetFences": []}),
             api_records.api_record, "vkResetFences", "blocks"),
            (mock.patch.dict(record_tables.STATE_RECORDS, {"VkSubmitInfo": (107, 56)}),
             api_records.state_record, "VkSubmitInfo", "64 bytes"),
        ]
        for patch, build, name, message in cases:
            with self.subTest(name), patch, self.assertRaisesRegex(ValueError, message):
                build(REGISTRY, name)

if __name__ == "__main__":
    REGISTRY = Registry(sys.argv.pop(1))
    unittest.main()
