// Placeholder until the workspace screens land; replaced by workspace.cpp, contacts.cpp, timeline.cpp
// and composer.cpp.
#include "view/chat.hpp"

namespace view {
ui::Div Chat::workspace(const api::Session&, ui::Context<Chat>&) const {
    return ui::div();
}
ui::Div Chat::contacts(ui::Context<Chat>&) const {
    return ui::div();
}
ui::Div Chat::timeline(const api::Session&, ui::Context<Chat>&) const {
    return ui::div();
}
ui::Div Chat::composer(ui::Context<Chat>&) const {
    return ui::div();
}
} // namespace view
