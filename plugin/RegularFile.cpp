/*
 * Reads a regular file into memory through POSIX calls, with a byte bound. The type check runs on
 * the opened descriptor, so what is read is the object that was actually opened.
 */
#include "plugin/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

std::optional<juce::MemoryBlock> readRegularFile (const juce::File& file, std::int64_t limit)
{
    // O_NONBLOCK keeps the open of a FIFO with no writer from waiting, and O_CLOEXEC keeps the
    // descriptor out of child processes.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;

    std::optional<juce::MemoryBlock> result;
    struct stat st {};
    if (::fstat (fd, &st) == 0 && S_ISREG (st.st_mode))
    {
        juce::MemoryBlock bytes;
        std::array<char, 65536> chunk;
        bool failed = false;
        // This stops after at most limit + 1 bytes, the same bound as readBounded. With limit
        // 1048576, a result of 1048577 bytes tells the caller the file is too big.
        while ((std::int64_t) bytes.getSize() <= limit)
        {
            const auto wanted = (std::size_t) std::min<std::int64_t> ((std::int64_t) chunk.size(),
                                                                      limit + 1 - (std::int64_t) bytes.getSize());
            const auto got = ::read (fd, chunk.data(), wanted);
            // A read interrupted by a signal is retried.
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                failed = true;
            if (got <= 0)
                break;
            bytes.append (chunk.data(), (std::size_t) got);
        }
        // A read error discards the partial bytes and returns empty, while end of file returns
        // everything read.
        if (! failed)
            result = std::move (bytes);
    }

    ::close (fd);
    return result;
}
