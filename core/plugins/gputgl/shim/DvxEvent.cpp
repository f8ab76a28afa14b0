/*
 * Implements a counting event on a recursive mutex and a condition variable. Signals add to a
 * count under the mutex and waits take from it, so a signal sent before anyone waits is not lost.
 */
#include "core/plugins/gputgl/shim/DvxEvent.h"

#include <errno.h>
#include <time.h>

#include <new>

DvxEvent* DvxEvent::Create(const char* name) {
  DvxEvent* event = new (std::nothrow) DvxEvent(name);
  if (event == nullptr) return nullptr;

  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) {
    delete event;
    return nullptr;
  }
  bool ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
            pthread_mutex_init(&event->mutex_, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  event->mutexCreated_ = ok;
  // Tried only once the mutex exists; the two flags tell the destructor what to tear down after a
  // partial failure.
  if (ok) event->condCreated_ = ok = pthread_cond_init(&event->cond_, nullptr) == 0;
  if (!ok) {
    delete event;
    return nullptr;
  }
  return event;
}

void DvxEvent::Destroy(DvxEvent* event) { delete event; }

DvxEvent::~DvxEvent() {
  if (condCreated_) pthread_cond_destroy(&cond_);
  if (mutexCreated_) pthread_mutex_destroy(&mutex_);
}

int DvxEvent::MutexLock() { return pthread_mutex_lock(&mutex_); }

int DvxEvent::MutexUnlock() { return pthread_mutex_unlock(&mutex_); }

bool DvxEvent::Wait() {
  while (count_ == 0) {
    if (pthread_cond_wait(&cond_, &mutex_) != 0) return false;
  }
  --count_;
  return true;
}

// One carry is enough, as both parts are below 1e9. For example, 10 s 900000000 ns plus 1250 ms
// gives 11 s 1150000000 ns, normalised to 12 s 150000000 ns.
struct timespec DvxEvent::DeadlineAfter(struct timespec now, uint32_t ms) {
  struct timespec deadline = now;
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

bool DvxEvent::WaitWithTimeout(uint32_t ms) {
  struct timespec now;
  // The condition variable has default attributes, so its deadlines are on the real-time clock.
  // Computing the deadline once keeps spurious wake-ups from extending the wait.
  clock_gettime(CLOCK_REALTIME, &now);
  const struct timespec deadline = DeadlineAfter(now, ms);
  while (count_ == 0) {
    // Time-out and every other error end the wait; 0 with no count is a spurious wake-up.
    if (pthread_cond_timedwait(&cond_, &mutex_, &deadline) != 0) return false;
  }
  --count_;
  return true;
}

void DvxEvent::Signal() {
  pthread_mutex_lock(&mutex_);
  ++count_;
  pthread_mutex_unlock(&mutex_);
  pthread_cond_signal(&cond_);
}

void DvxEvent::Reset() {
  pthread_mutex_lock(&mutex_);
  count_ = 0;
  pthread_mutex_unlock(&mutex_);
}
