// A store-then-load handshake between a side that runs on every call and a side that runs rarely, in
// which each side stores its flag and then loads the other's, and at least one must see the other's
// store. A pair of full fences does it, but then the frequent side pays for a locked instruction that
// waits for its store buffer to drain. With an asymmetric pair the frequent side only keeps the compiler
// from reordering, and the rare side has the kernel run a full barrier on every other thread of the
// process that is running at that moment (Linux membarrier, private expedited); a thread that is not
// running passes one when it is switched back in. Either the frequent side's store was ordered before
// that barrier, and the rare side's load sees it, or its load was ordered after it, and sees the rare
// side's store.
//
// Not available where the kernel lacks the command, nor under the thread checker, which does not model
// the kernel's barrier and so could not check the handshake: callers keep a path with sequentially
// consistent operations on both sides for that case, and the thread checker checks that one.
#pragma once

#include <atomic>

// Registers the process for the barrier the first time it is called; true when that succeeded.
bool TglAsymmetricFenceAvailable();

// The frequent side, between its store and its load; only when TglAsymmetricFenceAvailable().
inline void TglAsymmetricFenceLight() { std::atomic_signal_fence(std::memory_order_seq_cst); }

// The rare side, between its store and its load; only when TglAsymmetricFenceAvailable(). A system call
// of a few microseconds that interrupts the process's other running threads. False when the barrier
// could not be run (never expected once registered): then the frequent side's load may have missed
// this side's store, and this side must look again later rather than wait for the other to act.
bool TglAsymmetricFenceHeavy();
