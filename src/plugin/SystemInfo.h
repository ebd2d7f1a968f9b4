#pragma once

namespace alc
{
/** Any thread: the id of the process that hosts the plug-in. */
int getHostProcessId() noexcept;
} // namespace alc
