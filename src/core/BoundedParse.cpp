/*
 * Measures how deeply JSON or XML text nests with one flat scan before handing it to the
 * framework's recursive parser, so that text nested too deeply is refused before any recursion
 * starts. parseJson and parseXml view the string's UTF-8 bytes, count levels, and parse only when
 * the count is within the bound. The scanners judge nesting alone: malformed text still gets a
 * depth, and the parser decides whether it is valid.
 */
#include "core/BoundedParse.h"

#include "core/DiagnosticLog.h"

namespace alc::boundedParse
{
// For [{"a":"]"}] the depth goes to 1, then 2; the bracket inside the string is skipped, so the
// result is 2.
int jsonDepth(std::string_view text, int limit) noexcept
{
    int depth = 0, deepest = 0;
    char quote = 0; // the quote of the string we are inside, 0 outside
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (quote != 0)
        {
            if (c == '\\')
                ++i; // the escaped character, a quote included
            else if (c == quote)
                quote = 0;
            continue;
        }
        switch (c)
        {
        case '"':
        case '\'': // the framework's parser takes single-quoted strings too
            quote = c;
            break;
        case '[':
        case '{':
            // deepest changes only when depth passes it, so the limit is tested only at a new
            // maximum. With limit 256, the 257th open level returns 257 at once.
            if (++depth > deepest && (deepest = depth) > limit)
                return deepest;
            break;
        case ']':
        case '}':
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return deepest;
}

namespace
{
// Without an end marker this gives text.size(), so the caller's next search finds nothing and its
// loop ends.
std::size_t skipPast(std::string_view text, std::size_t from, std::string_view end) noexcept
{
    const auto at = text.find(end, from);
    return at == std::string_view::npos ? text.size() : at + end.size();
}
} // namespace

// In <a><b/></a>, a raises both counts to 1, b makes deepest 2 but leaves depth at 1, and the end
// tag brings depth back to 0. The longer prefixes must be tested before the plain "<!", which
// would match comments and CDATA too.
int xmlDepth(std::string_view text, int limit) noexcept
{
    int depth = 0, deepest = 0;
    std::size_t i = 0;
    while ((i = text.find('<', i)) != std::string_view::npos)
    {
        const auto rest = text.substr(i);
        if (rest.rfind("<!--", 0) == 0)
            i = skipPast(text, i + 4, "-->");
        else if (rest.rfind("<![CDATA[", 0) == 0)
            i = skipPast(text, i + 9, "]]>");
        else if (rest.rfind("<?", 0) == 0)
            i = skipPast(text, i + 2, "?>");
        else if (rest.rfind("<!", 0) == 0)
        {
            // A declaration; a document type's internal subset may hold '>' inside brackets.
            int brackets = 0;
            // In <!DOCTYPE a [<!ENTITY b "c">]> the first '>' is met with brackets at 1 and passed
            // over; the last one ends the declaration.
            for (i += 2; i < text.size(); ++i)
            {
                if (text[i] == '[')
                    ++brackets;
                else if (text[i] == ']' && brackets > 0)
                    --brackets;
                else if (text[i] == '>' && brackets == 0)
                    break;
            }
            ++i;
        }
        else if (rest.rfind("</", 0) == 0)
        {
            if (depth > 0)
                --depth;
            i = skipPast(text, i + 2, ">");
        }
        else
        {
            // An element: its level counts whether or not it closes itself.
            if (depth + 1 > deepest && (deepest = depth + 1) > limit)
                return deepest;
            bool closesItself = false;
            char quote = 0;
            // Quotes are tracked because an attribute value may hold '>', which must not end the
            // tag.
            for (++i; i < text.size(); ++i)
            {
                const char c = text[i];
                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '>')
                {
                    closesItself = text[i - 1] == '/';
                    break;
                }
            }
            ++i;
            // A self-closing element has no end tag to lower the depth again, so it must not raise
            // it.
            if (!closesItself)
                ++depth;
        }
    }
    return deepest;
}

namespace
{
bool withinBound(int depth, std::size_t bytes, const char* what) noexcept
{
    if (depth <= kMaxNestingDepth)
        return true;
    diagLogf("[PARSE] %s refused: nested deeper than %d levels bytes=%llu", what, kMaxNestingDepth,
             static_cast<unsigned long long>(bytes));
    return false;
}

// The view borrows the string's own storage: it must not outlive text.
std::string_view bytesOf(const juce::String& text) noexcept
{
    const auto utf8 = text.toUTF8();
    return { utf8.getAddress(), text.getNumBytesAsUTF8() };
}
} // namespace

bool jsonWithinBound(std::string_view text, const char* what) noexcept
{
    return withinBound(jsonDepth(text), text.size(), what);
}

bool xmlWithinBound(std::string_view text, const char* what) noexcept
{
    return withinBound(xmlDepth(text), text.size(), what);
}

juce::var parseJson(const juce::String& text, const char* what)
{
    if (!jsonWithinBound(bytesOf(text), what))
        return {};
    return juce::JSON::parse(text);
}

std::unique_ptr<juce::XmlElement> parseXml(const juce::String& text, const char* what)
{
    if (!xmlWithinBound(bytesOf(text), what))
        return {};
    return juce::parseXML(text);
}
} // namespace alc::boundedParse
