#include "plugin/SorvantiProcessor.h"

#include "plugin/RegularFile.h"
#include "plugin/SafeXmlText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace
{
struct PromSlot
{
    const char* key;
    std::uint8_t* bytes;
    std::size_t size;
    bool* present;
};

// The three image slots in their fixed order, with their settings keys.
std::array<PromSlot, 3> promSlots (PromSet& set)
{
    return { { { "promU15", set.u15.data(), set.u15.size(), &set.hasU15 },
               { "promU35", set.u35.data(), set.u35.size(), &set.hasU35 },
               { "promADS1", set.ads1.data(), set.ads1.size(), &set.hasAds1 } } };
}

constexpr std::int64_t settingsFileLimit = 1048576;

// True when JUCE may read the settings file: there is none, or it is a regular file of at most
// 1 MiB that holds nothing but white space or XML text that JUCE's parser reads safely (with no zero
// byte, and starting with '<' after an optional byte-order mark, since JUCE takes any other start
// for its binary format, which it reads without limit).
bool settingsFileIsReadable (const juce::File& file)
{
    if (! file.exists())
        return true;

    const auto bytes = readRegularFile (file, settingsFileLimit);
    if (! bytes.has_value() || (std::int64_t) bytes->getSize() > settingsFileLimit)
        return false;

    std::string_view text (static_cast<const char*> (bytes->getData()), bytes->getSize());
    if (text.substr (0, 3) == "\xef\xbb\xbf")
        text.remove_prefix (3);

    const auto start = text.find_first_not_of (" \t\r\n");
    if (start == std::string_view::npos)
        return true;

    return text[start] == '<' && text.find ('\0') == std::string_view::npos && isSafeXmlText (text);
}

// Moves a settings file that JUCE must not read to the same name with ".damaged" added, replacing an
// earlier one, so that its bytes are kept and the settings start empty and are written anew at the
// next save, as after any file JUCE cannot parse. A folder in its place is left alone. True when the
// file is out of the way.
bool setDamagedFileAside (const juce::File& file)
{
    return ! file.isDirectory() && file.moveFileTo (file.getSiblingFile (file.getFileName() + ".damaged"));
}

// The value of a hexadecimal digit of either case, or -1 for any other character.
int hexDigitValue (juce::juce_wchar c)
{
    if (c >= '0' && c <= '9')
        return (int) (c - '0');
    if (c >= 'a' && c <= 'f')
        return (int) (c - 'a') + 10;
    if (c >= 'A' && c <= 'F')
        return (int) (c - 'A') + 10;
    return -1;
}

bool isHexSeparator (juce::juce_wchar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Decodes a settings value into exactly `size` bytes, high nibble first. White space anywhere is
// ignored; any other character that is not a hexadecimal digit, or a digit count other than two per
// byte, refuses the whole text. (JUCE's own hex reader takes g to z as digits and skips everything
// else, so a damaged value would still decode to some image.)
bool decodeImageHex (const juce::String& text, std::uint8_t* bytes, std::size_t size)
{
    std::vector<std::uint8_t> decoded;
    decoded.reserve (size);
    int high = -1;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (isHexSeparator (c))
            continue;

        const int digit = hexDigitValue (c);
        if (digit < 0 || decoded.size() == size)
            return false;

        if (high < 0)
        {
            high = digit;
        }
        else
        {
            decoded.push_back ((std::uint8_t) ((high << 4) | digit));
            high = -1;
        }
    }

    if (high >= 0 || decoded.size() != size)
        return false;

    std::copy (decoded.begin(), decoded.end(), bytes);
    return true;
}
} // namespace

SorvantiProcessor::SorvantiProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMS", stv::createLayout())
{
    for (size_t i = 0; i < paramValues.size(); ++i)
        paramValues[i] = apvts.getRawParameterValue (stv::ids::all[i]);

    for (auto& value : tapModulation)
        value.store (0);

    monoScratch.setSize (1, 1024);
    monoScratch.clear();
    bypassDelay.setSize (2, 1);
    bypassDelay.clear();

    try
    {
        restorePromsFromSettings();

        if (! (proms.hasU15 && proms.hasU35 && proms.hasAds1))
            tryLoadDefaultProms();

        updatePromStatus();
    }
    catch (...)
    {
        proms = PromSet {};
        updatePromStatus();
    }

    rebuildEngine();
}

