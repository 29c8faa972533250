#include "editor/SorvantiEditor.h"

#include "editor/JuceCompat.h"
#include "editor/Palette.h"
#include "editor/PanelFont.h"
#include "editor/PanelWidgets.h"
#include "plugin/Parameters.h"

#include <cmath>

namespace
{
constexpr int panelWidth = 1180;
constexpr int panelHeight = 660;
constexpr double panelAspectRatio = 1180.0 / 660.0;
constexpr int headerStripHeight = 50;
constexpr int pollMilliseconds = 33;

const char* const chooserTitle = "Select the PROM images (U15, U35, ADS-1): files, a folder or a .zip";
const char* const loadFailedLine = "error while reading the files; PROMs unchanged\n";

// The bank button's texts: bank I (indices 0 to 7) and bank II (8 to 15).
const char* const bankTexts[2] = { "BANK I", "BANK II" };
const char* const bankSubTexts[2] = { "rooms, combs", "clusters, repeats" };

// Where a component's area lands in its window's backing pixels, taking the same steps as
// juce::Component::repaint: up through every parent's position and transform to the top-level
// component, then the window's size tweak and the platform's scale (a rectangle of int is rounded
// outwards at each scaled step, one of float is not).
template <typename Value>
juce::Rectangle<Value> windowPixelsOf (const juce::Component& c, juce::Rectangle<Value> area)
{
    const auto& top = *c.getTopLevelComponent();
    auto r = top.getLocalArea (&c, area);

    if (auto* peer = top.getPeer())
    {
        const auto peerBounds = peer->getBounds();
        r = r * juce::Point<float> ((float) peerBounds.getWidth() / (float) top.getWidth(),
                                    (float) peerBounds.getHeight() / (float) top.getHeight());
        if (top.isTransformed())
            r = r.transformedBy (top.getTransform());
        r = r * peer->getPlatformScaleFactor();
    }

    return r;
}

// The part of a component that covers whole pixels of its window, in the component's coordinates.
// A repaint of it never reaches a window pixel that the component covers only in part, so nothing
// behind an opaque component paints; it leaves out less than one window pixel and one component
// pixel at each edge.
juce::Rectangle<int> wholePixelArea (const juce::Component& c)
{
    const auto covered = windowPixelsOf (c, c.getLocalBounds().toFloat());
    const auto left = (int) std::ceil (covered.getX());
    const auto top = (int) std::ceil (covered.getY());
    const auto whole = juce::Rectangle<int>::leftTopRightBottom (left, top, juce::jmax (left, (int) std::floor (covered.getRight())),
                                                                 juce::jmax (top, (int) std::floor (covered.getBottom())));

    // Each step inwards moves an edge by one component pixel, so a few steps at most are taken.
    auto area = c.getLocalBounds();
    while (! area.isEmpty())
    {
        const auto dirty = windowPixelsOf (c, area);
        if (whole.contains (dirty))
            break;

        area = juce::Rectangle<int>::leftTopRightBottom (area.getX() + (dirty.getX() < whole.getX() ? 1 : 0),
                                                         area.getY() + (dirty.getY() < whole.getY() ? 1 : 0),
                                                         area.getRight() - (dirty.getRight() > whole.getRight() ? 1 : 0),
                                                         area.getBottom() - (dirty.getBottom() > whole.getBottom() ? 1 : 0));
    }

    return area;
}
} // namespace

//==============================================================================
// The front panel. Built once at fixed panel coordinates: the order in which the constructor makes
// the widgets visible is their z-order. Only the editor's scale changes on a resize.
class SorvantiEditor::Content final : public juce::Component
{
public:
    // One free-standing text drawn by the panel.
    struct Caption
    {
        juce::Rectangle<int> bounds;
        juce::String text;
        float fontHeight = 0.0f;
        juce::Colour colour;
        int justification = 0;
    };

    // One framed group with a title band.
    struct Section
    {
        juce::Rectangle<int> bounds;
        juce::String title;
    };

    explicit Content (SorvantiProcessor& p);

    void paint (juce::Graphics& g) override;

    // Creates and launches the PROM chooser; a previous chooser goes with the replacement.
    void choose();

    SorvantiProcessor& processor;
    juce::OwnedArray<Knob> knobs;
    juce::OwnedArray<Station> programStations;
    juce::OwnedArray<Switch> switches;
    juce::OwnedArray<PeakLed> peakLeds;
    Station bankButton;
    std::unique_ptr<ValueBox> valueBox;
    std::unique_ptr<TapMap> tapMap;
    juce::TextButton loadButton { "LOAD PROMS..." };
    juce::String statusText;
    std::unique_ptr<juce::FileChooser> chooser;
    std::unique_ptr<juce::ParameterAttachment> programAttachment;
    int currentProgram = 0;
    juce::Array<Caption> captions;
    juce::Array<Section> sections;

private:
    void addKnob (const char* parameterID, const juce::String& caption, juce::Rectangle<int> bounds);
    void addSwitch (const char* parameterID, const juce::String& textForIndex0, const juce::String& textForIndex1,
                    const juce::String& caption, juce::Rectangle<int> bounds);

