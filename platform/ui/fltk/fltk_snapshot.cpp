// fltk_snapshot.cpp - a dialog's window read back from the X server and
// written as a PNG file.
#include "platform/ui/fltk/fltk_backend.h"

#include "platform/ui/dialog.h"
#include "platform/ui/fltk/fltk_views.h"

#include <FL/Fl.H>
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
    // Draw everything that is pending, then read the pixels back.
    Fl::flush();
    window->make_current();
    int width = window->w(), height = window->h();
    std::unique_ptr<unsigned char[]> pixels(fl_read_image(nullptr, 0, 0, width, height));
    if (!pixels)
        return false;
    return WritePng(pngPath, pixels.get(), width, height);
}
