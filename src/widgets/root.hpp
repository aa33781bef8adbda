#pragma once

// The root container of a window: fills it, paints the theme's background, sets the theme's text
// colour, size and interface font for everything inside, and holds the window's view.
//
//   return cx.new_entity<widgets::Root>([&](auto&) { return widgets::Root(view); });

#include <functional>
#include <utility>
#include <vector>

#include "ui/elements/element.hpp"
#include "ui/runtime/app.hpp"

namespace widgets {
class Root {
public:
    // view: an entity whose type has `render(ui::Window&, ui::Context<V>&)` returning an element or any
    // builder.
    template <class V>
    explicit Root(ui::Entity<V> view)
        : view_id_(view.id()), render_view_([view = std::move(view)](ui::Window& window, ui::App& app) {
              return view.update(
                  app, [&](V& v, ui::Context<V>& cx) { return ui::to_element(v.render(window, cx)); });
          }) {}

    ui::EntityId view_id() const { return view_id_; }
    ui::Element render(ui::Window& window, ui::Context<Root>& cx);

private:
    ui::EntityId view_id_;
    std::function<ui::Element(ui::Window&, ui::App&)> render_view_;
};

} // namespace widgets