    // The one writer of the current program and of the bank and program buttons' look.
    void programChanged (float value);
    void bankButtonClicked();
    void programStationClicked (int position);
    void loadButtonClicked() { choose(); }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Content)
};

SorvantiEditor::Content::Content (SorvantiProcessor& p) : processor (p)
{
    using namespace stv;
    namespace ids = stv::ids;
    using J = juce::Justification;

    setSize (panelWidth, panelHeight);

    sections.add ({ { 16, 56, 170, 588 }, "INPUT" });
    sections.add ({ { 198, 56, 600, 330 }, "AUDITION DELAYS  (odd taps left, even taps right)" });
    sections.add ({ { 810, 56, 354, 330 }, "OUTPUT" });
    sections.add ({ { 198, 398, 600, 246 }, "REVERB / ECHO FEEDBACK" });
    sections.add ({ { 810, 398, 354, 246 }, "TAP MAP  (PROMS LIVE)" });

    addKnob (ids::input, "INPUT", { 34, 92, 134, 184 });

    captions.add ({ { 28, 318, 146, 22 }, "PEAK  (dB)", 19.0f, palette::ink, J::centred });

    const char* const lampLabels[4] = { "LIMIT", "-6", "-15", "-30" };
    const juce::Colour lampColours[4] = { palette::ledRed, palette::ledYellow, palette::ledGreen, palette::ledGreen };

    for (int i = 0; i < 4; ++i)
    {
        auto* led = peakLeds.add (new PeakLed());
        led->colour = lampColours[i];
        addAndMakeVisible (*led);
        led->setBounds (62, 352 + 44 * i, 26, 26);
        captions.add ({ { 98, 352 + 44 * i, 80, 26 }, lampLabels[i], 21.0f, palette::ink, J::centredLeft });
    }

    captions.add ({ { 28, 524, 150, 20 }, "CONVERTER IDLE", 17.0f, palette::ink, J::centred });

    bankButton.onClick = [this] { bankButtonClicked(); };
    addAndMakeVisible (bankButton);
    bankButton.setBounds (214, 92, 100, 116);

    for (int i = 0; i < 8; ++i)
    {
        auto* station = programStations.add (new Station());
        addAndMakeVisible (*station);
        station->setBounds (324 + 118 * (i % 4), 92 + 60 * (i / 4), 112, 56);
        station->onClick = [this, i] { programStationClicked (i); };
    }

    programAttachment = std::make_unique<juce::ParameterAttachment> (
        *processor.apvts.getParameter (ids::program), [this] (float value) { programChanged (value); }, nullptr);
    programAttachment->sendInitialUpdate();

    addKnob (ids::delayPairs[0], "DELAYS 1&2", { 226, 222, 110, 160 });
    addKnob (ids::delayPairs[1], "DELAYS 3&4", { 366, 222, 110, 160 });
    addKnob (ids::delayPairs[2], "DELAYS 5&6", { 506, 222, 110, 160 });
    addKnob (ids::delayPairs[3], "DELAYS 7&8", { 646, 222, 110, 160 });
    addKnob (ids::direct, "DIRECT", { 836, 92, 120, 170 });
    addKnob (ids::outputTrim, "TRIM (PLUG-IN)", { 1018, 92, 120, 170 });

    addSwitch (ids::outputMode, "MIXED", "DRY", "direct + delays / direct", { 836, 296, 302, 58 });
    addSwitch (ids::converterIdle, "QUIET", "TOGGLING", "plug-in option", { 26, 548, 150, 58 });

    addKnob (ids::feedback, "FEEDBACK", { 218, 430, 118, 168 });
    addKnob (ids::lfEq, "LF EQ", { 352, 436, 104, 160 });
    addKnob (ids::hfEq, "HF EQ", { 470, 436, 104, 160 });

    addSwitch (ids::feedbackSource, "REVERB", "ECHO", "feedback from", { 596, 430, 190, 56 });
    addSwitch (ids::reverbTime, "MEDIUM", "LONG", "reverb taps", { 596, 492, 190, 56 });

    valueBox = std::make_unique<ValueBox> (*processor.apvts.getParameter (ids::echoDelay), "ECHO DELAY");
    addAndMakeVisible (*valueBox);
    valueBox->setBounds (600, 556, 182, 70);

    tapMap = std::make_unique<TapMap> (processor);
    addAndMakeVisible (*tapMap);
    tapMap->setBounds (822, 428, 330, 206);

    loadButton.onClick = [this] { loadButtonClicked(); };
    addAndMakeVisible (loadButton);
    loadButton.setBounds (1004, 12, 160, 30);
}

