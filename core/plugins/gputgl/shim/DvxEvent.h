// A named counting event that is also its owner's lock: one recursive mutex, one condition variable
// and a signal count. The state cache's event is the layer lock; GPU-scope monitor sets and fence
// pools each have their own.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <time.h>

class DvxEvent {
 public:
  // Null when the mutex or the condition variable cannot be made. The name is borrowed, never copied.
  static DvxEvent* Create(const char* name);
  static void Destroy(DvxEvent* event);

  // POSIX results. The mutex is recursive: a holder may lock it again.
  int MutexLock();
  int MutexUnlock();

  // The caller holds the mutex exactly once (a condition wait releases only one level of a recursive
  // lock). Each successful wait takes one count.
  bool Wait();
  // Waits until a count is available or `ms` milliseconds of the real-time clock have passed.
  bool WaitWithTimeout(uint32_t ms);

  // Adds one count and wakes one waiter (after unlocking).
  void Signal();
  // Drops every pending count.
  void Reset();

  const char* GetName() const { return name_; }

  // The absolute deadline `ms` after `now`, nanoseconds normalised into [0, 1e9).
  static struct timespec DeadlineAfter(struct timespec now, uint32_t ms);

 protected:
  explicit DvxEvent(const char* name) : name_(name) {}
  virtual ~DvxEvent();

 private:
  DvxEvent(const DvxEvent&) = delete;
  DvxEvent& operator=(const DvxEvent&) = delete;

  const char* name_;
  uint32_t count_ = 0;
  pthread_cond_t cond_;
  pthread_mutex_t mutex_;
  bool condCreated_ = false;
  bool mutexCreated_ = false;
};
