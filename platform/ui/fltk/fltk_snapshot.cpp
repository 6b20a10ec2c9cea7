// fltk_snapshot.cpp - a dialog's window drawn into an image and written
// as a PNG file.
#include "platform/ui/fltk/fltk_backend.h"

#include "platform/ui/dialog.h"
#include "platform/ui/fltk/fltk_views.h"

#include <FL/Fl.H>
#include <FL/Fl_Image.H>
#include <FL/Fl_Image_Surface.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <png.h>

#include <cstdio>
#include <memory>

namespace {

// WritePng - rgb rows of width x height as an 8-bit RGB PNG file.
bool WritePng(const std::string &path, const unsigned char *rgb, int width, int height)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = png && info && !setjmp(png_jmpbuf(png));
    if (ok) {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                     PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < height; ++y)
            png_write_row(png, const_cast<png_bytep>(rgb + static_cast<size_t>(y) * width * 3));
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(&png, &info);
    ok = std::fclose(file) == 0 && ok;
    if (!ok)
        std::remove(path.c_str());
    return ok;
}

}  // namespace

bool UiSaveSnapshot(CDialog &dialog, const std::string &pngPath)
{
    DialogView *view = ViewOf(dialog);
    if (!view || !view->topLevel)
        return false;
    auto *window = static_cast<Fl_Window *>(view->container);
    if (!window->shown())
        return false;
    /*
     * The X server maps the window some time after show(): wait for that
     * (a few seconds at most, for a server that never maps it). Then the
     * window and its widgets are drawn once more into an image surface of
     * the X server and read back from there.
     */
    for (int turn = 0; turn < 250 && !window->visible(); ++turn)
        Fl::wait(0.02);
    if (!window->visible())
        return false;
    Fl::check();
    Fl_Image_Surface surface(window->w(), window->h());
    surface.set_current();
    surface.draw(window);
    std::unique_ptr<Fl_RGB_Image> image(surface.image());
    Fl_Display_Device::display_device()->set_current();
    if (!image || image->d() != 3 || image->count() < 1)
        return false;
    const auto *pixels = reinterpret_cast<const unsigned char *>(image->data()[0]);
    int width = image->w(), height = image->h();
    return WritePng(pngPath, pixels, width, height);
}
