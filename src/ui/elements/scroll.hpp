#pragma once

// Scroll state that outlives a draw: bound to a scroll container with track_scroll, or kept by the
// window under the container's element id.

#include <memory>

#include "ui/elements/geometry.hpp"

namespace ui {

struct ScrollState {
    float offset_y = 0;
    float max_offset_y = 0;
    float viewport_height = 0;
    float content_height = 0;
    bool to_bottom = false;
};

// Copies share one state.
class ScrollHandle {
public:
    ScrollHandle() : state_(std::make_shared<ScrollState>()) {}

    // Takes effect at the next layout, when the content's height is known.
    void scroll_to_bottom() { state_->to_bottom = true; }
    void set_offset_y(float y) { state_->offset_y = y; }
    float offset_y() const { return state_->offset_y; }
    float max_offset_y() const { return state_->max_offset_y; }
    float viewport_height() const { return state_->viewport_height; }
    float content_height() const { return state_->content_height; }

    const std::shared_ptr<ScrollState>& state() const { return state_; }

private:
    std::shared_ptr<ScrollState> state_;
};

} // namespace ui
