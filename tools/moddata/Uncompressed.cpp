// The game's build has no zlib: the mod's data file holds no compressed
// record, and the writer's compression is never asked for there.

#include "plugins/PluginWriter.h"

#include <stdexcept>

namespace sim::plugins {

std::vector<std::uint8_t> Deflate(std::span<const std::uint8_t>) {
    throw std::logic_error("this build writes no compressed records");
}

} // namespace sim::plugins
