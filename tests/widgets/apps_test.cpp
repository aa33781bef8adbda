// Two applications on one thread: each keeps its own theme, text fields and text system.
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "ui/testing/test_executor.hpp"
#include "ui/window/window.hpp"
#include "widgets/widgets.hpp"

namespace widgets {
namespace {

// Form is the view each application shows. It holds the application's own input entity and lays
// out a 300-wide text area with id "composer" above a primary button with id "go". The test looks
// both ids up in each window.
struct Form {
    ui::Entity<InputState> input;
    ui::Div render(ui::Window&, ui::Context<Form>&) {
        return ui::div()
            .flex()
            .flex_col()
            .p(16)
            .gap(8)
            .child(ui::div().w(300).child(TextArea(input).id("composer")))
            .child(Button("go").primary().label("发送"));
    }
};

// An application with one window showing a Form in a Root.
struct OneApp {
    // The application is initialised first, then switched to the requested theme mode, and only
    // then is the window opened. This way the window is built under that application's theme.
    explicit OneApp(ThemeMode mode) {
        init(app);
        Theme::change(mode, app);
        const auto handle = ui::open_headless_window(
            app, {.bounds = ui::Bounds{{0, 0}, {400, 200}}, .min_size = {}, .title = "", .resizable = true},
            [&](ui::Window& window, ui::App& cx) {
                // The builder captures by reference and stores the new InputState entity in this
                // object's input. value() dereferences input later, so the window must be opened
                // before value() is called.
                input = cx.new_entity<InputState>(
                    [&](ui::Context<InputState>& cx) { return InputState(window, cx).placeholder("输入"); });
                auto form = cx.new_entity<Form>(Form{*input});
                return cx.new_entity<Root>(Root(form));
            });
        window = app.window(handle);
    }
    // Clicking "composer" focuses the field so the text goes into it. Running the executor until
    // parked lets queued work finish before the draw. A failed click returns only from type, not
    // from the test.
    void type(const std::string& text) {
        ASSERT_TRUE(window->click_element("composer"));
        window->text_input(text);
        executor->run_until_parked();
        window->draw();
    }
    std::string value() { return input->read(app).value(); }

    // Members are initialised in declaration order, so executor must stay above app. App is
    // constructed from it, and reordering them would hand app an empty pointer.
    std::shared_ptr<ui::TestExecutor> executor = std::make_shared<ui::TestExecutor>();
    ui::App app{executor};
    std::optional<ui::Entity<InputState>> input;
    ui::Window* window = nullptr;
};

TEST(TwoApps, OnOneThreadEachDrawsInItsOwnThemeAndKeepsItsOwnTextField) {
    // This is a precondition: if both palettes shared a primary colour, the per-application colour
    // checks below could not tell the two themes apart.
    ASSERT_NE(ThemeColors::dark().button_primary_background, ThemeColors::light().button_primary_background);
    OneApp dark(ThemeMode::Dark);
    // The light application lives on the heap so it can be destroyed in the middle of the test
    // while the dark one stays alive.
    auto light = std::make_unique<OneApp>(ThemeMode::Light);
    dark.window->refresh();
    dark.window->draw();
    light->window->draw();

    // Entity ids count from 1 in each application, so both fields have the same id.
    ASSERT_TRUE(dark.window->find("go") && light->window->find("go"));
    EXPECT_EQ(dark.window->find("go")->background, ThemeColors::dark().button_primary_background);
    EXPECT_EQ(light->window->find("go")->background, ThemeColors::light().button_primary_background);
    EXPECT_EQ(dark.window->scene().pixel({2, 2}), ThemeColors::dark().background);
    EXPECT_EQ(light->window->scene().pixel({2, 2}), ThemeColors::light().background);

    dark.type("甲");
    light->type("乙");
    EXPECT_EQ(dark.value(), "甲");
    EXPECT_EQ(light->value(), "乙");
    const auto dark_field = dark.window->find("composer");
    ASSERT_TRUE(dark_field);
    const float field_height = dark_field->bounds.size.height;
    EXPECT_GT(field_height, 0);

    // Closing the second application leaves the first one's field in place and working.
    light.reset();
    dark.type("丙");
    // The dark field keeps its earlier text and appends the new character.
    EXPECT_EQ(dark.value(), "甲丙");
    const auto after = dark.window->find("composer");
    ASSERT_TRUE(after);
    // The unchanged height shows that the dark application's text layout still works after the
    // other application is gone.
    EXPECT_EQ(after->bounds.size.height, field_height);
    EXPECT_EQ(after->node->kind, ui::ElementKind::Custom);
    dark.window->refresh();
    dark.window->draw();
    EXPECT_EQ(dark.window->find("go")->background, ThemeColors::dark().button_primary_background);
}

} // namespace
} // namespace widgets
