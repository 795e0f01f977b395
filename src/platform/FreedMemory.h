#pragma once

// Gives the pages of freed heap memory back to the system. The allocator keeps what a thread
// freed for that thread's next allocations; after a one-off task that held megabytes (a long
// answer encoded, written or parsed), nothing reuses them soon and the process would hold them
// at its next peak. Costs a few ms over all heaps: call it on a worker, after such a task.
void returnFreedMemory();
