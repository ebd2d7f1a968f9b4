// The credential store on Linux: the freedesktop Secret Service (gnome-keyring, KWallet's
// bridge, KeePassXC ...) through libsecret. Without libsecret at build time every operation
// answers unavailable, so the tokens live in memory only.
#include "platform/CredentialStore.h"

#include "core/DiagnosticLog.h"

#if QUILO_HAVE_LIBSECRET
#include <libsecret/secret.h>
#endif

namespace alc
{
namespace
{
#if QUILO_HAVE_LIBSECRET

// Entries are keyed by the token's name and by the settings file they belong to, so two
// settings files (another user profile, a test's private home) never see each other's tokens.
const SecretSchema* tokenSchema()
{
    static const SecretSchema schema = { "org.quilo.QuiloPlugin.Token",
                                         SECRET_SCHEMA_NONE,
                                         {
                                             { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
                                             { "settings", SECRET_SCHEMA_ATTRIBUTE_STRING },
                                             { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
                                         },
                                         0,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr };
    return &schema;
}

class SecretServiceCredentialStore final : public CredentialStore
{
public:
    explicit SecretServiceCredentialStore(const juce::File& owner)
        : ownerPath(owner.getFullPathName())
    {
    }

    Lookup lookup(const juce::String& account) override
    {
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync(tokenSchema(), nullptr, &error, "account",
                                                    account.toRawUTF8(), "settings",
                                                    ownerPath.toRawUTF8(), nullptr);
        if (error != nullptr)
        {
            logFailure("lookup", account, error);
            return { Status::unavailable, {} };
        }
        if (secret == nullptr)
            return { Status::notFound, {} };

        Lookup result{ Status::ok, juce::String::fromUTF8(secret) };
        secret_password_free(secret);
        return result;
    }

    Status store(const juce::String& account, const juce::String& value) override
    {
        GError* error = nullptr;
        const auto label = "Quilo Plugin " + account;
        const gboolean stored = secret_password_store_sync(
            tokenSchema(), SECRET_COLLECTION_DEFAULT, label.toRawUTF8(), value.toRawUTF8(), nullptr,
            &error, "account", account.toRawUTF8(), "settings", ownerPath.toRawUTF8(), nullptr);
        if (error != nullptr || !stored)
        {
            logFailure("store", account, error);
            return Status::unavailable;
        }
        return Status::ok;
    }

    Status remove(const juce::String& account) override
    {
        GError* error = nullptr;
        // FALSE without an error means there was nothing to remove.
        secret_password_clear_sync(tokenSchema(), nullptr, &error, "account", account.toRawUTF8(),
                                   "settings", ownerPath.toRawUTF8(), nullptr);
        if (error != nullptr)
        {
            logFailure("remove", account, error);
            return Status::unavailable;
        }
        return Status::ok;
    }

private:
    // The reason comes from D-Bus or the keyring daemon and never carries the secret.
    static void logFailure(const char* operation, const juce::String& account, GError* error)
    {
        diagLogf("[SETTINGS] credential store %s failed account=%s reason=%s", operation,
                 account.toRawUTF8(), error != nullptr ? error->message : "refused");
        if (error != nullptr)
            g_error_free(error);
    }

    juce::String ownerPath;
};

#else

class SecretServiceCredentialStore final : public CredentialStore
{
public:
    explicit SecretServiceCredentialStore(const juce::File&) {}
    Lookup lookup(const juce::String&) override { return { Status::unavailable, {} }; }
    Status store(const juce::String&, const juce::String&) override { return Status::unavailable; }
    Status remove(const juce::String&) override { return Status::unavailable; }
};

#endif
} // namespace

std::unique_ptr<CredentialStore> CredentialStore::createDefault(const juce::File& owner)
{
    return std::make_unique<SecretServiceCredentialStore>(owner);
}

} // namespace alc
