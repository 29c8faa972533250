// Writes a folder of synthetic PROM images for the panel's end-to-end test, as a user would keep
// them: u15.bin (a timing sequence that obeys the sequence rule), u35.bin and ads1.bin.
//
//   sorvanti_panel_fixtures <dir>

#include "support/SyntheticProms.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace
{
template <typename Image>
bool writeImage (const std::string& path, const Image& image)
{
    std::ofstream out (path, std::ios::binary);
    out.write (reinterpret_cast<const char*> (image.data()), (std::streamsize) image.size());
    return out.good();
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: sorvanti_panel_fixtures <dir>\n");
        return 2;
    }

    const std::string dir = argv[1];
    const bool written = writeImage (dir + "/u15.bin", fixtures::u15Sequence())
                         && writeImage (dir + "/u35.bin", fixtures::u35Distinct())
                         && writeImage (dir + "/ads1.bin", fixtures::ads1Ones());
    return written ? 0 : 1;
}
