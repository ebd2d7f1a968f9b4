// Draws the loading overlay's kaomoji, \( ^ ‿ ^ )/, as vector strokes (no font needed, so the
// images are the same on every build machine) at 1x and 2x.
//
//   quilo_kaomoji <output folder>
#include <juce_graphics/juce_graphics.h>

#include <cstdio>

namespace
{
constexpr int kWidth = 180;
constexpr int kHeight = 32;

// Draws in a fixed 180 by 32 space and leaves the size to the transform: at scale 2 the image has
// 360 by 64 pixels and the stroke width doubles with the shapes. The image starts out cleared, so
// the background stays transparent.
juce::Image drawKaomoji(int scale)
{
    juce::Image image(juce::Image::ARGB, kWidth * scale, kHeight * scale, true);
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale((float)scale));

    const juce::PathStrokeType stroke(2.2f, juce::PathStrokeType::curved,
                                      juce::PathStrokeType::rounded);
    auto strokePath = [&](const juce::Path& p) { g.strokePath(p, stroke); };

    // Blush under the eyes first, so the strokes sit on top.
    g.setColour(juce::Colour(0x66ff7a9c));
    // The figure is symmetrical about x = 90. A point moved on one side needs its partner at 180 -
    // x: this ellipse spans 60 to 70, the other 110 to 120.
    g.fillEllipse(60.0f, 19.0f, 10.0f, 5.0f);
    g.fillEllipse(110.0f, 19.0f, 10.0f, 5.0f);

    g.setColour(juce::Colour(0xffe8e6f0));
    juce::Path arms;
    arms.startNewSubPath(20.0f, 5.0f);
    arms.lineTo(34.0f, 17.0f); // "\"
    arms.startNewSubPath(146.0f, 17.0f);
    arms.lineTo(160.0f, 5.0f); // "/"
    strokePath(arms);

    juce::Path parens;
    parens.startNewSubPath(54.0f, 3.0f);
    // A quadratic curve only goes halfway to its control point, so with x = 42 the bracket reaches
    // x = 48.
    parens.quadraticTo(42.0f, 16.0f, 54.0f, 29.0f);
    parens.startNewSubPath(126.0f, 3.0f);
    parens.quadraticTo(138.0f, 16.0f, 126.0f, 29.0f);
    strokePath(parens);

    juce::Path eyes;
    eyes.startNewSubPath(66.0f, 17.0f);
    eyes.lineTo(72.0f, 10.0f);
    eyes.lineTo(78.0f, 17.0f);
    eyes.startNewSubPath(102.0f, 17.0f);
    eyes.lineTo(108.0f, 10.0f);
    eyes.lineTo(114.0f, 17.0f);
    strokePath(eyes);

    juce::Path mouth;
    mouth.startNewSubPath(83.0f, 19.0f);
    mouth.quadraticTo(90.0f, 27.0f, 97.0f, 19.0f);
    strokePath(mouth);
    return image;
}

// Encodes into memory first, so a failed encoding leaves an existing file untouched.
bool writePng(const juce::Image& image, const juce::File& file)
{
    juce::MemoryOutputStream bytes;
    juce::PNGImageFormat png;
    if (!png.writeImageToStream(image, bytes))
        return false;
    // Replaced whole: a half-written image must never be shipped.
    return file.replaceWithData(bytes.getData(), bytes.getDataSize());
}
} // namespace

int main(int argc, char** argv)
{
    // juce::File expects an absolute path, so a relative one is turned down before the File is
    // built.
    if (argc != 2 || !juce::File::isAbsolutePath(argv[1]))
    {
        std::fprintf(stderr, "usage: %s <absolute output folder>\n", argv[0]);
        return 2;
    }
    const juce::File folder(argv[1]);
    if (!folder.createDirectory())
    {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    // A failure of the first image skips the second.
    if (!writePng(drawKaomoji(1), folder.getChildFile("kaomoji.png")) ||
        !writePng(drawKaomoji(2), folder.getChildFile("kaomoji@2x.png")))
    {
        std::fprintf(stderr, "cannot write the kaomoji images into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
