/*
 * Holds the text input's default keystroke-to-action table and looks actions up in any such table.
 * Small constexpr helpers build keystrokes, each setting one modifier on a copy. The table's word,
 * line and text motions differ under __APPLE__. find_binding returns the first entry whose key and
 * every modifier flag equal the keystroke, so a stroke with an extra modifier matches nothing.
 */
#include "widgets/text_field/key_bindings.hpp"

namespace widgets {
namespace {

using A = InputAction;

constexpr Keystroke key(std::string_view name) {
    return {name};
}
constexpr Keystroke shift(Keystroke k) {
    // k is a copy; the comma expression sets the flag and returns it, so helpers nest, as in
    // shift(alt(key("left"))).
    return k.shift = true, k;
}
constexpr Keystroke alt(Keystroke k) {
    return k.alt = true, k;
}
constexpr Keystroke secondary(Keystroke k) {
    return k.secondary = true, k;
}

// No entry sets control. Shift+Backspace also deletes backward, so a held Shift does not block
// deleting.
constexpr KeyBinding bindings[] = {
    {key("left"), A::MoveLeft},
    {key("right"), A::MoveRight},
    {key("up"), A::MoveUp},
    {key("down"), A::MoveDown},
    {key("home"), A::MoveLineStart},
    {key("end"), A::MoveLineEnd},
    {shift(key("left")), A::SelectLeft},
    {shift(key("right")), A::SelectRight},
    {shift(key("up")), A::SelectUp},
    {shift(key("down")), A::SelectDown},
    {shift(key("home")), A::SelectLineStart},
    {shift(key("end")), A::SelectLineEnd},
#ifdef __APPLE__
    {alt(key("left")), A::MoveWordLeft},
    {alt(key("right")), A::MoveWordRight},
    {secondary(key("left")), A::MoveLineStart},
    {secondary(key("right")), A::MoveLineEnd},
    {secondary(key("up")), A::MoveTextStart},
    {secondary(key("down")), A::MoveTextEnd},
    {shift(alt(key("left"))), A::SelectWordLeft},
    {shift(alt(key("right"))), A::SelectWordRight},
    {shift(secondary(key("left"))), A::SelectLineStart},
    {shift(secondary(key("right"))), A::SelectLineEnd},
    {shift(secondary(key("up"))), A::SelectTextStart},
    {shift(secondary(key("down"))), A::SelectTextEnd},
    {alt(key("backspace")), A::DeleteWordBackward},
    {alt(key("delete")), A::DeleteWordForward},
    {shift(secondary(key("z"))), A::Redo},
#else
    {secondary(key("left")), A::MoveWordLeft},
    {secondary(key("right")), A::MoveWordRight},
    {secondary(key("home")), A::MoveTextStart},
    {secondary(key("end")), A::MoveTextEnd},
    {shift(secondary(key("left"))), A::SelectWordLeft},
    {shift(secondary(key("right"))), A::SelectWordRight},
    {shift(secondary(key("home"))), A::SelectTextStart},
    {shift(secondary(key("end"))), A::SelectTextEnd},
    {secondary(key("backspace")), A::DeleteWordBackward},
    {secondary(key("delete")), A::DeleteWordForward},
    {secondary(key("y")), A::Redo},
    {shift(secondary(key("z"))), A::Redo},
#endif
    {secondary(key("a")), A::SelectAll},
    {key("backspace"), A::Backspace},
    {shift(key("backspace")), A::Backspace},
    {key("delete"), A::Delete},
    {key("enter"), A::Enter},
    {secondary(key("enter")), A::PlatformEnter},
    {shift(key("enter")), A::LineBreak},
    {secondary(key("c")), A::Copy},
    {secondary(key("x")), A::Cut},
    {secondary(key("v")), A::Paste},
    {secondary(key("z")), A::Undo},
};

} // namespace

// The span views a static array, so it stays valid for the whole program.
std::span<const KeyBinding> default_key_bindings() {
    return bindings;
}

// A linear scan in table order, where an earlier entry wins over a later duplicate. An empty table
// yields nullopt.
std::optional<InputAction> find_binding(std::span<const KeyBinding> table, const Keystroke& keystroke) {
    for (const KeyBinding& binding : table) {
        if (binding.keystroke == keystroke) {
            return binding.action;
        }
    }
    return std::nullopt;
}

} // namespace widgets
