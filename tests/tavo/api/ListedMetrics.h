// The live interface's list of metrics, with the two metrics the tests select.
#pragma once

#include <string>

#include "tools/tavo/src/api/TavoApi.h"

namespace tavotest {

// The id of the listed metric with that key; -1 when absent.
inline int IdOf(TAVOMetric_struct** list, const char* key) {
  for (int i = 0; list && list[i]; ++i) {
    if (list[i]->key && std::string(list[i]->key) == key) return list[i]->id;
  }
  return -1;
}

struct Listed {
  TAVOMetric_struct** list = nullptr;
  int count = 0;
  int busy = -1;    // "% Busy": RBBM 6 / CP 0
  int clocks = -1;  // "Clocks / Second": CP 0 / dt
};

// The created library's list.
inline Listed ListMetrics() {
  Listed l;
  l.list = tavo_ListAvailableMetrics(&l.count);
  l.busy = IdOf(l.list, "PERCENT_BUSY");
  l.clocks = IdOf(l.list, "CLOCKS_PER_SECOND");
  return l;
}

}  // namespace tavotest
