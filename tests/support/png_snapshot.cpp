/*
 * Decodes an 8-bit RGB PNG with libpng and turns each pixel into the number of the palette entry
 * with exactly the same colour. Failures come back as false with a message, after the file and the
 * libpng structures have been released.
 */
#include "support/png_snapshot.h"
#include "screen/surface.h"
#include <cstdio>
#include <png.h>

bool read_snapshot(const std::string &path, Snapshot &out, std::string &error) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot open " + path;
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        if (png) png_destroy_read_struct(&png, nullptr, nullptr);
        std::fclose(f);
        error = "out of memory";
        return false;
    }
    // libpng reports an error in the calls below by jumping back here, where setjmp then returns
    // non-zero.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        error = "bad PNG " + path;
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    // The loops below rely on this layout of three bytes per pixel; other formats are refused, not
    // converted.
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB || png_get_bit_depth(png, info) != 8) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        error = "not an 8-bit RGB snapshot: " + path;
        return false;
    }
    out.width = (int)png_get_image_width(png, info);
    out.height = (int)png_get_image_height(png, info);
    out.colour.assign((size_t)out.width * out.height, 255);
    std::vector<uint8_t> row((size_t)out.width * 3);
    for (int y = 0; y < out.height; ++y) {
        // Each call delivers the next row, so the rows must be read from the top down.
        png_read_row(png, row.data(), nullptr);
        for (int x = 0; x < out.width; ++x)
            for (int c = 0; c < 16; ++c) {
                const scr::Rgb &p = scr::PALETTE[c];
                // Pixel 2 lies in bytes 6, 7 and 8 of the row. If two palette entries were equal,
                // the lower number would win, as the search stops at the first match.
                if (row[x * 3] == p.r && row[x * 3 + 1] == p.g && row[x * 3 + 2] == p.b) {
                    out.colour[(size_t)y * out.width + x] = (uint8_t)c;
                    break;
                }
            }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}
