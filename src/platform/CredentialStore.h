#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace alc
{

/**
    The operating system's per-user store for secrets (the sign-in tokens). One entry per
    account name within a namespace chosen by the caller (the settings file it belongs to).

    Implementations talk to an outside service and may block for as long as that service takes
    to answer; callers use them from the message thread only. Values are never logged.
*/
class CredentialStore
{
public:
    enum class Status
    {
        ok,          ///< the operation succeeded (for lookups: an entry was found)
        notFound,    ///< lookup only: the store answered, and holds no such entry
        unavailable, ///< no store could be reached, or it refused the operation
    };

    struct Lookup
    {
        Status status = Status::unavailable;
        juce::String value;
    };

    virtual ~CredentialStore() = default;

    virtual Lookup lookup(const juce::String& account) = 0;
    /** Stores value under account, replacing what was there. */
    virtual Status store(const juce::String& account, const juce::String& value) = 0;
    /** Removes the entry; a missing entry counts as success. */
    virtual Status remove(const juce::String& account) = 0;

    /** The platform's store for entries that belong to the given settings file. Never null:
        on a platform without a store, every operation answers unavailable. */
    static std::unique_ptr<CredentialStore> createDefault(const juce::File& owner);
};

} // namespace alc
