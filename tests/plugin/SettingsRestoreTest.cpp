#include "ProcessorTestSupport.h"

#include <random>
#include <vector>

namespace
{
using testsupport::hexOf;
using testsupport::writeProcessorSettings;

class SettingsRestore : public testsupport::ProcessorTest
{
};

TEST_F (SettingsRestore, TheSettingsFileLivesUnderDotConfig)
{
    SorvantiProcessor processor;
    EXPECT_EQ (processor.getSettings().getFile(), testsupport::processorSettingsFile());
    EXPECT_EQ (&processor.getSettings(), &processor.getSettings());
}

TEST_F (SettingsRestore, AllThreeKeysRestoreTheImagesAndTheEngineUsesThem)
{
    const auto set = testsupport::writeCompleteSyntheticSettings();

    SorvantiProcessor processor;
    EXPECT_TRUE (processor.proms.hasU15 && processor.proms.hasU35 && processor.proms.hasAds1);
    EXPECT_EQ (processor.proms.u15, set.u15);
    EXPECT_EQ (processor.proms.u35, set.u35);
    EXPECT_EQ (processor.proms.ads1, set.ads1);
    EXPECT_TRUE (processor.promStatus.startsWith ("PROMs loaded  U15 "));
    EXPECT_FALSE (processor.promStatus.contains ("unexpected"));

    ASSERT_NE (processor.engine, nullptr);
    EXPECT_TRUE (processor.engine->allPromsLoaded);
    EXPECT_EQ (processor.engine->proms.u15, set.u15);
    EXPECT_EQ (processor.engine->proms.u35, set.u35);
    EXPECT_EQ (processor.engine->proms.ads1, set.ads1);

    // The emulated path sounds: the output is not the direct path alone.
    processor.prepareToPlay (48000.0, 512);
    const auto withImages = testsupport::renderNoise (processor, 8192, 7);
    testsupport::processorSettingsFile().deleteFile();
    SorvantiProcessor directOnly;
    EXPECT_FALSE (directOnly.engine->allPromsLoaded);
    directOnly.prepareToPlay (48000.0, 512);
    EXPECT_NE (withImages, testsupport::renderNoise (directOnly, 8192, 7));
}

TEST_F (SettingsRestore, HexTextIsDecodedWhateverItsCaseAndTrailingLineBreak)
{
    const auto set = fixtures::completeSet (fixtures::u15Sequence(), fixtures::u35Distinct(), fixtures::ads1Ones());

    for (const auto& u15Text : { hexOf (set.u15).toUpperCase(), hexOf (set.u15) + "\n", hexOf (set.u15) + "\r\n" })
    {
        testsupport::processorSettingsFile().deleteFile();
        writeProcessorSettings ({ { "promU15", u15Text }, { "promU35", hexOf (set.u35) }, { "promADS1", hexOf (set.ads1) } });

        SorvantiProcessor processor;
        EXPECT_TRUE (processor.proms.hasU15);
        EXPECT_EQ (processor.proms.u15, set.u15);
        EXPECT_TRUE (processor.engine->allPromsLoaded);
    }
}

TEST_F (SettingsRestore, ADecodedLengthOtherThanTheSlotSizeLeavesTheSlotEmpty)
{
    const auto set = fixtures::completeSet (fixtures::u15Sequence(), fixtures::u35Distinct(), fixtures::ads1Ones());
    const auto u35Text = hexOf (set.u35);

    for (const auto& badU35 : { u35Text.dropLastCharacters (2), u35Text + "ab", juce::String(), juce::String ("not a hex image") })
    {
        testsupport::processorSettingsFile().deleteFile();
        writeProcessorSettings ({ { "promU15", hexOf (set.u15) }, { "promU35", badU35 }, { "promADS1", hexOf (set.ads1) } });

        SorvantiProcessor processor;
        EXPECT_TRUE (processor.proms.hasU15);
        EXPECT_FALSE (processor.proms.hasU35);
        EXPECT_EQ (processor.proms.u35, PromSet {}.u35);
        EXPECT_TRUE (processor.proms.hasAds1);
        EXPECT_EQ (processor.promStatus, "missing PROM: U35 delay  (direct path only)");
        EXPECT_FALSE (processor.engine->allPromsLoaded);
    }
}

TEST_F (SettingsRestore, OnlyTheAds1KeyFillsOnlyTheAds1Slot)
{
    const auto ads1 = fixtures::ads1Column (3);
    writeProcessorSettings ({ { "promADS1", hexOf (ads1) }, { "promADS1Name", "" } });

    SorvantiProcessor processor;
    EXPECT_FALSE (processor.proms.hasU15);
    EXPECT_FALSE (processor.proms.hasU35);
    EXPECT_TRUE (processor.proms.hasAds1);
    EXPECT_EQ (processor.proms.ads1, ads1);
    EXPECT_EQ (processor.promStatus, "missing PROM: U15 timing, U35 delay  (direct path only)");
}

TEST_F (SettingsRestore, AU15BreakingTheSequenceRuleIsStillUsed)
{
    const auto broken = fixtures::u15Negative (fixtures::NegativeKind::TwoWrites);
    const auto set = fixtures::completeSet (broken, fixtures::u35Distinct(), fixtures::ads1Ones());
    writeProcessorSettings ({ { "promU15", hexOf (set.u15) }, { "promU35", hexOf (set.u35) }, { "promADS1", hexOf (set.ads1) } });

    SorvantiProcessor processor;
    EXPECT_TRUE (processor.proms.hasU15);
    EXPECT_EQ (processor.engine->proms.u15, broken);
    EXPECT_TRUE (processor.engine->allPromsLoaded);
    EXPECT_TRUE (processor.promStatus.endsWith ("  (U15: unexpected sequence)"));
}

TEST_F (SettingsRestore, APendingChangeIsWrittenWhenTheProcessorIsDestroyed)
{
    const auto ads1 = fixtures::ads1SingleByte (5, 0x81);
    {
        SorvantiProcessor processor;
        processor.getSettings().setValue ("promADS1", hexOf (ads1));
    }

    auto xml = juce::parseXML (testsupport::processorSettingsFile());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("PROPERTIES"));
    auto* value = xml->getChildByAttribute ("name", "promADS1");
    ASSERT_NE (value, nullptr);
    EXPECT_EQ (value->getStringAttribute ("val"), hexOf (ads1));

    SorvantiProcessor next;
    EXPECT_TRUE (next.proms.hasAds1);
    EXPECT_EQ (next.proms.ads1, ads1);
}
} // namespace
