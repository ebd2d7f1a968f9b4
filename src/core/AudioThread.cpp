#include "core/AudioThread.h"

namespace alc::audioThread
{
namespace
{
// Constant-initialised, so reading it needs no guard and takes no lock: the allocation and
// lock counters of the tests read it from inside their interposed calls.
thread_local bool t_insideBlock = false;
} // namespace

Scope::Scope() noexcept : wasInside(t_insideBlock)
{
    t_insideBlock = true;
}

Scope::~Scope() noexcept
{
    t_insideBlock = wasInside;
}

bool isCurrent() noexcept
{
    return t_insideBlock;
}

} // namespace alc::audioThread
