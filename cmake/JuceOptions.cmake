# JUCE options for every target that compiles JUCE's modules: Debian's JUCE has neither FLAC, Ogg
# Vorbis, a web browser nor curl to build against, and the plug-in shows no splash screen, reports
# no usage and never runs a modal loop.
set(SORVANTI_JUCE_DEFINITIONS
  JUCE_USE_FLAC=0
  JUCE_USE_OGGVORBIS=0
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_STRICT_REFCOUNTEDPOINTER=1
  JUCE_MODAL_LOOPS_PERMITTED=0)
