#pragma once

namespace tavrel_bench {

// Heap allocations made through operator new by the whole process so far, the plug-ins' included.
// Linking allocation_counter.cpp replaces the global operator new and delete; a count per iteration
// is a figure that a loaded machine does not blur.
long allocationCount();

}  // namespace tavrel_bench
