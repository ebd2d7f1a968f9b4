#include "plugin/ProcessorState.h"

#include "core/BoundedParse.h"
#include "core/Utf8.h"

#include <cmath>
#include <limits>

namespace alc::processorState
{
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add(std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{ "volume", 1 }, "Volume",
        juce::NormalisableRange<float>(0.0f, 1.0f, 0.01f, 1.0f, false), 0.8f));
    return layout;
}

namespace
{
// XML may name an attribute twice, and the framework keeps both in the tree: reads see the first,
// a save keeps the last. The copy keeps only what is read, so that what is saved is what plays.
juce::ValueTree withoutRepeatedProperties(const juce::ValueTree& tree)
{
    juce::ValueTree clean(tree.getType());
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName(i);
        if (!clean.hasProperty(name))
            clean.setProperty(name, tree.getProperty(name), nullptr);
    }
    for (const auto& child : tree)
        clean.appendChild(withoutRepeatedProperties(child), nullptr);
    return clean;
}
} // namespace

juce::ValueTree parseChunk(const void* data, int sizeInBytes, const juce::Identifier& type)
{
    // The framework's XML parser steps through UTF-8 trusting each lead byte, and its own
    // validity check lets lead bytes without continuation bytes through: text that is not
    // strict UTF-8 made it read past the chunk. A chunk we saved never holds such text.
    if (data == nullptr || sizeInBytes <= 8)
        return {};
    const auto* bytes = static_cast<const char*>(data);
    const auto textLength = juce::jmin((std::size_t)(sizeInBytes - 8),
                                       (std::size_t)juce::ByteOrder::littleEndianInt(bytes + 4));
    auto text = std::string_view(bytes + 8, textLength);
    text = text.substr(0, text.find('\0'));
    if (!utf8::isValid(text))
        return {};
    // The framework's XML parser recurses once per element: a project file's chunk of deeply
    // nested tags would overflow the stack while the host loads the project.
    if (!boundedParse::xmlWithinBound(text, "state chunk"))
        return {};
    const auto xml = juce::AudioProcessor::getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr)
        return {};
    const auto tree = juce::ValueTree::fromXml(*xml);
    return tree.isValid() && tree.hasType(type) ? withoutRepeatedProperties(tree)
                                                : juce::ValueTree();
}

void restoreParameters(juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& tree)
{
    // The framework clamps with jlimit, which lets NaN through, and turns an infinity into an
    // end of the range: neither is what the user saved. Such values are replaced by the
    // parameter's current one before the framework reads them.
    static const juce::Identifier idProperty("id"), valueProperty("value");
    auto copy = tree.createCopy();
    for (auto child : copy)
    {
        auto* parameter = parameters.getParameter(child.getProperty(idProperty).toString());
        if (parameter == nullptr || !child.hasProperty(valueProperty))
            continue;
        // The framework reads the value as a float: a double beyond a float's range would
        // become an infinity there (an undefined conversion, strictly).
        const auto value = static_cast<double>(child.getProperty(valueProperty));
        if (!std::isfinite(value) || std::abs(value) > std::numeric_limits<float>::max())
            child.setProperty(valueProperty, parameter->convertFrom0to1(parameter->getValue()),
                              nullptr);
    }
    parameters.replaceState(copy);
}
} // namespace alc::processorState