void SorvantiEditor::Content::addKnob (const char* parameterID, const juce::String& caption,
                                       juce::Rectangle<int> bounds)
{
    auto* knob = knobs.add (new Knob (processor.apvts, parameterID, caption));
    addAndMakeVisible (*knob);
    knob->setBounds (bounds);
}

void SorvantiEditor::Content::addSwitch (const char* parameterID, const juce::String& textForIndex0,
                                         const juce::String& textForIndex1, const juce::String& caption,
                                         juce::Rectangle<int> bounds)
{
    auto* sw = switches.add (
        new Switch (*processor.apvts.getParameter (parameterID), textForIndex0, textForIndex1, caption));
    addAndMakeVisible (*sw);
    sw->setBounds (bounds);
}

void SorvantiEditor::Content::paint (juce::Graphics& g)
{
    using namespace stv;

    g.fillAll (palette::panel);

    // Faint scanlines on the even rows, the same pattern at every paint.
    juce::Random random (1234);
    for (int y = 0; y < getHeight(); y += 2)
    {
        const auto colour = random.nextBool() ? juce::Colours::white : juce::Colours::black;
        const auto alpha = 0.012f + 0.018f * random.nextFloat();
        g.setColour (colour.withAlpha (alpha));
        g.fillRect (0, y, getWidth(), 1);
    }

    g.setColour (palette::ink);
    g.setFont (makePanelFont (30.0f));
    g.drawText ("S O R V A N T I", juce::Rectangle<float> (22.0f, 10.0f, 300.0f, 34.0f),
                juce::Justification::centredLeft, true);

    const auto& proms = processor.proms;
    const bool allPresent = proms.hasU15 && proms.hasU35 && proms.hasAds1;
    g.setColour (allPresent ? palette::amber : palette::copper.brighter (0.2f));
    g.setFont (makePanelFont (19.0f));
    g.drawFittedText (statusText, { 300, 12, 690, 30 }, juce::Justification::centred, 1, 0.6f);

    g.setColour (palette::copper.withAlpha (0.7f));
    g.fillRect (16, 48, 1148, 1);

    const auto titleFont = makePanelFont (20.0f);

    for (const auto& section : sections)
    {
        const auto r = section.bounds.toFloat();

        g.setColour (juce::Colours::black.withAlpha (0.18f));
        g.fillRoundedRectangle (r, 6.0f);
        g.setColour (palette::copper.withAlpha (0.75f));
        g.drawRoundedRectangle (r, 6.0f, 1.3f);
        g.setColour (palette::brass.withAlpha (0.25f));
        g.drawRoundedRectangle (r.reduced (4.0f), 4.0f, 0.8f);

        const juce::Rectangle<float> band (r.getX() + 12.0f, r.getY(), juce::jmax (0.0f, r.getWidth() - 24.0f),
                                           juce::jmin (26.0f, r.getHeight()));
        g.setColour (palette::ink.withAlpha (0.9f));
        g.setFont (titleFont);
        g.drawText (section.title, band, juce::Justification::centredLeft, true);

        // The title line runs from 10 px after the end of the title to the band's right end.
        const auto lineStart = stv::compat::stringWidth (titleFont, section.title) + 10.0f;
        const auto lineWidth = band.getWidth() - lineStart;
        if (lineWidth > 0.0f)
        {
            g.setColour (palette::copper.withAlpha (0.5f));
            g.fillRect (juce::Rectangle<float> (band.getX() + lineStart, band.getY() + 0.5f * band.getHeight(),
                                                lineWidth, 1.0f));
        }
    }

    for (const auto& caption : captions)
    {
        g.setColour (caption.colour);
        g.setFont (makePanelFont (caption.fontHeight));
        g.drawFittedText (caption.text, caption.bounds, juce::Justification (caption.justification), 4, 0.8f);
    }
}

void SorvantiEditor::Content::programChanged (float value)
{
    currentProgram = (int) value;
    const auto bank = currentProgram & 8;
    const auto bankIndex = bank != 0 ? 1 : 0;

    bankButton.setState (bank != 0, bankTexts[bankIndex], bankSubTexts[bankIndex]);

    for (int i = 0; i < 8; ++i)
        programStations[i]->setState ((currentProgram & 7) == i, stv::programNames[(size_t) (bank + i)], {});

    if (tapMap != nullptr)
        tapMap->repaint();
}

