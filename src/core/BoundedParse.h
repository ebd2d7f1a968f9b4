#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string_view>

namespace alc::boundedParse
{
/** The deepest nesting of arrays and objects (JSON) or elements (XML) we parse. The framework's
    parsers recurse once per level: text from outside nested some ten thousand levels deep
    overflowed the stack. Nothing we write comes near this. */
constexpr int kMaxNestingDepth = 256;

/** Any thread. How deeply the arrays and objects of JSON text nest (a top-level array is 1),
    strings skipped; the count stops at limit + 1. Linear, no recursion, no allocation. */
int jsonDepth(std::string_view text, int limit = kMaxNestingDepth) noexcept;

/** Any thread. How deeply the elements of XML text nest (the document element is 1),
    comments, CDATA sections, processing instructions, declarations and quoted attribute
    values skipped; the count stops at limit + 1. */
int xmlDepth(std::string_view text, int limit = kMaxNestingDepth) noexcept;

/** Any thread. Whether text nests within kMaxNestingDepth; when it does not, one line
    "[PARSE] <what> refused: nested deeper than 256 levels bytes=<n>" is logged. */
bool jsonWithinBound(std::string_view text, const char* what) noexcept;
bool xmlWithinBound(std::string_view text, const char* what) noexcept;

/** Any thread. JSON::parse (an object or an array at the top) of text that nests within the
    bound; void when it does not (logged) or when it is no JSON. */
juce::var parseJson(const juce::String& text, const char* what);

/** Any thread. The framework's XML parse of text that nests within the bound; null when it
    does not (logged) or when it is no XML. */
std::unique_ptr<juce::XmlElement> parseXml(const juce::String& text, const char* what);
} // namespace alc::boundedParse
