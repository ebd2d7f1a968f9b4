#include "library/LibraryScanner.h"

#include "core/Utf8.h"

namespace alc
{
namespace
{
// The model's strings are byte strings; the framework's strings and JSON writer need valid
// UTF-8, which the scanner guarantees for what it finds but a hand-built Library may not.
juce::var text(const std::string& value)
{
    return utf8::toJuceString(value);
}

/** Appends what the JSON writer writes to a std::string, which grows geometrically: written
    through a MemoryOutputStream (1 MB steps past 2 MB), then a juce::String and a std::string,
    a large library's text cost three copies and grew faster than the library. */
class StringOutput final : public juce::OutputStream
{
public:
    explicit StringOutput(std::string& target) : text(target) {}
    void flush() override {}
    bool setPosition(juce::int64) override { return false; }
    juce::int64 getPosition() override { return static_cast<juce::int64>(text.size()); }
    bool write(const void* data, size_t numBytes) override
    {
        text.append(static_cast<const char*>(data), numBytes);
        return true;
    }

private:
    std::string& text;
};

juce::var optionalText(const std::optional<std::string>& value)
{
    return value ? text(*value) : juce::var();
}

juce::var elementToVar(const Element& element)
{
    auto* renders = new juce::DynamicObject();
    for (const auto& [tempo, path] : element.renders) // ascending tempo
        renders->setProperty(juce::Identifier(juce::String(tempo)), text(path));

    auto* object = new juce::DynamicObject();
    object->setProperty("name", text(element.name));
    object->setProperty("category", text(element.category));
    object->setProperty("subcategory", text(element.subcategory));
    object->setProperty("key", optionalText(element.key));
    object->setProperty("bpm", element.bpm);
    object->setProperty("device", text(element.device));
    object->setProperty("hasProjectFolder", element.hasProjectFolder);
    object->setProperty("alcPath", text(element.alcPath));
    object->setProperty("renders", juce::var(renders));
    return juce::var(object);
}

juce::var packToVar(const Pack& pack)
{
    juce::Array<juce::var> elements;
    elements.ensureStorageAllocated(static_cast<int>(pack.elements.size()));
    for (const auto& element : pack.elements)
        elements.add(elementToVar(element));

    auto* object = new juce::DynamicObject();
    object->setProperty("id", text(pack.id));
    object->setProperty("name", text(pack.name));
    object->setProperty("key", optionalText(pack.key));
    object->setProperty("bpm", pack.bpm);
    object->setProperty("version", text(pack.version));
    object->setProperty("author", text(pack.author));
    object->setProperty("checkedBy", text(pack.checkedBy));
    object->setProperty("genre", text(pack.genre));
    object->setProperty("coverPath", text(pack.coverPath));
    object->setProperty("elements", elements);
    return juce::var(object);
}
} // namespace

std::string LibraryScanner::toJson(const Library& library)
{
    juce::Array<juce::var> packs;
    packs.ensureStorageAllocated(static_cast<int>(library.packs.size()));
    for (const auto& pack : library.packs)
        packs.add(packToVar(pack));

    auto* root = new juce::DynamicObject();
    root->setProperty("rootPath", text(library.rootPath));
    root->setProperty("packs", packs);
    std::string json;
    StringOutput out(json);
    juce::JSON::writeToStream(out, juce::var(root), false, 15);
    return json;
}
} // namespace alc
