#pragma once
// The global allocator of this test binary, able to fail on request. It
// replaces operator new and delete, which is why these tests have a binary of
// their own.

#include <cstddef>

namespace fault {

// Makes the nth allocation from now fail (1: the next one): the throwing forms
// throw std::bad_alloc, the nothrow forms answer null. 0 disarms.
void FailAllocation(std::size_t nth);
// The same, counting the nothrow forms only.
void FailNothrowAllocation(std::size_t nth);
// Whether the armed failure has happened since it was armed.
bool AllocationFailed();

} // namespace fault