void SorvantiEditor::Content::bankButtonClicked()
{
    const auto target = juce::jlimit (0, 15, currentProgram ^ 8);
    programAttachment->setValueAsCompleteGesture ((float) target);
}

void SorvantiEditor::Content::programStationClicked (int position)
{
    const auto target = juce::jlimit (0, 15, (currentProgram & 8) | position);
    programAttachment->setValueAsCompleteGesture ((float) target);
}

void SorvantiEditor::Content::choose()
{
    chooser = std::make_unique<juce::FileChooser> (chooserTitle, juce::File(), "*");

    const auto chooserFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                       | juce::FileBrowserComponent::canSelectDirectories
                       | juce::FileBrowserComponent::canSelectMultipleItems;

    const juce::Component::SafePointer<juce::Component> panel (this);
    chooser->launchAsync (chooserFlags, [panel] (const juce::FileChooser& finished)
                          { promFilesChosen (panel, finished.getResults()); });
}

//==============================================================================
void SorvantiEditor::promFilesChosen (const juce::Component::SafePointer<juce::Component>& panelRef,
                                      const juce::Array<juce::File>& chosen, const PromLoadSeam& seam)
{
    auto* panel = dynamic_cast<Content*> (panelRef.getComponent());
    if (panel == nullptr || chosen.isEmpty())
        return;

    juce::String report;

    try
    {
        if (seam.load)
            seam.load (chosen, report);
        else
            panel->processor.loadPromFilesImpl (chosen, report);
    }
    catch (...)
    {
        report << loadFailedLine;
    }

    const auto& proms = panel->processor.proms;
    const bool allPresent = proms.hasU15 && proms.hasU35 && proms.hasAds1;

    const auto options = stv::compat::makeOkMessageBoxOptions (
        allPresent ? juce::MessageBoxIconType::InfoIcon : juce::MessageBoxIconType::WarningIcon,
        allPresent ? "PROMs loaded" : "PROMs incomplete", report);

    if (seam.showResult)
        seam.showResult (options);
    else
        juce::AlertWindow::showAsync (options, static_cast<juce::ModalComponentManager::Callback*> (nullptr));

    panel->repaint();
}

//==============================================================================
SorvantiEditor::SorvantiEditor (SorvantiProcessor& p) : juce::AudioProcessorEditor (p)
{
    laf.setColour (juce::TextButton::buttonColourId, stv::palette::well);
    laf.setColour (juce::TextButton::textColourOffId, stv::palette::amber);
    setLookAndFeel (&laf);

    content = std::make_unique<Content> (p);
    addAndMakeVisible (*content);
    content->setTopLeftPosition (0, 0);

    setResizable (true, true);
    getConstrainer()->setFixedAspectRatio (panelAspectRatio);
    setResizeLimits (708, 396, 2360, 1320);
    setSize (1003, 561);
    startTimer (pollMilliseconds);
}

SorvantiEditor::~SorvantiEditor()
{
    stopTimer();
    setLookAndFeel (nullptr);
    content.reset();
}

void SorvantiEditor::paint (juce::Graphics&) {}

void SorvantiEditor::resized()
{
    if (content != nullptr)
        content->setTransform (juce::AffineTransform::scale ((float) getWidth() / (float) panelWidth));
}

void SorvantiEditor::timerCallback()
{
    const auto bits = content->processor.ledBits.load();

    for (int i = 0; i < 4; ++i)
    {
        auto& led = *content->peakLeds[i];
        const bool lit = ((bits >> (3 - i)) & 1) != 0;
        if (led.lit != lit)
        {
            led.lit = lit;
            led.repaint();
        }
    }

    const auto status = content->processor.promStatus;
    if (status != content->statusText)
    {
        content->statusText = status;
        content->repaint (0, 0, content->getWidth(), headerStripHeight);
    }

    // Only the tap map's whole window pixels: at a fractional scale the pixels it shares with the
    // panel would make the panel paint as well. What that leaves out (at most 2 tap-map pixels at
    // each edge from scale 0.6 up) is its frame, where nothing moves unless a tap lies past 261 ms.
    // While a bar last reached past that area the whole tap map is repainted, panel rim included,
    // so that no trace of the bar stays behind once it moves back.
    auto& tapMap = *content->tapMap;
    const auto area = wholePixelArea (tapMap);
    if (tapMap.movingBarsRight > (float) area.getRight())
        tapMap.repaint();
    else
        tapMap.repaint (area);
}

//==============================================================================
juce::AudioProcessorEditor* SorvantiProcessor::createEditor()
{
    return new SorvantiEditor (*this);
}
