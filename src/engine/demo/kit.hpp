// Demo mode's kit for the host: the sample history, the seeded paper world and the sample
// scanners, from this library only, which the product's own library never links.
#pragma once

#include <memory>

#include "engine/host.hpp"

namespace moonwake::engine::demo {

std::shared_ptr<const DemoKit> kit();

}  // namespace moonwake::engine::demo