SorvantiProcessor::~SorvantiProcessor() = default;

juce::PropertiesFile& SorvantiProcessor::getSettings()
{
    if (settings == nullptr)
    {
        juce::PropertiesFile::Options options;
        options.applicationName = "Sorvanti";
        options.filenameSuffix = ".settings";
        options.folderName = ".config/Sorvanti";
        options.osxLibrarySubFolder = "Application Support";
        options.commonToAllUsers = false;
        options.ignoreCaseOfKeyNames = false;
        options.doNotSave = false;
        options.millisecondsBeforeSaving = 3000;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.processLock = nullptr;

        const auto file = options.getDefaultFile();
        if (settingsFileIsReadable (file) || setDamagedFileAside (file))
            settings = std::make_unique<juce::PropertiesFile> (options);
        else
            settings = std::make_unique<juce::PropertiesFile> (juce::File(), options);
    }

    return *settings;
}

void SorvantiProcessor::restorePromsFromSettings()
{
    auto& file = getSettings();

    for (const auto& slot : promSlots (proms))
        if (decodeImageHex (file.getValue (slot.key, {}), slot.bytes, slot.size))
            *slot.present = true;
}

void SorvantiProcessor::rebuildEngine()
{
    // Everything that allocates happens here, before the lock; a failure leaves the old engine running.
    auto fresh = std::make_unique<Engine> (proms);
    fresh->prepare (currentSampleRate);
    fresh->clearAnalogueStates();
    pushParameters (*fresh);
    fresh->snapParameters();

    engineLatency = fresh->latencySamples;

    {
        const juce::SpinLock::ScopedLockType lock (engineLock);
        std::swap (engine, fresh);
    }

    setLatencySamples (engineLatency);
    // `fresh` now holds the old engine and deletes it here, outside the lock.
}

void SorvantiProcessor::pushParameters (Engine& target)
{
    // Every value, finite or not, goes through the engine's own mapping.
    std::array<float, stv::parameterCount> values {};

    for (size_t i = 0; i < values.size(); ++i)
        values[i] = paramValues[i]->load (std::memory_order_relaxed);

    target.setParameters (values.data());
}

//==============================================================================
const juce::String SorvantiProcessor::getName() const
{
    return "Sorvanti";
}

void SorvantiProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // A rate the engine cannot be prepared for (not a positive number, or absurdly high): the
    // engine stays prepared for the last usable rate, and later rebuilds keep using that rate.
    const bool reprepare = Engine::isUsableSampleRate (sampleRate)
                        && (std::abs (sampleRate - currentSampleRate) > 1e-6 || engine == nullptr);
    const int latencyAfter = reprepare && engine != nullptr ? Engine::latencyForRate (sampleRate) : engineLatency;

    // The bypass line for the latency the engine is about to have is formed before anything
    // changes, so that running out of memory anywhere here leaves the engine, the rate, the
    // latency and the bypass line as they were, and a retry prepares again.
    juce::AudioBuffer<float> freshBypass;
    const bool bypassResized = bypassDelay.getNumChannels() != 2 || bypassDelay.getNumSamples() != latencyAfter + 1;
    if (bypassResized)
        freshBypass.setSize (2, latencyAfter + 1);

    {
        // The scratch buffer is resized under the lock too, so a host that prepares while a block
        // runs silences that block instead of racing it. It keeps its content while it grows: JUCE
        // then allocates the new storage before it lets go of the old, whereas without it a failed
        // allocation leaves the buffer pointing at freed memory that the next block would write to.
        const juce::SpinLock::ScopedLockType lock (engineLock);

        monoScratch.setSize (1, std::max (1, maximumExpectedSamplesPerBlock), true, false, true);

        if (reprepare)
        {
            if (engine != nullptr)
            {
                engine->prepare (sampleRate);
                engineLatency = engine->latencySamples;
            }

            currentSampleRate = sampleRate;
        }
    }

    if (bypassResized)
        bypassDelay = std::move (freshBypass);
    bypassDelay.clear();
    bypassWritePos = 0;

    if (engineLatency != getLatencySamples())
        setLatencySamples (engineLatency);
}

