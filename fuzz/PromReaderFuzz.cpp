#include "plugin/PromReader.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
bool startsWith (const std::string& text, const std::string& prefix)
{
    return text.compare (0, prefix.size(), prefix) == 0;
}

// Reads the input as a candidate of one expected size and checks what every call must give:
// exactly that many bytes on success, or an empty image and one of the three reasons.
void check (const std::uint8_t* data, std::size_t size, int expectedSize)
{
    std::vector<std::uint8_t> image (3, 0x5a);
    std::string reason = "before";
    const bool ok = readPromImage (data, size, expectedSize, image, reason);

    if (ok)
    {
        if (image.size() != (std::size_t) expectedSize || reason != "before")
            std::abort();
        if (size == (std::size_t) expectedSize && ! std::equal (image.begin(), image.end(), data))
            std::abort();
        return;
    }

    const std::string sizeReason = "size " + std::to_string (size) + " bytes, expected a "
                                   + std::to_string (expectedSize) + "-byte image or a reader text dump";
    const bool knownReason = reason == "malformed line in text dump" || reason == sizeReason
                             || startsWith (reason, "text dump is missing address ");
    if (! image.empty() || ! knownReason || size == (std::size_t) expectedSize)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    check (data, size, 256);
    check (data, size, 32);
    return 0;
}
