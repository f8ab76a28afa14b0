// A counter library played from a script, for the metric service's tests: a fixed list of metric
// records with the countables each needs, failures where a test asks for them, a chosen user id, and a
// log of the calls that matter.
#pragma once

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "collector/MetricLibrary.h"

namespace lumagrid::collector_test {

struct ScriptedRecord {
  int id;
  const char* name;
  const char* key;
  const char* description;
  int status;
  std::vector<std::pair<uint32_t, uint32_t>> countables;  // (block id, countable id)
};

// Status values of the counter library's records.
enum : int { kAvailable = 0, kUnavailable = 1, kError = 3, kInvalid = 4, kLabel = 5 };

// The default script: a heading, a rate with a total twin, a rate without one, plain metrics (two of
// them sharing a counter with the rate), the skipped names, records that must be refused, and one
// whose countables cannot be listed.
inline std::vector<ScriptedRecord> DefaultRecords() {
  return {
      {0, "Heading", "METRIC_UNDEFINED", "", kLabel, {}},
      {1, "Clocks / Second", "CLOCKS_PER_SECOND", "Number of GPU clocks per second.", kAvailable, {{0, 1}}},
      {2, "Stalls / Second", "STALLS_PER_SECOND", "Stalled cycles per second.", kAvailable, {{3, 7}}},
      {3, "Texture Fetches", "TEXTURE_FETCHES", "Texels fetched.", kAvailable, {{5, 2}, {5, 3}}},
      {4, "Busy Cycles", "BUSY_CYCLES", "Cycles the GPU was busy.", kAvailable, {{0, 1}, {5, 2}}},
      {5, "GPU % Utilization", "GPU_PERCENT_UTILIZATION", "GPU utilization.", kAvailable, {{0, 1}}},
      {6, "% Busy", "PERCENT_BUSY", "Busy share.", kAvailable, {{0, 2}}},
      {7, "% CP Overhead", "CP_OVERHEAD", "Command processor share.", kAvailable, {{0, 3}}},
      {8, "GPU % Bus Busy", "BUS_BUSY", "Bus busy share.", kAvailable, {{0, 4}}},
      {9, "Broken", "BROKEN", "Cannot be measured.", kError, {{0, 5}}},
      {10, "Missing", "MISSING", "Not on this GPU.", kUnavailable, {{0, 6}}},
      {11, "Wrong", "WRONG", "Invalid.", kInvalid, {{0, 7}}},
      {12, "Unlistable", "UNLISTABLE", "The calculator refuses it.", kAvailable, {{0, 8}}},
      {13, "", "NAMELESS", "No name.", kAvailable, {{0, 9}}},
  };
}

struct LibraryScript {
  std::vector<ScriptedRecord> records = DefaultRecords();
  int createResult = 0;
  int initResult = 0;
  uid_t uid = 1000;
  int unlistableId = 12;
  // Metric id -> value the calculator returns; others return the sum of their inputs divided by dt.
  std::map<int, double> fixedValues;

  std::vector<std::string> calls;
  std::vector<std::vector<double>> valueInputs;  // values handed to each getMetricValue call
  std::vector<double> valueDts;
  bool created = false;

  // Storage behind what the library hands out.
  std::vector<TAVOMetric_struct> listed;
  std::vector<TAVOMetric_struct*> pointers;
  std::deque<TAVOBlock_struct> blocks;
  int handle = 0;

  TAVOBlock_struct* Block(uint32_t id) {
    for (auto& b : blocks) {
      if (b.id == id) return &b;
    }
    blocks.push_back(TAVOBlock_struct{id, "block", 0, 0, {nullptr, nullptr}});
    return &blocks.back();
  }
  const ScriptedRecord* Find(int id) const {
    for (const auto& r : records) {
      if (r.id == id) return &r;
    }
    return nullptr;
  }
};

inline LibraryScript* gScript = nullptr;

inline TRV::MetricLibrary ScriptedLibrary() {
  return TRV::MetricLibrary{
      [](uint32_t mode, uint32_t* version) {
        gScript->calls.push_back("create " + std::to_string(mode));
        if (version != nullptr) *version = 8;
        gScript->created = true;
        return gScript->createResult;
      },
      [](int* count) -> TAVOMetric_struct** {
        gScript->calls.push_back("list");
        auto& s = *gScript;
        s.listed.clear();
        for (const auto& r : s.records) {
          TAVOMetric_struct m{};
          m.name = r.name;
          m.description = r.description;
          m.key = r.key;
          m.id = r.id;
          m.status = r.status;
          s.listed.push_back(m);
        }
        s.pointers.clear();
        for (auto& m : s.listed) s.pointers.push_back(&m);
        s.pointers.push_back(nullptr);
        if (count != nullptr) *count = static_cast<int>(s.listed.size());
        return s.pointers.data();
      },
      [] {
        gScript->calls.push_back("destroy");
        gScript->created = false;
      },
      [](const char* device, uint32_t* version, int maxGpuFreq, uint32_t mode, void** handle) {
        gScript->calls.push_back(std::string("init ") + device + " " + std::to_string(maxGpuFreq) + " " +
                                 std::to_string(mode));
        if (version != nullptr) *version = 5;
        if (gScript->initResult != 0) return gScript->initResult;
        *handle = &gScript->handle;
        return 0;
      },
      [](void* handle, int index, TAVOCountable_struct* out, int* count) {
        if (handle != &gScript->handle || index == gScript->unlistableId) return -1;
        const ScriptedRecord* r = gScript->Find(index);
        if (r == nullptr) return -1;
        if (count != nullptr) *count = static_cast<int>(r->countables.size());
        for (size_t i = 0; out != nullptr && i < r->countables.size(); ++i) {
          out[i].id = r->countables[i].second;
          out[i].name = "";
          out[i].block = gScript->Block(r->countables[i].first);
        }
        return 0;
      },
      [](void* handle, int index, const TAVOCountable_struct* in, int n, double dt) {
        if (handle != &gScript->handle) return -2.0;
        std::vector<double> values;
        double sum = 0;
        for (int i = 0; i < n; ++i) {
          // The service marks the countables it found; an unmarked one would be a stale value.
          values.push_back(in[i].valid == 1 ? in[i].value : -100.0);
          sum += values.back();
        }
        gScript->valueInputs.push_back(values);
        gScript->valueDts.push_back(dt);
        auto fixed = gScript->fixedValues.find(index);
        return fixed != gScript->fixedValues.end() ? fixed->second : sum / dt;
      },
      [](void* handle) { gScript->calls.push_back(handle == &gScript->handle ? "destroy handle" : "destroy ?"); },
      [] { return gScript->uid; },
  };
}

}  // namespace lumagrid::collector_test
