// talkmere: starts the application, themes it, and opens its one window with the chat view.

#include <cstdio>
#include <cstdlib>

#include "ui/runtime/app.hpp"
#include "ui/window/window.hpp"
#include "view/chat.hpp"
#include "view/theme.hpp"
#include "widgets/widgets.hpp"

namespace {

// Sets up widgets and the theme on the app, opens the window and activates the app; a window that
// fails to open ends the process.
void launch(ui::App& cx) {
    widgets::init(cx);
    view::apply_theme(cx);
    ui::Bounds bounds = ui::Bounds::centered(nullptr, {1060, 720}, cx);
    auto window = cx.open_window({.bounds = bounds, .min_size = {680, 490}, .title = "talkmere"},
                                 [](ui::Window& window, ui::App& cx) {
                                     // The chat view is built with the window being opened, then
                                     // wrapped in a widgets::Root entity that the builder returns.
                                     auto chat = cx.new_entity<view::Chat>([&](ui::Context<view::Chat>& vcx) {
                                         return view::Chat::create(window, vcx);
                                     });
                                     return cx.new_entity<widgets::Root>(widgets::Root(chat));
                                 });
    if (!window) {
        std::fprintf(stderr, "could not open talkmere window: %s\n", window.error().c_str());
        // std::_Exit ends the process without flushing streams or running destructors, so stderr
        // is flushed first.
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
    cx.activate(true);
}

} // namespace

int main() {
    ui::App app;
    app.set_assets(widgets::assets());
    app.run(launch);
}
