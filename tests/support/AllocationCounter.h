#pragma once

#include <cstddef>

namespace alc::test
{
/** Counts heap allocations made by the current thread while an instance is alive. The global
    operator new/delete of every test executable report to it (tests/support/AllocationCounter.cpp).
 */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    std::size_t allocations() const;

private:
    std::size_t startCount;
    bool wasCounting;
};
} // namespace alc::test
