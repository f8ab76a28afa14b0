"""The registry model against a small registry of its own: what every emitter relies on."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "codegen"))

from small_registry import registry_from_text  # noqa: E402

REGISTRY = """<?xml version="1.0" encoding="UTF-8"?>
<registry>
  <types>
    <type category="handle"><type>VK_DEFINE_HANDLE</type>(<name>VkDevice</name>)</type>
    <type requires="VkThingFlagBitsKHX" category="bitmask">typedef <type>VkFlags</type> <name>VkThingFlagsKHX</name>;</type>
    <type name="VkThingFlagBitsKHX" category="enum"/>
    <type category="struct" name="VkInnerKHX">
      <member><type>uint32_t</type> <name>ids</name>[<enum>VK_MAX_THINGS_KHX</enum>]</member>
    </type>
    <type category="struct" name="VkThingInfoKHX">
      <member><type>VkStructureType</type> <name>sType</name></member>
      <member>const <type>void</type>* <name>pNext</name></member>
      <member><type>VkThingFlagsKHX</type> <name>flags</name><comment>not part of the C text</comment></member>
      <member noautovalidity="true" len="count">const <type>VkInnerKHX</type>* <name>pInner</name></member>
    </type>
  </types>
  <enums name="API Constants">
    <enum value="32" name="VK_MAX_THINGS_KHX"/>
  </enums>
  <enums name="VkStructureType" type="enum">
    <enum value="0" name="VK_STRUCTURE_TYPE_APPLICATION_INFO"/>
  </enums>
  <enums name="VkThingFlagBitsKHX" type="bitmask">
    <enum bitpos="3" name="VK_THING_BIT_KHX"/>
  </enums>
  <commands>
    <command>
      <proto><type>void</type> <name>vkCmdThingKHX</name></proto>
      <param><type>VkDevice</type> <name>device</name></param>
      <param optional="true">const <type>VkThingInfoKHX</type>* <name>pInfo</name></param>
      <param><type>void</type>** <name>ppData</name></param>
      <param>const <type>float</type> <name>constants</name>[4]</param>
    </command>
  </commands>
  <extensions>
    <extension name="VK_KHX_thing" number="61" type="device" supported="vulkan">
      <require>
        <enum offset="5" extends="VkStructureType" name="VK_STRUCTURE_TYPE_THING_INFO_KHX"/>
        <enum offset="2" dir="-" extends="VkStructureType" name="VK_ERROR_THING_KHX"/>
        <enum offset="1" extnumber="3" extends="VkStructureType" name="VK_STRUCTURE_TYPE_BORROWED_KHX"/>
        <enum bitpos="7" extends="VkThingFlagBitsKHX" name="VK_THING_EXTRA_BIT_KHX"/>
        <type name="VkThingInfoKHX"/>
        <command name="vkCmdThingKHX"/>
      </require>
    </extension>
    <extension name="VK_KHX_off" number="62" supported="disabled">
      <require>
        <enum offset="0" extends="VkStructureType" name="VK_STRUCTURE_TYPE_OFF_KHX"/>
      </require>
    </extension>
  </extensions>
</registry>
"""


class RegistryModel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.registry = registry_from_text(REGISTRY)

    def test_enumeration_values_resolve_to_numbers(self):
        values = {v.name: v.value for v in self.registry.enums["VkStructureType"].values}
        self.assertEqual(values, {
            "VK_STRUCTURE_TYPE_APPLICATION_INFO": 0,
            "VK_STRUCTURE_TYPE_THING_INFO_KHX": 1000060005,
            "VK_ERROR_THING_KHX": -1000060002,
            "VK_STRUCTURE_TYPE_BORROWED_KHX": 1000002001,
        })  # the disabled extension adds nothing
        bits = {v.name: v.value for v in self.registry.enums["VkThingFlagBitsKHX"].values}
        self.assertEqual(bits, {"VK_THING_BIT_KHX": 8, "VK_THING_EXTRA_BIT_KHX": 128})

    def test_parameters_keep_their_c_declarations(self):
        command = self.registry.command("vkCmdThingKHX")
        self.assertEqual(command.param_list(),
                         "VkDevice device, const VkThingInfoKHX* pInfo, void** ppData, const float constants[4]")
        self.assertEqual(command.arg_list(), "device, pInfo, ppData, constants")
        info, data, constants = command.params[1:]
        self.assertEqual((info.type, info.pointer_depth, info.const, info.optional), ("VkThingInfoKHX", 1, True, "true"))
        self.assertEqual((data.pointer_depth, data.const), (2, False))
        self.assertEqual((constants.array, constants.pointer_depth), ("4", 0))
        self.assertEqual(command.extension, "VK_KHX_thing")

    def test_struct_members(self):
        members = self.registry.types["VkThingInfoKHX"].members
        self.assertEqual([m.decl for m in members], ["VkStructureType sType", "const void* pNext",
                                                     "VkThingFlagsKHX flags", "const VkInnerKHX* pInner"])
        self.assertTrue(members[3].noautovalidity)
        self.assertEqual(members[3].length, "count")
        inner = self.registry.types["VkInnerKHX"].members[0]
        self.assertEqual((inner.decl, inner.array), ("uint32_t ids[VK_MAX_THINGS_KHX]", "VK_MAX_THINGS_KHX"))

    def test_type_closure_follows_members_and_bitmask_requirements(self):
        self.assertEqual(sorted(self.registry.type_closure(["vkCmdThingKHX"])),
                         ["VkDevice", "VkInnerKHX", "VkThingFlagBitsKHX", "VkThingFlagsKHX", "VkThingInfoKHX"])
        with self.assertRaises(KeyError):
            self.registry.command("vkNoSuchCommand")


if __name__ == "__main__":
    unittest.main()