void SorvantiProcessor::releaseResources()
{
}

void SorvantiProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int numInputs = getTotalNumInputChannels();

    const juce::SpinLock::ScopedTryLockType lock (engineLock);

    if (! lock.isLocked() || engine == nullptr || buffer.getNumChannels() < 2)
    {
        buffer.clear();
        return;
    }

    // The request is taken before the values are read: a restore that lands between the two then
    // leaves its request for the next block instead of spending it on the values it replaced.
    const bool snap = snapRequest.exchange (false);
    pushParameters (*engine);
    if (snap)
        engine->snapParameters();

    const int subBlock = std::max (1, monoScratch.getNumSamples());
    float* const mono = monoScratch.getWritePointer (0);

    // Never read a channel the buffer does not have, whatever the host claims.
    const int channels = std::min (numInputs, buffer.getNumChannels());

    for (int start = 0; start < numSamples; start += subBlock)
    {
        const int n = std::min (numSamples - start, subBlock);

        if (channels <= 0)
        {
            std::fill (mono, mono + n, 0.0f);
        }
        else
        {
            std::copy_n (buffer.getReadPointer (0, start), n, mono);

            if (channels > 1)
            {
                for (int ch = 1; ch < channels; ++ch)
                {
                    const float* in = buffer.getReadPointer (ch, start);
                    for (int i = 0; i < n; ++i)
                        mono[i] += in[i];
                }

                const float scale = 1.0f / static_cast<float> (channels);
                for (int i = 0; i < n; ++i)
                    mono[i] *= scale;
            }
        }

        engine->process (mono, buffer.getWritePointer (0, start), buffer.getWritePointer (1, start), n);
    }

    ledBits.store (engine->ledBits, std::memory_order_relaxed);

    for (size_t k = 0; k < tapModulation.size(); ++k)
        tapModulation[k].store (engine->tapModulation[k].load (std::memory_order_relaxed), std::memory_order_relaxed);
}

void SorvantiProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (bypassDelay.getNumChannels() < 2)
        return;

    const int length = std::max (1, bypassDelay.getNumSamples());
    int pos = bypassWritePos;

    const int numChannels = buffer.getNumChannels();
    const int secondSource = getTotalNumInputChannels() > 1 ? 1 : 0;

    float* const lineLeft = bypassDelay.getWritePointer (0);
    float* const lineRight = bypassDelay.getWritePointer (1);

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const int next = (pos + 1) % length;

        // The buffer is processed in place: keep both received samples before writing any output.
        const float received0 = numChannels > 0 ? buffer.getSample (0, i) : 0.0f;
        const float received1 = numChannels > 1 ? buffer.getSample (secondSource, i) : 0.0f;

        if (numChannels > 0)
        {
            lineLeft[pos] = received0;
            buffer.setSample (0, i, lineLeft[next]);
        }

        if (numChannels > 1)
        {
            lineRight[pos] = received1;
            buffer.setSample (1, i, lineRight[next]);
        }

        pos = next;
        bypassWritePos = pos;
    }

    ledBits.store (0);
}

double SorvantiProcessor::getTailLengthSeconds() const
{
    return 12.0;
}

bool SorvantiProcessor::acceptsMidi() const
{
    return false;
}

bool SorvantiProcessor::producesMidi() const
{
    return false;
}

bool SorvantiProcessor::hasEditor() const
{
    return true;
}

int SorvantiProcessor::getNumPrograms()
{
    return 1;
}

int SorvantiProcessor::getCurrentProgram()
{
    return 0;
}

void SorvantiProcessor::setCurrentProgram (int)
{
}

const juce::String SorvantiProcessor::getProgramName (int)
{
    return "Unit";
}

void SorvantiProcessor::changeProgramName (int, const juce::String&)
{
}

bool SorvantiProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();

    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo()
        && (input == juce::AudioChannelSet::mono() || input == juce::AudioChannelSet::stereo());
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new SorvantiProcessor();
}
