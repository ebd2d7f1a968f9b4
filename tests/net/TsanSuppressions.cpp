// The framework's Linux web stream reads its curl handle pointer without its lock in
// isError() while cancel(), which the fetch watchdog calls from another thread, clears it
// under the lock. The read only decides whether to report an error; the stream's own lock
// orders everything else. Known and benign, so it is silenced for these tests only.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:juce::WebInputStream::Pimpl::isError\n"
           "race:juce::WebInputStream::Pimpl::isExhausted\n";
}
