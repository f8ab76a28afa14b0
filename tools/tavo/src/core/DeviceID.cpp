/*
 * Turns a code, a renderer string or a chip id into a small device id, and turns that id back into
 * family, model number and code. Renderer strings and chip ids both reduce to a model number that
 * findByNumber looks up in kModels. Raw ids are checked against kValidIdMask instead, so the
 * table, the mask and the limits in family() must agree when a model is added.
 */
#include "tools/tavo/src/core/DeviceID.h"

#include <stddef.h>

namespace core {
namespace {

// Per id, the model number(s) it stands for; the short code is "C" and the lower number, the renderer
// string "Corvane (TM) " and a number. Id 27 covers two neighbouring models treated alike.
struct Model {
  DeviceID::e_DeviceID id;
  uint32_t number;
  uint32_t secondNumber;  // 0: none
  const char* code;
};

constexpr Model kModels[] = {
    {1, 200, 0, "C200"},  {2, 203, 0, "C203"},  {3, 205, 0, "C205"},  {4, 220, 0, "C220"},
    {5, 225, 0, "C225"},  {6, 302, 0, "C302"},  {7, 304, 0, "C304"},  {8, 305, 0, "C305"},
    {9, 306, 0, "C306"},  {10, 308, 0, "C308"}, {11, 310, 0, "C310"}, {12, 320, 0, "C320"},
    {13, 330, 0, "C330"}, {14, 405, 0, "C405"}, {15, 418, 0, "C418"}, {16, 420, 0, "C420"},
    {17, 430, 0, "C430"}, {18, 440, 0, "C440"}, {19, 504, 0, "C504"}, {20, 505, 0, "C505"},
    {21, 506, 0, "C506"}, {22, 508, 0, "C508"}, {24, 509, 0, "C509"}, {25, 510, 0, "C510"},
    {26, 512, 0, "C512"}, {27, 520, 521, "C520"}, {28, 530, 0, "C530"}, {30, 540, 0, "C540"},
    {31, 550, 0, "C550"}, {32, 560, 0, "C560"}, {33, 605, 0, "C605"}, {34, 608, 0, "C608"},
    {35, 610, 0, "C610"}, {36, 612, 0, "C612"}, {37, 615, 0, "C615"}, {38, 616, 0, "C616"},
    {39, 618, 0, "C618"}, {40, 619, 0, "C619"}, {41, 620, 0, "C620"}, {42, 630, 0, "C630"},
    {43, 640, 0, "C640"}, {44, 650, 0, "C650"}, {45, 660, 0, "C660"},
};

// Bits 1 to 45 are set except 23 and 29, the two ids that kModels skips.
constexpr uint64_t kValidIdMask = 0x3fffdf7ffffeull;
constexpr char kRendererPrefix[] = "Corvane (TM) ";
// Chip ids exist from the second model of family 300 upwards.
constexpr DeviceID::e_DeviceID kFirstChipId = 7;

const Model* findById(DeviceID::e_DeviceID id) {
  for (const Model& model : kModels) {
    if (model.id == id) return &model;
  }
  return nullptr;
}

// Both 520 and 521 give id 27, and modelNumber() then reports 520 for either.
const Model* findByNumber(uint32_t number) {
  for (const Model& model : kModels) {
    if (model.number == number || model.secondNumber == number) return &model;
  }
  return nullptr;
}

// Exactly three digits and nothing else.
bool parseModelNumber(const std::string& text, size_t start, uint32_t* number) {
  // The length test rejects suffixes: after the prefix "640" passes and "640v2" does not.
  if (text.size() != start + 3) return false;
  uint32_t value = 0;
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<uint32_t>(text[i] - '0');
  }
  *number = value;
  return true;
}

}  // namespace

// The range test runs first because shifting a 64-bit value by 64 or more is undefined.
bool DeviceID::isValidId(uint32_t id) { return id <= kMaxId && ((kValidIdMask >> id) & 1u) != 0; }

DeviceID::DeviceID(e_DeviceID id) : id_(isValidId(id) ? id : kInvalid) {}

// Both forms must match exactly, including case. Text that fits neither assigns nothing to id_.
DeviceID::DeviceID(const std::string& name) {
  for (const Model& model : kModels) {
    if (name == model.code) {
      id_ = model.id;
      return;
    }
  }
  const size_t prefixLength = sizeof(kRendererPrefix) - 1;
  uint32_t number = 0;
  if (name.compare(0, prefixLength, kRendererPrefix) == 0 && parseModelNumber(name, prefixLength, &number)) {
    if (const Model* model = findByNumber(number)) id_ = model->id;
  }
}

// The lowest byte is ignored. For example, 0x06040001 splits into 6, 4 and 0, which gives 640 and
// so id 43.
DeviceID DeviceID::fromChipId(uint32_t chipId) {
  const uint32_t core = (chipId >> 24) & 0xFFu;
  const uint32_t major = (chipId >> 16) & 0xFFu;
  const uint32_t minor = (chipId >> 8) & 0xFFu;
  // A revision digit above 9 would alias another model's number.
  if (major > 9 || minor > 9) return DeviceID();
  // Without the digit check above, 6, 3 and 10 would also add up to 640.
  const Model* model = findByNumber(core * 100 + major * 10 + minor);
  if (model == nullptr || model->id < kFirstChipId) return DeviceID();
  return DeviceID(model->id);
}

// Each limit is the last id of a family in kModels: 5 is C225, 13 is C330, 18 is C440 and 32 is
// C560. Ids must therefore stay grouped by family in ascending order.
uint32_t DeviceID::family() const {
  if (!isValid()) return 0;
  if (id_ <= 5) return 200;
  if (id_ <= 13) return 300;
  if (id_ <= 18) return 400;
  if (id_ <= 32) return 500;
  return 600;
}

uint32_t DeviceID::modelNumber() const {
  const Model* model = findById(id_);
  return model != nullptr ? model->number : 0;
}

// An id without a table entry yields text rather than null, so the result can be printed directly.
DeviceID::operator char const*() const {
  const Model* model = findById(id_);
  return model != nullptr ? model->code : "INVALID";
}

}  // namespace core
