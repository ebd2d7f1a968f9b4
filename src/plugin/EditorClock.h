#pragma once

namespace alc::editorClock
{
/** Message thread (editor construction): every rel_ms of the log counts from the most recent
    call. */
void restart();

/** Milliseconds since the most recent restart() (since the counter's origin before the first). */
double relMs();
} // namespace alc::editorClock
