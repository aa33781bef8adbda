#pragma once

// The root containers that have been drawn, by entity id: a theme change redraws each, and with it
// every window.

#include <vector>

#include "ui/app.hpp"

namespace widgets::detail {

struct Roots {
    std::vector<ui::EntityId> ids;
};

} // namespace widgets::detail
