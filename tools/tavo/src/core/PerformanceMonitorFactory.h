// Builds the measuring object for one backend kind and owns it.
#pragma once

namespace core {

class PerformanceMonitor;

class PerformanceMonitorFactory {
 public:
  // The kind is the counter mode of the C interface; 4 is the backend-less monitor of the offline
  // calculator. Any other value makes no monitor.
  enum PMFtype : int { PMF_GL = 0, PMF_KERNEL = 2, PMF_BASE = 4 };

  PerformanceMonitorFactory() = default;
  ~PerformanceMonitorFactory();
  PerformanceMonitorFactory(const PerformanceMonitorFactory&) = delete;
  PerformanceMonitorFactory& operator=(const PerformanceMonitorFactory&) = delete;

  // Deletes the current monitor, stores the kind and makes the new monitor: 0, or -1 for a kind
  // without one.
  int init(int type);
  // The monitor, made with the stored kind when there is none; null for a kind without a monitor.
  PerformanceMonitor* pMon();
  // Deletes the monitor; the stored kind goes back to 0.
  void destroy();

  int getType() const { return type; }

  // The SP workarounds of the GL backend, handed to every GL monitor this factory makes (the current
  // one included).
  void setGlWorkarounds(bool sp1, bool sp2);

 private:
  void applyWorkarounds();

  PerformanceMonitor* monitor = nullptr;
  int type = PMF_GL;
  bool spWorkaround1 = false;
  bool spWorkaround2 = false;
};

}  // namespace core
