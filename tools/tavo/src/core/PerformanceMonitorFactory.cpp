/*
 * Creates, replaces and deletes the single monitor of the chosen backend kind. The kind is
 * remembered, so pMon can build the monitor on demand, and both init and setGlWorkarounds push the
 * stored workaround flags into a GL monitor.
 */
#include "tools/tavo/src/core/PerformanceMonitorFactory.h"

#include "tools/tavo/src/core/PerformanceMonitor.h"
#include "tools/tavo/src/gl/GLPerformanceMonitor.h"
#include "tools/tavo/src/kernel/KernelPerformanceMonitor.h"

namespace core {

PerformanceMonitorFactory::~PerformanceMonitorFactory() { destroy(); }

int PerformanceMonitorFactory::init(int kind) {
  delete monitor;
  // Cleared before the switch so that an unknown kind leaves null and not a deleted pointer.
  monitor = nullptr;
  type = kind;
  switch (kind) {
    case PMF_GL:
      monitor = new gl::PerformanceMonitor();
      break;
    case PMF_KERNEL:
      monitor = new kernel::PerformanceMonitor();
      break;
    case PMF_BASE:
      monitor = new PerformanceMonitor();
      break;
    default:
      return -1;
  }
  applyWorkarounds();
  return 0;
}

PerformanceMonitor* PerformanceMonitorFactory::pMon() {
  if (!monitor) init(type);
  return monitor;
}

void PerformanceMonitorFactory::destroy() {
  delete monitor;
  monitor = nullptr;
  type = PMF_GL;
}

void PerformanceMonitorFactory::setGlWorkarounds(bool sp1, bool sp2) {
  spWorkaround1 = sp1;
  spWorkaround2 = sp2;
  applyWorkarounds();
}

void PerformanceMonitorFactory::applyWorkarounds() {
  // Only the GL backend has SP workarounds; they must be in place before it queries its blocks.
  if (monitor && type == PMF_GL) {
    // The cast holds because init stores the kind together with the monitor it builds.
    static_cast<gl::PerformanceMonitor*>(monitor)->setWorkarounds(spWorkaround1, spWorkaround2);
  }
}

}  // namespace core
