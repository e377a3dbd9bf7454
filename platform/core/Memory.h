#pragma once

namespace platform {

// Blocks of 1 MB and more get pages of their own, which go back to the
// system as soon as they are freed. The allocator would otherwise raise that
// size each time such a block is freed and serve the next ones from the heap,
// where the copies a long list makes (a megabyte each with 100,000 notes)
// stay with the process after they are freed. Call once, at start.
void returnLargeBlocksWhenFreed();

// Gives the system back the pages of every free block, in the heap and in
// the pools the allocator keeps for other threads, which keep them
// otherwise. For after work that freed much in blocks under 1 MB (the rows
// read on another thread for a list, the copies made to sort it).
void returnFreedMemory();

} // namespace platform
