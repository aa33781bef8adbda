// The start-up benchmark's yardstick: a bare program linked with the same libraries as talkmere that
// opens a window of the same size the same way (SDL, a software surface Cairo paints into) and presents
// one frame of the same sign-in screen drawn by hand with Cairo and Pango. Then it waits for events
// until it is terminated.

#include <cmath>
#include <string>

#include <SDL.h>
#include <cairo.h>
#include <pango/pangocairo.h>

namespace {

// These must equal the window size the start-up benchmark watches for (1060 × 720), since it only
// notes top-level windows of that size.
constexpr int WIDTH = 1060, HEIGHT = 720;
constexpr const char* FAMILY = "Noto Sans CJK SC";

// Splits 0xRRGGBB into channels from 0 to 1; for 0x131621, red is 0x13 / 255 ≈ 0.075 and blue is
// 0x21 / 255 ≈ 0.129.
void set_rgb(cairo_t* cr, unsigned rgb) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

// One quarter arc per corner, clockwise from the top right; cairo draws the straight edges between
// the arcs, and the new sub-path keeps the outline from joining an earlier current point.
void rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// The caller owns the layout and must unref it; the size is in absolute pixels, and only a
// positive wrap_width turns on wrapping, by word and then by character, so Chinese text without
// spaces still breaks.
PangoLayout* text(cairo_t* cr, const char* utf8, int px, PangoWeight weight, int wrap_width = -1) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, FAMILY);
    pango_font_description_set_weight(font, weight);
    pango_font_description_set_absolute_size(font, px * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    if (wrap_width > 0) {
        pango_layout_set_width(layout, wrap_width * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    pango_layout_set_text(layout, utf8, -1);
    return layout;
}

int height_of(PangoLayout* layout) {
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    return h;
}

// All three layouts are made first because the card's height depends on their measured heights;
// drawing then moves down the card with cy.
void paint(cairo_t* cr) {
    set_rgb(cr, 0x131621);
    cairo_paint(cr);

    const int card_w = 384, pad = 32, gap = 20, mark = 40, button_h = 32;
    const int inner = card_w - 2 * pad;
    PangoLayout* title = text(cr, "talkmere", 30, PANGO_WEIGHT_BOLD);
    PangoLayout* body =
        text(cr, "登录后可以和 AI 助手对话，或与联系人私聊。", 14, PANGO_WEIGHT_NORMAL, inner);
    PangoLayout* label = text(cr, "使用 Google 登录…", 16, PANGO_WEIGHT_NORMAL);
    // The fixed parts add to 64 + 40 + 20 + 20 + 20 + 32 = 196 px, plus the title's and the body's
    // heights.
    const int card_h = 2 * pad + mark + gap + height_of(title) + gap + height_of(body) + gap + button_h;
    // (1060 − 384) / 2 is integer division, giving 338; y is floored so that the card starts on a
    // whole pixel.
    const double x = (WIDTH - card_w) / 2, y = std::floor((HEIGHT - card_h) / 2.0);

    rounded(cr, x, y, card_w, card_h, 8);
    set_rgb(cr, 0x1B1F2E);
    // The path is kept so that the clip below can reuse it.
    cairo_fill_preserve(cr);
    set_rgb(cr, 0x30374C);
    cairo_set_line_width(cr, 1);
    cairo_save(cr);
    // With the clip set to the card, only the inner half of the stroke below is drawn.
    cairo_clip(cr);
    rounded(cr, x, y, card_w, card_h, 8);
    cairo_set_line_width(cr, 2); // half of it falls inside the clip: a 1 px border over the edge
    cairo_stroke(cr);
    cairo_restore(cr);

    double cy = y + pad;
    rounded(cr, x + pad, cy, mark, mark, 8);
    set_rgb(cr, 0xA3AAFF);
    cairo_fill(cr);
    cy += mark + gap;

    set_rgb(cr, 0xE9EDF8);
    cairo_move_to(cr, x + pad, cy);
    pango_cairo_show_layout(cr, title);
    cy += height_of(title) + gap;

    set_rgb(cr, 0xA1A9C1);
    cairo_move_to(cr, x + pad, cy);
    pango_cairo_show_layout(cr, body);
    cy += height_of(body) + gap;

    rounded(cr, x + pad, cy, inner, button_h, 6);
    set_rgb(cr, 0xA3AAFF);
    cairo_fill(cr);
    int lw = 0, lh = 0;
    pango_layout_get_pixel_size(label, &lw, &lh);
    set_rgb(cr, 0x171B38);
    // Centres the label in the 320 px wide button, both across and down.
    cairo_move_to(cr, x + pad + (inner - lw) / 2.0, cy + (button_h - lh) / 2.0);
    pango_cairo_show_layout(cr, label);

    g_object_unref(title);
    g_object_unref(body);
    g_object_unref(label);
}

} // namespace

int main() {
    // SDL then installs no signal handlers, so a termination signal keeps its default action
    // instead of becoming an SDL_QUIT event.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        return 1;
    }
    // Presents as talkmere's platform layer does on X11: X11 images, not an OpenGL texture.
    if (SDL_strcmp(SDL_GetCurrentVideoDriver(), "x11") == 0) {
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    }
    SDL_Rect display{0, 0, WIDTH, HEIGHT};
    // If the bounds cannot be read, display keeps its starting value, and the window is placed at
    // 0, 0.
    SDL_GetDisplayBounds(0, &display);
    SDL_Window* window = SDL_CreateWindow(
        "reference", display.x + (display.w - WIDTH) / 2, display.y + (display.h - HEIGHT) / 2, WIDTH, HEIGHT,
        SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    if (!window) {
        return 1;
    }
    SDL_ShowWindow(window);
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    // Cairo paints straight into SDL's pixel memory, so only these two 32-bit layouts are
    // accepted; any other format exits with 1.
    if (!surface || (surface->format->format != SDL_PIXELFORMAT_RGB888 &&
                     surface->format->format != SDL_PIXELFORMAT_ARGB8888)) {
        return 1;
    }
    SDL_LockSurface(surface);
    // RGB24 ignores the top byte of each pixel, which fits both formats; the surface's pitch
    // serves as the row stride.
    cairo_surface_t* target =
        cairo_image_surface_create_for_data(static_cast<unsigned char*>(surface->pixels), CAIRO_FORMAT_RGB24,
                                            surface->w, surface->h, surface->pitch);
    cairo_t* cr = cairo_create(target);
    paint(cr);
    cairo_destroy(cr);
    // The flush finishes cairo's writes before the surface is unlocked and SDL copies the pixels
    // to the window.
    cairo_surface_flush(target);
    SDL_UnlockSurface(surface);
    SDL_UpdateWindowSurface(window);

    SDL_Event event;
    // SDL_WaitEvent returns 0 on error, which ends the wait just as SDL_QUIT does.
    while (SDL_WaitEvent(&event)) {
        if (event.type == SDL_QUIT) {
            break;
        }
    }
    cairo_surface_destroy(target);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
