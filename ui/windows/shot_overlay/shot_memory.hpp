// Giving the memory of shots back to the system. A full-screen shot is a few
// large buffers (the frame, its PNG, the frozen still, the thumbnail source)
// made and freed on pool threads; glibc keeps freed memory in per-thread
// arenas and, after the first large free, raises its mmap threshold so that
// later frames come from those arenas too. Resident memory then only grows.
#pragma once

namespace orvel_ui::windows {

// At start, before the pool threads exist: large buffers are always mapped
// on their own (and unmapped when freed), and threads share a few arenas.
void tune_allocator_for_shots();

// After a capture's large frees (a shot handed on, an overlay, pin or
// picker closed): once things have been quiet for a moment, the allocator
// returns the free memory it holds, off the UI thread.
void release_freed_memory_soon();

}  // namespace orvel_ui::windows
