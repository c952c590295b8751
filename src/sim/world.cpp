#include "sim/world.h"

namespace sim {
World &world() {
    static World w;
    return w;
}
} // namespace sim
