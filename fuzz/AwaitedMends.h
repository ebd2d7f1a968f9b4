// Inputs of fault classes whose mends are being made elsewhere and are not in this tree yet.
// With QUILO_FUZZ_AWAITED=1 (run-fuzz.sh's default until those mends are merged) the targets
// skip such inputs, so that the brief run looks for new faults instead of finding the known
// ones again; their reproducers wait in fuzz/pending. Once the mends are in: set the default
// to 0, move fuzz/pending/<target>/* into fuzz/regressions/<target>/, and drop this file.
#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

namespace fuzz::awaited
{
/** Whether QUILO_FUZZ_AWAITED=1 is set. */
bool skipping();

/** Text that is not valid UTF-8, or that holds a "~" (a user's home for getChildFile). */
bool badPathText(std::string_view bytes);
/** A zip whose entry names are not valid UTF-8, hold a "~" or a part made only of dots. */
bool badZipNames(const void* data, std::size_t size);
/** A state chunk whose text is not valid UTF-8, holds a processing instruction after its
    start (the framework's XML parser loops forever on some), a character reference (it reads
    past the end of "<a><P&&#&#x8E") or a number the framework's
    number parsing overflows on (as below: attribute values are read with the same code). */
bool badStateChunk(const void* data, std::size_t size);
/** Text with a number of more than 15 digits or an exponent of more than 3 (the framework's
    number parsing overflows); bytes beyond ASCII count as digits. */
bool badJsonNumber(std::string_view bytes);
} // namespace fuzz::awaited
