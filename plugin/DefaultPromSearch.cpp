#include "plugin/SorvantiProcessor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

std::function<juce::File (SorvantiProcessor&)> SorvantiProcessor::defaultSearchExecutable;

namespace
{
constexpr std::int64_t candidateLimit = 65536;  // larger files next to the executable are not images

// Reads a regular file of at most `candidateLimit` bytes whole. The file is opened without blocking
// and checked through its descriptor, so a FIFO or a device never stalls the start of the
// application, and a file that grows while it is read is dropped rather than read without end.
bool readCandidateFile (const juce::File& file, juce::MemoryBlock& bytes)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;

    struct stat info {};
    bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size <= candidateLimit;

    std::array<char, 8192> chunk;
    while (ok && (std::int64_t) bytes.getSize() <= candidateLimit)
    {
        const auto got = ::read (fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            ok = false;
        if (got <= 0)
            break;
        bytes.append (chunk.data(), (size_t) got);
    }

    ::close (fd);
    return ok && (std::int64_t) bytes.getSize() == (std::int64_t) info.st_size;
}

// The folders searched around an executable: its own folder, then the nearest enclosing .vst3
// bundle and the folder that holds it (the executable's folder is tested first, so a bundle that
// directly holds the executable stands in the list twice).
juce::Array<juce::File> searchFolders (const juce::File& executable)
{
    juce::Array<juce::File> folders { executable.getParentDirectory() };

    for (auto cur = folders.getFirst(); cur.getParentDirectory() != cur; cur = cur.getParentDirectory())
    {
        if (cur.hasFileExtension ("vst3"))
        {
            folders.add (cur);
            folders.add (cur.getParentDirectory());
            break;
        }
    }

    return folders;
}
} // namespace

void SorvantiProcessor::tryLoadDefaultProms()
{
    auto executable = defaultSearchExecutable ? defaultSearchExecutable (*this)
                                              : juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    if (executable.isSymbolicLink())
        executable = executable.getLinkedTarget();

    for (const auto& folder : searchFolders (executable))
    {
        for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "Sorvanti*"))
        {
            // JUCE's listing on Linux matches the wildcard without regard to case; names are
            // case-sensitive here, so "sorvanti-u15.bin" is not an installed image.
            if (! entry.getFileName().startsWith ("Sorvanti"))
                continue;

            if (entry.hasFileExtension ("vst3;dll;so;settings"))
                continue;

            // What the loads report is dropped: the search shows only through the status line.
            juce::String report;

            if (entry.hasFileExtension ("zip"))
            {
                loadPromFilesImpl ({ entry }, report);
                continue;
            }

            std::function<void (const juce::File&)> loadDefaultPromItem;
            loadDefaultPromItem = [this, &loadDefaultPromItem, &report] (const juce::File& item)
            {
                if (item.isDirectory())
                {
                    for (const auto& file : item.findChildFiles (juce::File::findFiles, false, "*"))
                        loadDefaultPromItem (file);
                    return;
                }

                juce::MemoryBlock bytes;
                if (readCandidateFile (item, bytes))
                    acceptPromImage (item.getFileName(), bytes.getData(), bytes.getSize(), report);
            };

            loadDefaultPromItem (entry);
        }
    }
}
