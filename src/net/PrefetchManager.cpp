#include "net/PrefetchManager.h"

#include "net/JuceFetcher.h"
#include "plugin/DiagnosticLog.h"

namespace alc
{

PrefetchManager::PrefetchManager() : PrefetchManager(std::make_unique<JuceFetcher>()) {}

PrefetchManager::PrefetchManager(std::unique_ptr<IFetcher> fetcherToUse)
    : fetcher(std::move(fetcherToUse))
{
    formatManager.registerBasicFormats();
}

PrefetchManager::~PrefetchManager() = default;

void PrefetchManager::setWorkingSet(const std::vector<std::string>&, const std::string&) {}

std::shared_ptr<CachedTrack> PrefetchManager::tryGet(const std::string&)
{
    return {};
}

int PrefetchManager::getCacheSize() const
{
    return 0;
}

int PrefetchManager::getInFlightCount() const
{
    return 0;
}

} // namespace alc
