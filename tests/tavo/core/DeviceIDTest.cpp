// Device identification: the model table, and ids from names, renderer strings and chip ids.
#include <gtest/gtest.h>

#include <string>

#include "tools/tavo/src/core/DeviceID.h"

namespace {

using core::DeviceID;

TEST(CoreDeviceID, EveryIdHasItsFamilyAndModelCode) {
  const struct {
    uint32_t id;
    uint32_t family;
    const char* code;
  } cases[] = {
      {0, 0, "INVALID"},    {1, 200, "C200"},     {2, 200, "C203"},     {3, 200, "C205"},     {4, 200, "C220"},
      {5, 200, "C225"},     {6, 300, "C302"},     {7, 300, "C304"},     {8, 300, "C305"},     {9, 300, "C306"},
      {10, 300, "C308"},    {11, 300, "C310"},    {12, 300, "C320"},    {13, 300, "C330"},    {14, 400, "C405"},
      {15, 400, "C418"},    {16, 400, "C420"},    {17, 400, "C430"},    {18, 400, "C440"},    {19, 500, "C504"},
      {20, 500, "C505"},    {21, 500, "C506"},    {22, 500, "C508"},    {23, 0, "INVALID"},   {24, 500, "C509"},
      {25, 500, "C510"},    {26, 500, "C512"},    {27, 500, "C520"},    {28, 500, "C530"},    {29, 0, "INVALID"},
      {30, 500, "C540"},    {31, 500, "C550"},    {32, 500, "C560"},    {33, 600, "C605"},    {34, 600, "C608"},
      {35, 600, "C610"},    {36, 600, "C612"},    {37, 600, "C615"},    {38, 600, "C616"},    {39, 600, "C618"},
      {40, 600, "C619"},    {41, 600, "C620"},    {42, 600, "C630"},    {43, 600, "C640"},    {44, 600, "C650"},
      {45, 600, "C660"},    {46, 0, "INVALID"},   {47, 0, "INVALID"},   {0xFFFFFFFFu, 0, "INVALID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const DeviceID device(c.id);
    EXPECT_EQ(device.isValid(), c.family != 0);
    EXPECT_EQ(device.id(), c.family != 0 ? c.id : 0u);
    EXPECT_EQ(device.family(), c.family);
    EXPECT_STREQ(static_cast<const char*>(device), c.code);
    // Each code names its own id back.
    if (c.family != 0) {
      EXPECT_EQ(DeviceID(std::string(c.code)).id(), c.id);
      EXPECT_EQ(DeviceID(std::string("Corvane (TM) ") + (c.code + 1)).id(), c.id);
    }
  }
}

TEST(CoreDeviceID, NamesMatchOnlyExactly) {
  const struct {
    const char* name;
    uint32_t id;
  } cases[] = {
      {"C640", 43},
      {"Corvane (TM) 640", 43},
      {"Corvane (TM) 520", 27},
      {"Corvane (TM) 521", 27},  // the second model of the shared id
      {"C520", 27},
      {"C521", 0},  // the shared id has one code, the lower model's
      {"Corvane (TM) 640 ", 0},
      {"Corvane (TM) 640v2", 0},
      {"Corvane (TM) 640.1", 0},
      {"Corvane (TM)  640", 0},
      {" Corvane (TM) 640", 0},
      {"Corvane (TM) 0640", 0},
      {"Corvane (TM) 64", 0},
      {"corvane (tm) 640", 0},
      {"Corvane 640", 0},
      {"c640", 0},
      {"C640 ", 0},
      {"640", 0},
      {"Corvane (TM) 999", 0},
      {"Corvane (TM) ", 0},
      {"INVALID", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DeviceID(std::string(c.name)).id(), c.id);
  }
}

TEST(CoreDeviceID, ChipIdsGiveTheModelOfTheirTopThreeBytes) {
  const struct {
    uint32_t chipId;
    uint32_t id;
  } cases[] = {
      {0x06040000u, 43},
      {0x060400FFu, 43},  // the low byte is not part of the model
      {0x06040001u, 43},
      {0x05020000u, 27},  // both models of the shared id
      {0x05020100u, 27},
      {0x03000400u, 7},   // the first model with a chip id
      {0x03000200u, 0},   // earlier models are known only by name
      {0x02000000u, 0},
      {0x02000300u, 0},
      {0x06060000u, 45},
      {0x06070000u, 0},   // not a listed model
      {0x05000A00u, 0},   // revision digits above 9 are no model number
      {0x04010800u, 15},
      {0x00000000u, 0},
      {0xFFFFFFFFu, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.chipId);
    EXPECT_EQ(DeviceID::fromChipId(c.chipId).id(), c.id);
  }
}

}  // namespace
