#pragma once

#include "plugin/PluginProcessor.h"

namespace alc::test
{
/** The processor's "volume" parameter in its own range (0..1, as the host sees it raw). */
inline float volumeOf(CratewellProcessor& p)
{
    return p.getParameters().getRawParameterValue("volume")->load();
}

/** Sets "volume" as host automation would. */
inline void setVolume(CratewellProcessor& p, float value)
{
    auto* param = p.getParameters().getParameter("volume");
    param->setValueNotifyingHost(param->convertTo0to1(value));
}
} // namespace alc::test
